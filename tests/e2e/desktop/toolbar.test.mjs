// The editor's find bar and voice recorder in the real desktop window on a real X display.
// Find: Ctrl+F pressed with real keys opens the bar, the typed word is highlighted everywhere in
// the note, Enter moves the active match, Escape closes the bar and drops the highlights.
// Voice clip: the shell runs against a sound server of the test's own (PulseAudio with a sine
// wave as its only microphone); the recorder asks for the microphone (the shell grants it to the
// app), records about three seconds, and the clip goes into the note as an audio attachment: the
// card uploads it, the saved note refers to it, and the stored file's decoded length and loudness
// are checked. Runs only inside a private network namespace
// (scripts/netns-run.sh); the shell must embed the current web build.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { byId, clickFound as clickOnPage, serverNoteOfPage } from '../lib/dom.mjs';
import { waitFor } from '../lib/notes-app.mjs';
import { track } from '../lib/processes.mjs';
import { REPO_ROOT, assertInPrivateNetns, launchSignedIn } from '../lib/shell.mjs';
import { windowKeys } from '../lib/x11.mjs';

const ARTIFACTS = process.env.TAVRIN_E2E_ARTIFACTS || join(REPO_ROOT, 'tests', 'e2e', 'artifacts');
const EDITOR = '#tavrin-editor-content .ProseMirror';
const texts = JSON.parse(readFileSync(join(REPO_ROOT, 'web', 'core', 'i18n', 'locales', 'en-US', 'editor.json'), 'utf8'));
const JSON_PREFIX = '<!-- tavrin:json:';
const RECORD_MS = 3000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let xvfb;
let shell;
let page;
let windowId;
let xdotool;
let sound;
let noteId;

const { pressKeys, typeKeys } = windowKeys(() => ({ xdotool, windowId, page }));
const clickFound = (expression, what) => clickOnPage(page, expression, what);
const clickId = (id) => clickFound(byId(id), id);

/**
 * A PulseAudio server of this test alone: a 440 Hz sine wave is its default (and only real)
 * microphone, a null sink its speaker. Answers { server, stop }.
 */
async function startSoundServer() {
  const dir = mkdtempSync(join(tmpdir(), 'tavrin-pulse-'));
  const socket = join(dir, 'native');
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, XDG_CONFIG_HOME: join(dir, 'config') };
  const child = spawn(
    'pulseaudio',
    [
      '-n', '--daemonize=no', '--use-pid-file=no', '--exit-idle-time=-1', '--log-target=stderr',
      '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      '-L', 'module-sine-source source_name=tavrin_mic frequency=440 rate=48000',
      '-L', 'module-null-sink sink_name=tavrin_speaker',
    ],
    { env, stdio: ['ignore', 'ignore', 'pipe'], detached: true },
  );
  const untrack = track(child.pid, { group: true });
  let log = '';
  child.stderr.setEncoding('utf8').on('data', (chunk) => (log += chunk));
  const server = `unix:${socket}`;
  const pactl = (...args) => execFileSync('pactl', args, { env: { ...env, PULSE_SERVER: server }, encoding: 'utf8', timeout: 10_000 });
  await waitFor(() => existsSync(socket), { timeout: 15_000, message: `sound server socket (${log})` });
  await waitFor(
    () => {
      try {
        pactl('set-default-source', 'tavrin_mic');
        return /Default Source: tavrin_mic/.test(pactl('info'));
      } catch {
        return false;
      }
    },
    { timeout: 15_000, message: `sound server answers (${log})` },
  );
  return {
    server,
    log: () => log,
    async stop() {
      if (child.exitCode === null) {
        const gone = new Promise((resolve) => child.once('exit', resolve));
        process.kill(-child.pid, 'SIGTERM');
        await Promise.race([gone, sleep(5000)]);
      }
      untrack();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Every node of a stored note's document of the given type. */
function storedNodes(content, type) {
  if (typeof content !== 'string' || !content.startsWith(JSON_PREFIX)) return [];
  const end = content.indexOf(' -->');
  const doc = JSON.parse(Buffer.from(content.slice(JSON_PREFIX.length, end), 'base64').toString('utf8'));
  const found = [];
  const walk = (node) => {
    if (node.type === type) found.push(node);
    for (const child of node.content ?? []) walk(child);
  };
  walk(doc);
  return found;
}

/** The bytes of an attachment as the shell's server hands them out, or null while it has none. */
async function attachmentBytes(id) {
  const { base, token } = await page.evaluate(`({ base: window.__TAVRIN_API_BASE__, token: localStorage.getItem('tavrin_access_token') })`);
  const response = await fetch(`${base}/api/attachments/${id}`, { headers: { authorization: `Bearer ${token}` } });
  if (response.status === 404) return null;
  if (!response.ok) throw new Error(`GET /api/attachments/${id}: HTTP ${response.status} ${await response.text()}`);
  return Buffer.from(await response.arrayBuffer());
}

/** The content the open editor would save now. */
const snapshotContent = async (id) => {
  const snap = await page.evaluate(`window.__tavrinSnapshotContent?.(${JSON.stringify(id)}) ?? null`);
  return snap?.status === 'ok' ? snap.content : null;
};

before(async () => {
  assertInPrivateNetns();
  mkdirSync(ARTIFACTS, { recursive: true });
  sound = await startSoundServer();
  ({ xvfb, xdotool, shell, page, windowId } = await launchSignedIn({
    username: `toolbar_${Date.now().toString(36)}`,
    password: 'Toolbar-pass-1',
    env: { PULSE_SERVER: sound.server },
  }));
});

after(async () => {
  await page?.close();
  const result = await shell?.stop();
  await xvfb?.stop();
  await sound?.stop();
  assert.deepEqual(result?.leftovers ?? [], []);
});

describe('editor find bar and voice recorder in the desktop window', () => {
  test('Ctrl+F finds and highlights every match of a typed word; Enter steps, Escape closes', async () => {
    await pressKeys('ctrl+n');
    noteId = await page.waitFor(
      `(() => { const id = document.querySelector('[data-note-id][aria-current="true"]')?.dataset.noteId; return id && !id.startsWith('__opt_') ? id : null; })()`,
      15_000,
    );
    await page.waitFor(`window.__tavrinSnapshotContent?.(${JSON.stringify(noteId)})?.status === 'ok'`, 20_000);
    assert.equal(await page.evaluate(`!!${byId('editor-toolbar')}`), true, 'the toolbar shows above the note');
    await clickFound(`document.querySelector(${JSON.stringify(EDITOR)})`, 'editor');
    await page.waitFor(`document.activeElement === document.querySelector(${JSON.stringify(EDITOR)})`, 5000);
    await typeKeys('The lantern glows. A second lantern waits.');
    await pressKeys('Return');
    await typeKeys('No match here, but LANTERN again.');
    await page.waitFor(`document.querySelector(${JSON.stringify(EDITOR)}).textContent.includes('LANTERN again')`, 10_000);

    await pressKeys('ctrl+f');
    await page.waitFor(`document.activeElement === document.querySelector('[data-testid="find-bar"] input')`, 5000);
    await typeKeys('lantern');
    await page.waitFor(`${byId('find-counter')}?.textContent === '1/3'`, 5000);
    const marks = await page.evaluate(`[...document.querySelectorAll('${EDITOR} .tavrin-find-highlight')].map((el) => [el.textContent, el.classList.contains('tavrin-find-highlight-active')])`);
    assert.deepEqual(marks, [['lantern', true], ['lantern', false], ['LANTERN', false]]);
    // The highlight is drawn: the active match's background differs from plain text's.
    const colours = await page.evaluate(`(() => {
      const active = document.querySelector('${EDITOR} .tavrin-find-highlight-active');
      const other = document.querySelector('${EDITOR} .tavrin-find-highlight:not(.tavrin-find-highlight-active)');
      return [getComputedStyle(active).backgroundColor, getComputedStyle(other).backgroundColor, getComputedStyle(active.parentElement).backgroundColor];
    })()`);
    assert.notEqual(colours[0], colours[2], JSON.stringify(colours));
    assert.notEqual(colours[1], colours[2], JSON.stringify(colours));

    await pressKeys('Return');
    await page.waitFor(`${byId('find-counter')}?.textContent === '2/3'`, 5000);
    await pressKeys('shift+Return');
    await pressKeys('shift+Return');
    await page.waitFor(`${byId('find-counter')}?.textContent === '3/3'`, 5000);
    assert.equal(await page.evaluate(`document.querySelector('${EDITOR} .tavrin-find-highlight-active')?.textContent`), 'LANTERN');
    await page.screenshot(join(ARTIFACTS, 'desktop-find-bar.png'));

    await pressKeys('Escape');
    await page.waitFor(`!${byId('find-bar')}`, 5000);
    assert.equal(await page.evaluate(`document.querySelectorAll('${EDITOR} .tavrin-find-highlight').length`), 0);
    // Finding never changed the note.
    const content = await snapshotContent(noteId);
    assert.ok(content && !content.includes('tavrin-find-highlight'));
  });

  test('a three-second voice clip from the microphone goes into the note as an audio attachment', async () => {
    await clickId('toolbar-record');
    await page.waitFor(`${byId('audio-record-dialog')}?.dataset.phase === 'idle'`, 5000);
    await clickId('record-start');
    await page.waitFor(
      `(() => { const d = ${byId('audio-record-dialog')}; return d?.dataset.phase === 'recording' || !!d?.querySelector('[role="alert"]'); })()`,
      10_000,
    );
    const problem = await page.evaluate(`${byId('audio-record-dialog')}.querySelector('[role="alert"]')?.textContent ?? null`);
    assert.equal(problem, null, `microphone refused: ${problem}\n${sound.log()}`);
    await sleep(RECORD_MS);
    assert.match(await page.evaluate(`${byId('record-elapsed')}.textContent`), /^00:0[23]$/);
    await clickId('record-stop');
    await page.waitFor(`${byId('audio-record-dialog')}?.dataset.phase === 'recorded'`, 10_000);
    assert.equal(await page.evaluate(`${byId('record-duration')}.textContent`), '00:03');
    await page.screenshot(join(ARTIFACTS, 'desktop-voice-clip.png'));
    await clickId('record-insert');
    await page.waitFor(`!${byId('audio-record-dialog')}`, 10_000);

    // The clip is an attachment card of the note; the card uploads it under its id.
    const clip = await waitFor(async () => storedNodes(await snapshotContent(noteId), 'attachment')[0] ?? null, { timeout: 10_000, message: 'attachment in the note' });
    assert.match(clip.attrs.name, new RegExp(`^${texts.recordingFilePrefix}-\\d{4}(-\\d{2}){5}\\.webm$`));
    assert.match(clip.attrs.mime, /^audio\/webm/);
    assert.match(clip.attrs.src, /^attachment:a_[0-9a-f]{32}$/);
    const id = clip.attrs.src.slice('attachment:'.length);
    const bytes = await waitFor(() => attachmentBytes(id), { timeout: 30_000, message: `attachment ${id} on the server` });
    assert.equal(bytes.length, clip.attrs.size);

    // Decoded, the clip lasts about as long as the recording ran and carries the sine wave.
    const dir = mkdtempSync(join(tmpdir(), 'tavrin-clip-'));
    const file = join(dir, 'clip.webm');
    writeFileSync(file, bytes);
    const RATE = 8000;
    const pcm = execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-i', file, '-f', 's16le', '-ac', '1', '-ar', String(RATE), '-'], {
      maxBuffer: 64 * 1024 * 1024,
      timeout: 30_000,
    });
    rmSync(dir, { recursive: true, force: true });
    const samples = pcm.length / 2;
    const seconds = samples / RATE;
    assert.ok(seconds >= 2.5 && seconds <= 4.5, `decoded length ${seconds.toFixed(2)} s`);
    let sum = 0;
    for (let i = 0; i < samples; i += 1) sum += pcm.readInt16LE(i * 2) ** 2;
    const rms = Math.sqrt(sum / samples) / 32768;
    assert.ok(rms > 0.05, `the clip is silent (rms ${rms.toFixed(4)})`);

    // The autosave takes the note to the server referring to the stored clip, without its data.
    const stored = await waitFor(
      async () => {
        const node = storedNodes((await serverNoteOfPage(page, noteId)).content, 'attachment')[0];
        return node && node.attrs.pending === false ? node : null;
      },
      { timeout: 30_000, message: 'the note saved with the uploaded clip' },
    );
    assert.equal(stored.attrs.src, clip.attrs.src);
    assert.equal(stored.attrs.name, clip.attrs.name);
    assert.ok(!(await serverNoteOfPage(page, noteId)).content.includes('data:audio'), 'no clip data in the saved note');
  });
});
