// The voice recorder in the browser: headless Chromium with its fake microphone (the engine's own
// fake capture device, permission granted to the page) records about three seconds into a note;
// the clip goes in as an audio attachment, its card uploads it, the saved note refers to it, and
// the stored file decodes to about three seconds of sound.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS, createAccount, createNote, envelope, openApp, openNote, serverNote, waitFor } from '../lib/notes-app.mjs';
import { startServer } from '../lib/server.mjs';

const RECORD_MS = 3000;
const JSON_PREFIX = '<!-- tavrin:json:';
const byId = (id) => `[data-testid="${id}"]`;

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_ARGS, '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'],
  });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

function attachments(content) {
  if (typeof content !== 'string' || !content.startsWith(JSON_PREFIX)) return [];
  const doc = JSON.parse(Buffer.from(content.slice(JSON_PREFIX.length, content.indexOf(' -->')), 'base64').toString('utf8'));
  const found = [];
  const walk = (node) => {
    if (node.type === 'attachment') found.push(node);
    for (const child of node.content ?? []) walk(child);
  };
  walk(doc);
  return found;
}

test('a three-second clip from the fake microphone is uploaded and the saved note refers to it', async () => {
  const account = await createAccount(server.origin, 'voice');
  const note = await createNote(server.origin, account, { title: 'voice', content: envelope(['before the clip']) });
  const { context, page, problems } = await openApp(browser, server.origin, account);
  try {
    await openNote(page, note.id);
    await page.locator(byId('toolbar-record')).click();
    await page.locator(byId('record-start')).click();
    await page.locator(`${byId('audio-record-dialog')}[data-phase="recording"]`).waitFor({ timeout: 10_000 });
    await page.waitForTimeout(RECORD_MS);
    await page.locator(byId('record-stop')).click();
    await page.locator(`${byId('audio-record-dialog')}[data-phase="recorded"]`).waitFor({ timeout: 10_000 });
    assert.equal(await page.locator(byId('record-duration')).textContent(), '00:03');
    await page.locator(byId('record-insert')).click();

    const saved = await waitFor(
      async () => {
        const clip = attachments((await serverNote(server.origin, account, note.id)).content)[0];
        return clip && clip.attrs.pending === false ? clip : null;
      },
      { timeout: 30_000, message: 'the note saved with the uploaded clip' },
    );
    assert.match(saved.attrs.name, /^recording-\d{4}(-\d{2}){5}\.webm$/);
    assert.match(saved.attrs.mime, /^audio\/webm/);
    assert.match(saved.attrs.src, /^attachment:a_[0-9a-f]{32}$/);
    const id = saved.attrs.src.slice('attachment:'.length);
    const response = await fetch(`${server.origin}/api/attachments/${id}`, { headers: { authorization: `Bearer ${account.token}` } });
    assert.equal(response.status, 200);
    const bytes = Buffer.from(await response.arrayBuffer());
    assert.equal(bytes.length, saved.attrs.size);

    const dir = mkdtempSync(join(tmpdir(), 'tavrin-clip-'));
    const file = join(dir, 'clip.webm');
    writeFileSync(file, bytes);
    const RATE = 8000;
    const pcm = execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-i', file, '-f', 's16le', '-ac', '1', '-ar', String(RATE), '-'], { maxBuffer: 64 * 1024 * 1024, timeout: 30_000 });
    rmSync(dir, { recursive: true, force: true });
    const seconds = pcm.length / 2 / RATE;
    assert.ok(seconds >= 2.5 && seconds <= 4.5, `decoded length ${seconds.toFixed(2)} s`);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
