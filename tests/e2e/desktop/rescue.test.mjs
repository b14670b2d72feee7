// Words typed offline in the last seconds before the desktop window goes away survive: the window
// closed with its own shortcut (Ctrl+W, real key events) seconds after typing, and the page's
// process killed right after it wrote its rescue copy, before its database write could finish.
// Each time the shell starts again on the same profile, the note shows the words and they reach
// the server once it can be reached. Runs only inside a private network namespace
// (scripts/netns-run.sh); needs the web, the server and the shell built.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { clickFound as clickOnPage, serverNoteOfPage, shown, signInNewLocalAccount } from '../lib/dom.mjs';
import { storedParagraphs, waitFor } from '../lib/notes-app.mjs';
import { descendants } from '../lib/processes.mjs';
import { REPO_ROOT, assertInPrivateNetns, launchShell, makeProfileDirs } from '../lib/shell.mjs';
import { findMainWindow, windowKeys, xdotoolOn } from '../lib/x11.mjs';
import { startXvfb } from '../lib/xvfb.mjs';

const ARTIFACTS = process.env.TAVRIN_E2E_ARTIFACTS || join(REPO_ROOT, 'tests', 'e2e', 'artifacts');
const EDITOR = '#tavrin-editor-content .ProseMirror';
const RESCUE_PREFIX = 'tavrin.rescue.';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let xvfb;
let xdotool;
let dirs;
let shell;
let page;
let windowId;

/**
 * Starts the shell on the profile, on an X server of its own: one X server shared by launch after
 * launch has been seen to stop accepting connections.
 */
async function start() {
  await xvfb?.stop();
  xvfb = await startXvfb();
  xdotool = xdotoolOn(xvfb.display, { timeoutMs: 30_000 });
  shell = await launchShell({ dirs, display: xvfb.display, env: { LANGUAGE: 'en_US', LANG: 'en_US.UTF-8' } });
  page = await shell.connectPage();
  windowId = await findMainWindow(xdotool, shell.pid);
}

/** The shell ends by itself (its last window closed); its helpers are swept afterwards. */
async function waitForExit(timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs;
  while (shell.exitInfo() === null && Date.now() < deadline) await sleep(100);
  const info = shell.exitInfo();
  await shell.stop(2000);
  return info;
}

const { pressKeys, typeKeys } = windowKeys(() => ({ xdotool, windowId, page }));
const clickFound = (expression, what) => clickOnPage(page, expression, what);

const editorReady = (id, timeoutMs = 30_000) => page.waitFor(`window.__tavrinSnapshotContent?.(${JSON.stringify(id)})?.status === 'ok'`, timeoutMs);
const editorBlocks = () =>
  page.evaluate(`(() => {
    const root = document.querySelector(${JSON.stringify(EDITOR)});
    return root ? [...root.children].map((block) => block.textContent) : null;
  })()`);
const currentNoteId = () => page.evaluate(`document.querySelector('[data-note-id][aria-current="true"]')?.dataset.noteId ?? null`);

const serverNote = (id) => serverNoteOfPage(page, id);

/** The network goes away for the page (the browser reports itself offline). */
const goOffline = () => page.send('Network.emulateNetworkConditions', { offline: true, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });

/** A new note (Ctrl+N) with a first line saved on the server; answers its id. */
async function newNoteWith(line) {
  const before = await page.evaluate(`[...document.querySelectorAll('[role="listitem"][data-note-id]')].map((row) => row.dataset.noteId)`);
  await pressKeys('ctrl+n');
  const id = await page.waitFor(
    `(() => { const id = document.querySelector('[data-note-id][aria-current="true"]')?.dataset.noteId; return id && !id.startsWith('__opt_') && !${JSON.stringify(before)}.includes(id) ? id : null; })()`,
    15_000,
  );
  await editorReady(id);
  await clickFound(`document.querySelector(${JSON.stringify(EDITOR)})`, 'the editor');
  await page.waitFor(`document.activeElement === document.querySelector(${JSON.stringify(EDITOR)})`, 5000);
  await typeKeys(line);
  await waitFor(async () => JSON.stringify(storedParagraphs((await serverNote(id)).content)) === JSON.stringify([line]), { timeout: 20_000, message: 'the first line on the server' });
  return id;
}

/** Types a new paragraph at the end while offline and waits until the editor shows it. */
async function typeOfflineParagraph(id, text, lines) {
  await goOffline();
  await page.waitFor('navigator.onLine === false', 5000);
  await clickFound(`document.querySelector(${JSON.stringify(EDITOR)})`, 'the editor');
  await pressKeys('ctrl+End');
  await pressKeys('Return');
  await typeKeys(text);
  await waitFor(async () => JSON.stringify(await editorBlocks()) === JSON.stringify([...lines, text]), { timeout: 10_000, message: 'the offline words in the editor' });
  assert.equal(await currentNoteId(), id);
}

/** After a new start: the note shows every line, and the server gets them once reachable. */
async function wordsSurvive(id, want, screenshot) {
  await shown(page, 'main-frame', 40_000);
  await page.waitFor(`!!document.querySelector('[data-note-id="${id}"]')`, 20_000);
  if ((await currentNoteId()) !== id) await clickFound(`document.querySelector('[role="listitem"][data-note-id="${id}"]')`, 'the note in the list');
  await editorReady(id);
  await waitFor(async () => JSON.stringify(await editorBlocks()) === JSON.stringify(want), { timeout: 20_000, message: `the editor shows ${JSON.stringify(want)}` });
  await waitFor(async () => JSON.stringify(storedParagraphs((await serverNote(id)).content)) === JSON.stringify(want), {
    timeout: 60_000,
    interval: 500,
    message: 'the rescued words on the server',
  });
  // Each copy was judged by the start-up sweep and is gone.
  assert.deepEqual(await page.evaluate(`Object.keys(localStorage).filter((key) => key.startsWith(${JSON.stringify(RESCUE_PREFIX)}))`), []);
  await page.screenshot(join(ARTIFACTS, screenshot));
}

const commandLine = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8');
  } catch {
    return '';
  }
};

/** The shell's renderer processes (the page's own among them): those its zygotes forked. */
const renderers = () =>
  descendants(shell.pid)
    .filter(({ pid }) => commandLine(pid).includes('--type=zygote'))
    .flatMap(({ pid }) => descendants(pid));

/**
 * Pauses the page at the call its unload makes right after writing the rescue copy: the start of
 * the asynchronous write into the offline database. Found in the loaded script by the warning
 * text next to it.
 */
async function pauseAfterRescueCopy() {
  const scripts = [];
  const off = page.on('Debugger.scriptParsed', (script) => scripts.push(script));
  await page.send('Debugger.enable');
  off();
  const marker = '[beforeunload] no rescue copy was written';
  for (const script of scripts) {
    if (!script.url.startsWith('tavrin://')) continue;
    const { scriptSource } = await page.send('Debugger.getScriptSource', { scriptId: script.scriptId });
    const at = scriptSource.indexOf(marker);
    if (at < 0) continue;
    const call = scriptSource.indexOf('(this.store,', at);
    assert.ok(call > at, 'the database write after the rescue copy');
    let start = call;
    while (start > 0 && /[\w$]/.test(scriptSource[start - 1])) start -= 1;
    const before = scriptSource.slice(0, start);
    const lineNumber = before.split('\n').length - 1;
    const columnNumber = start - (before.lastIndexOf('\n') + 1);
    await page.send('Debugger.setBreakpoint', { location: { scriptId: script.scriptId, lineNumber, columnNumber } });
    return;
  }
  assert.fail('the editor script was not found');
}

before(async () => {
  assertInPrivateNetns();
  mkdirSync(ARTIFACTS, { recursive: true });
  dirs = makeProfileDirs('tavrin-e2e-rescue-');
  await start();
  await signInNewLocalAccount(page, `rescue_${Date.now().toString(36)}`, 'Rescue-pass-1');
});

after(async () => {
  await page?.close().catch(() => undefined);
  await shell?.stop();
  await xvfb?.stop();
  if (dirs) rmSync(dirs.root, { recursive: true, force: true });
});

describe('words typed offline just before the window goes', () => {
  test('the window closed with Ctrl+W two seconds after typing: the words are there at the next start and reach the server', async () => {
    const first = 'Saved while online';
    const offline = 'typed offline, then the window closed';
    const id = await newNoteWith(first);
    await typeOfflineParagraph(id, offline, [first]);
    // Well before the editor's own save would run.
    await sleep(2000);
    assert.deepEqual(storedParagraphs((await serverNote(id)).content), [first]);
    await pressKeys('ctrl+w');
    const exit = await waitForExit();
    assert.deepEqual(exit, { code: 0, signal: null }, shell.output());

    await start();
    await page.waitFor('window.__TAVRIN_API_BASE__', 30_000);
    await wordsSurvive(id, [first, offline], 'desktop-rescue-closed.png');
  });

  test('the page process killed right after it wrote its rescue copy, before the database write: the words come back at the next start', async () => {
    const first = 'Another note, saved online';
    const offline = 'typed offline, the page died while closing';
    const id = await newNoteWith(first);
    await typeOfflineParagraph(id, offline, [first]);
    await sleep(1000);
    await pauseAfterRescueCopy();
    const paused = page.waitForEvent('Debugger.paused', 20_000);
    await pressKeys('ctrl+w');
    const { callFrames } = await paused;
    // The copy is in local storage; the offline database has not been asked to write anything yet.
    const { result } = await page.send('Debugger.evaluateOnCallFrame', {
      callFrameId: callFrames[0].callFrameId,
      expression: `localStorage.getItem(${JSON.stringify(RESCUE_PREFIX + id)})`,
      returnByValue: true,
    });
    assert.ok(String(result.value).includes(offline), `rescue copy: ${result.value}`);
    const pages = renderers();
    assert.ok(pages.length > 0, 'a renderer process');
    for (const { pid } of pages) process.kill(pid, 'SIGKILL');
    // The shell itself outlives its page; it is then ended the ordinary way.
    await sleep(500);
    assert.equal(shell.exitInfo(), null, shell.output());
    await shell.stop();

    await start();
    await page.waitFor('window.__TAVRIN_API_BASE__', 30_000);
    await wordsSurvive(id, [first, offline], 'desktop-rescue-killed.png');
  });
});
