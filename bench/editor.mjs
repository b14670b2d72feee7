#!/usr/bin/env node
// The note editor in headless Chromium: the product build, signed in against the stand-in server.
//   1. Typing latency in a note of 1 MB of text (10,000 paragraphs): from the key event to the
//      end of the frame that shows the character; median and p99, target p99 <= 16 ms. Typed at the
//      top of the note and at its end, about 13 keys a second with a pause between words. The same
//      figures for a note of 0.1 MB follow for comparison.
//   2. Time to open that note: from the click on its row to the end of the frame that shows its
//      first and last paragraphs, target <= 500 ms; the first open (content from the server), a
//      second open (from memory) and one after a reload (from the local cache).
//   3. Co-editing over loopback: from a key in one window to the end of the frame that shows the
//      character in another window of the same browser, target <= 100 ms.
// Frames are unthrottled (no vsync, no frame-rate limit), so a frame's time is the work it took,
// not the display's 16.7 ms tick.
//
// Needs `npm --prefix resources/server run build`; builds the web app into a temporary directory.
// Usage (inside the private network namespace): scripts/netns-run.sh node bench/editor.mjs
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { stopAfterMinutes } from './lib/options.mjs';
import { startServer as startBenchServer } from './lib/server.mjs';
import { bigText as bigTextOf, buildApp, ms, summary, typeWords, verdict } from './lib/editor.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'tests', 'e2e', 'package.json'))('playwright-core');
const app = await import(pathToFileURL(join(root, 'tests', 'e2e', 'lib', 'notes-app.mjs')).href);

const PARAGRAPHS = 10_000;
const PARAGRAPH_CHARS = 100;
const TYPING_TARGET_MS = 16;
const OPEN_TARGET_MS = 500;
const CO_EDIT_TARGET_MS = 100;
const KEYS_PER_PLACE = 160;
const CO_EDIT_KEYS = 60;
const BROWSER_ARGS = [...app.CHROMIUM_ARGS, '--disable-gpu-vsync', '--disable-frame-rate-limit'];
const EDITOR = '#tavrin-editor-content .ProseMirror';

const work = mkdtempSync(join(tmpdir(), 'tavrin-bench-editor-'));
let serverProcess = null;
let browser = null;

stopAfterMinutes(8);

function startServer(dist) {
  return startBenchServer({ dataDir: join(work, 'data'), dist, onSpawn: (proc) => (serverProcess = proc) });
}

const bigText = (count) => bigTextOf(count, { chars: PARAGRAPH_CHARS });


/** In the page: clicks the note's row; the time until the end of the frame that shows the first and last paragraphs. */
function timeOpen({ id, first, last }) {
  return new Promise((done, fail) => {
    const row = document.querySelector(`[data-note-id="${id}"]`);
    if (!row) return fail(new Error('no row for the note'));
    const started = performance.now();
    row.click();
    const look = () => {
      const editor = document.querySelector('#tavrin-editor-content .ProseMirror');
      if (editor && editor.firstElementChild?.textContent === first && editor.lastElementChild?.textContent === last) {
        setTimeout(() => done(performance.now() - started), 0);
        return;
      }
      if (performance.now() - started > 60_000) return fail(new Error('the note did not show within 60 s'));
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
}

/** In the page: from now on, each printable key's time to the end of the frame after it (and whether the character was there). */
function recordKeyLatency() {
  const editor = document.querySelector('#tavrin-editor-content .ProseMirror');
  window.__keys = [];
  document.addEventListener(
    'keydown',
    (event) => {
      if (event.key.length !== 1) return;
      const length = editor.textContent.length;
      requestAnimationFrame(() => {
        const shown = editor.textContent.length > length;
        setTimeout(() => window.__keys.push({ ms: performance.now() - event.timeStamp, shown }), 0);
      });
    },
    true,
  );
}

async function bigNotePart(origin, paragraphCount, keysPerPlace) {
  const account = await app.createAccount(origin, 'bench');
  const paragraphs = bigText(paragraphCount);
  const text = paragraphs.join('');
  const big = await app.createNote(origin, account, { title: 'one megabyte', content: app.envelope(paragraphs) });
  const small = await app.createNote(origin, account, { title: 'small', content: app.envelope(['small note']) });
  const { context, page } = await app.openApp(browser, origin, account, { viewport: { width: 1400, height: 1000 } });
  try {
    const note = { id: big.id, first: paragraphs[0], last: paragraphs.at(-1) };
    await page.locator(`[data-note-id="${big.id}"]`).waitFor({ timeout: 30_000 });
    const cold = await page.evaluate(timeOpen, note);
    await page.waitForTimeout(2000);
    await app.openNote(page, small.id);
    const warm = await page.evaluate(timeOpen, note);
    await page.waitForTimeout(2000);
    await page.reload();
    await page.locator(`[data-note-id="${big.id}"]`).waitFor({ timeout: 30_000 });
    await page.waitForTimeout(1000);
    const reloaded = await page.evaluate(timeOpen, note);
    await page.waitForFunction((id) => window.__tavrinSnapshotContent?.(id)?.status === 'ok', big.id, { timeout: 30_000 });
    await page.waitForTimeout(3000);

    await page.evaluate(recordKeyLatency);
    await page.locator(`${EDITOR} > p`).first().click();
    await page.keyboard.press('End');
    const typedTop = await typeWords(page, keysPerPlace);
    const top = await page.evaluate(() => window.__keys.splice(0));
    await page.keyboard.press('Control+End');
    await page.waitForTimeout(1000);
    await page.evaluate(() => window.__keys.splice(0));
    const typedEnd = await typeWords(page, keysPerPlace);
    await page.waitForTimeout(500);
    const end = await page.evaluate(() => window.__keys.splice(0));
    const contentChars = await page.evaluate((selector) => document.querySelector(selector).textContent.length, EDITOR);

    console.log(`note of ${(text.length / 1e6).toFixed(2)} MB of text (${paragraphCount} paragraphs, ${(app.envelope(paragraphs).length / 1e6).toFixed(2)} MB stored)`);
    console.log(`  open, first time (content from the server): ${ms(cold)}   target <= ${OPEN_TARGET_MS} ms: ${verdict(cold, OPEN_TARGET_MS)}`);
    console.log(`  open again (after another note): ${ms(warm)}   target <= ${OPEN_TARGET_MS} ms: ${verdict(warm, OPEN_TARGET_MS)}`);
    console.log(`  open after a reload (local cache): ${ms(reloaded)}   target <= ${OPEN_TARGET_MS} ms: ${verdict(reloaded, OPEN_TARGET_MS)}`);
    for (const [where, keys, typed] of [['at the top', top, typedTop], ['at the end', end, typedEnd]]) {
      const s = summary(keys.map((k) => k.ms));
      const missed = keys.filter((k) => !k.shown).length;
      console.log(
        `  typing ${where}: median ${ms(s.median)}   p99 ${ms(s.p99)}   target p99 <= ${TYPING_TARGET_MS} ms: ${verdict(s.p99, TYPING_TARGET_MS)}   worst ${ms(s.worst)}   (${s.count} of ${typed} keys${missed ? `; ${missed} not yet shown in the frame after the key` : ''})`,
      );
    }
    const ok = contentChars === text.length + typedTop + typedEnd && top.length > 0 && end.length > 0;
    if (!ok) console.log(`  CHECK FAILED: the editor holds ${contentChars} characters, expected ${text.length + typedTop + typedEnd}`);
    return ok;
  } finally {
    await context.close();
  }
}

/** In the page: times (epoch ms) at which the editor shows the 1st, 2nd, … "x" at the end of a frame. */
function recordArrivals() {
  const editor = document.querySelector('#tavrin-editor-content .ProseMirror');
  // Other people's cursors carry their names: their letters do not count.
  const xs = (text) => (text.match(/x/g) ?? []).length;
  const count = () => xs(editor.textContent) - [...editor.querySelectorAll('.tavrin-collab-caret')].reduce((sum, caret) => sum + xs(caret.textContent), 0);
  window.__arrivals = [];
  let seen = count();
  new MutationObserver(() => {
    const now = count();
    if (now <= seen) return;
    const arrived = now - seen;
    seen = now;
    requestAnimationFrame(() =>
      setTimeout(() => {
        const at = performance.timeOrigin + performance.now();
        for (let i = 0; i < arrived; i += 1) window.__arrivals.push(at);
      }, 0),
    );
  }).observe(editor, { subtree: true, characterData: true, childList: true });
}

function recordKeyTimes() {
  window.__sent = [];
  document.addEventListener('keydown', (event) => {
    if (event.key === 'x') window.__sent.push(performance.timeOrigin + event.timeStamp);
  }, true);
}

async function coEditPart(origin) {
  const account = await app.createAccount(origin, 'cobench');
  const note = await app.createNote(origin, account, { title: 'together', content: app.envelope(['written together']) });
  const a = await app.openApp(browser, origin, account, { collab: true });
  const b = await app.openApp(browser, origin, account, { collab: true });
  try {
    for (const side of [a, b]) {
      await app.openNote(side.page, note.id);
      await side.page.locator('[data-testid="collab-badge"][data-status="connected"]').waitFor({ timeout: 15_000 });
    }
    await b.page.evaluate(recordArrivals);
    await a.page.evaluate(recordKeyTimes);
    await a.page.locator(EDITOR).click();
    await a.page.keyboard.press('Control+End');
    for (let i = 0; i < CO_EDIT_KEYS; i += 1) {
      await a.page.keyboard.press('x');
      await a.page.waitForTimeout(120);
    }
    await b.page.waitForFunction((n) => window.__arrivals.length >= n, CO_EDIT_KEYS, { timeout: 15_000 });
    const sent = await a.page.evaluate(() => window.__sent);
    const arrived = await b.page.evaluate(() => window.__arrivals);
    const s = summary(sent.map((t, i) => arrived[i] - t));
    console.log(`co-editing, two windows of one browser over loopback (${s.count} keys)`);
    console.log(`  key in one window to the painted character in the other: median ${ms(s.median)}   p99 ${ms(s.p99)}   target <= ${CO_EDIT_TARGET_MS} ms: ${verdict(s.p99, CO_EDIT_TARGET_MS)}   worst ${ms(s.worst)}`);
    return sent.length === CO_EDIT_KEYS;
  } finally {
    await Promise.all([a.context.close(), b.context.close()]);
  }
}

try {
  const origin = await startServer(await buildApp(join(work, 'app')));
  browser = await chromium.launch({ executablePath: app.CHROMIUM, args: BROWSER_ARGS });
  console.log(`note editor, headless Chromium ${await browser.version()}, unthrottled frames`);
  const bigOk = await bigNotePart(origin, PARAGRAPHS, KEYS_PER_PLACE);
  // For comparison: the same measurements in a note a tenth of the size.
  const smallOk = await bigNotePart(origin, PARAGRAPHS / 10, KEYS_PER_PLACE / 2);
  const coOk = await coEditPart(origin);
  if (!bigOk || !smallOk || !coOk) process.exitCode = 1;
} finally {
  await browser?.close();
  if (serverProcess && serverProcess.exitCode === null) {
    serverProcess.kill('SIGTERM');
    await new Promise((done) => serverProcess.once('exit', done));
  }
  rmSync(work, { recursive: true, force: true });
}
