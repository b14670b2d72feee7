#!/usr/bin/env node
// Note list in headless Chromium over 10,000 notes of one notebook, signed in against the
// stand-in server. Targets: opening the notes module on that notebook to the first painted rows
// <= 300 ms; frame times while the list is scrolled from top to bottom <= 16 ms (median; p95 and
// worst are reported beside it).
//
// First, a harness page (web/integration/note-list-bench: the real NoteList over the page's own notes
// store, nothing else on the page): opening cold (empty local cache, list from the server) and
// warm (after a reload, from the local cache), switching views, scrolling.
// Then the real app (the product build, frame and sidebar included): the time from a click on
// the notebook in the sidebar to its first painted rows, and scrolling there.
//
// Frames are unthrottled (no vsync, no frame-rate limit), so a frame's time is the work it took,
// not the display's 16.7 ms tick.
//
// Needs `npm --prefix resources/server run build`. Usage: node bench/notes_list_render.mjs
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { startServer as startBenchServer } from './lib/server.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const web = join(root, 'web');
const { buildNoteListHarness } = await import(pathToFileURL(join(web, 'integration', 'note-list-bench', 'build-harness.mjs')).href);
const { chromium } = createRequire(join(root, 'tests', 'e2e', 'package.json'))('playwright-core');

const NOTES = 10_000;
const BATCH = 2_000;
const OPEN_TARGET_MS = 300;
const FRAME_TARGET_MS = 16;
const BROWSER_ARGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-gpu-vsync', '--disable-frame-rate-limit'];
const work = mkdtempSync(join(tmpdir(), 'tavrin-bench-list-'));
const servers = [];
let browser = null;

function startServer(dist, name) {
  return startBenchServer({ dataDir: join(work, `data-${name}`), dist, onSpawn: (proc) => servers.push(proc) });
}

async function stopServers() {
  for (const proc of servers.splice(0)) {
    if (proc.exitCode !== null || proc.signalCode !== null) continue;
    proc.kill('SIGTERM');
    await new Promise((done) => proc.once('exit', done));
  }
}

/** The product build, into its own directory (web/dist is left alone). */
async function buildApp(outDir) {
  const require = createRequire(join(web, 'package.json'));
  const { build } = await import(pathToFileURL(require.resolve('vite')).href);
  await build({ root: web, configFile: join(web, 'vite.config.ts'), logLevel: 'error', build: { outDir, emptyOutDir: true } });
  return outDir;
}

const noteBatch = (from, count) =>
  Array.from({ length: count }, (_, j) => ({
    title: `Note ${from + j}`,
    content: `Line one of note ${from + j} with a few words\n\nand a second paragraph so the preview has two lines of text to show`,
    type: 'note',
  }));

/** An account with one shelf and one notebook of 10,000 notes, made over HTTP from here. */
async function seedOverHttp(origin) {
  const call = async (path, body, token) => {
    const response = await fetch(`${origin}/api${path}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
      body: JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${path}: HTTP ${response.status} ${await response.text()}`);
    return response.json();
  };
  const account = await call('/auth/register', { username: `bench_${Date.now()}`, password: 'bench-pass-1', language: 'en-US' });
  const token = account.access_token;
  const shelf = await call('/shelves', { name: 'bench' }, token);
  const notebook = await call('/notebooks', { shelf_id: shelf.id, name: 'bench', parent_id: null }, token);
  for (let i = 0; i < NOTES; i += BATCH) await call('/notes/bulk', { notebook_id: notebook.id, notes: noteBatch(i, Math.min(BATCH, NOTES - i)) }, token);
  return { account, shelfId: String(shelf.id), notebookId: String(notebook.id) };
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((sorted.length - 1) * p))];
const summary = (frames) => {
  const sorted = [...frames].sort((a, b) => a - b);
  return { median: percentile(sorted, 0.5), p95: percentile(sorted, 0.95), worst: sorted[sorted.length - 1], count: sorted.length };
};
const ms = (v) => `${v.toFixed(1)} ms`;
const verdict = (value, target) => (value <= target ? 'ok' : 'OVER TARGET');
const frameLine = (label, x) =>
  `  ${label}: median ${ms(x.median)}   target <= ${FRAME_TARGET_MS} ms: ${verdict(x.median, FRAME_TARGET_MS)}   p95 ${ms(x.p95)}   worst ${ms(x.worst)}   (${x.count} frames)`;

/** In the page: scrolls the note list from top to bottom, one step per frame; each frame's duration. */
function scrollThrough({ step, rows }) {
  return new Promise((done) => {
    const scroller = document.querySelector('[data-note-id]').closest('[role="list"]');
    scroller.scrollTop = 0;
    const frames = [];
    let last = null;
    const tick = (now) => {
      if (last !== null) frames.push(now - last);
      last = now;
      const bottom = scroller.scrollHeight - scroller.clientHeight;
      if (scroller.scrollTop >= bottom) {
        // One more frame: the scroll event of the last step runs before it.
        requestAnimationFrame(() => {
          const indexes = [...scroller.querySelectorAll('[data-row-index]')].map((row) => Number(row.getAttribute('data-row-index')));
          done({ frames, lastRow: indexes.includes(rows - 1), mounted: indexes.length, height: scroller.scrollHeight });
        });
        return;
      }
      scroller.scrollTop = Math.min(bottom, scroller.scrollTop + step);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

async function harnessPart() {
  const origin = await startServer(await buildNoteListHarness(join(work, 'harness')), 'harness');
  const context = await browser.newContext({ viewport: { width: 1280, height: 1000 } });
  const page = await context.newPage();
  const ready = () => page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');
  await page.goto(`${origin}/index.html`);
  await ready();
  const seeded = await seedOverHttp(origin);
  await page.evaluate(({ a, r }) => window.listHarness.setTokens(a, r), { a: seeded.account.access_token, r: seeded.account.refresh_token });
  const view = { kind: 'notebook', notebook_id: seeded.notebookId };

  // For the breakdown: the list request alone (server, network, JSON), outside the store.
  const request = await page.evaluate(async (id) => {
    const started = performance.now();
    const answer = await window.listHarness.noteApi.list({ notebook_id: id });
    return { ms: performance.now() - started, items: answer.items.length };
  }, seeded.notebookId);
  const cold = await page.evaluate((v) => window.listHarness.open(v), view);
  const coldShown = await page.evaluate(() => window.listHarness.store.getState().notes.length);
  await page.waitForTimeout(1000);
  await page.reload();
  await ready();
  const warm = [];
  for (let i = 0; i < 3; i += 1) warm.push(await page.evaluate((v) => window.listHarness.open(v), view));
  const warmShown = await page.evaluate(() => window.listHarness.store.getState().notes.length);
  const switched = await page.evaluate(async (v) => {
    await window.listHarness.store.getState().selectView({ kind: 'trash' });
    return window.listHarness.switchTo(v);
  }, view);

  // Scrolling one viewport per frame (every frame mounts new rows): right after opening, while the
  // store's background refresh of the list still lands, and once it has; then 120 px per frame.
  await page.waitForTimeout(300);
  const early = await page.evaluate(scrollThrough, { step: 900, rows: NOTES });
  await page.waitForTimeout(4000);
  const fast = await page.evaluate(scrollThrough, { step: 900, rows: NOTES });
  const slow = await page.evaluate(scrollThrough, { step: 120, rows: NOTES });
  await context.close();
  await stopServers();

  console.log(`harness page (the real NoteList and notes store alone), ${NOTES} notes in one notebook`);
  console.log(`  open module, cold (list from the server, cache empty): ${ms(cold)}   target <= ${OPEN_TARGET_MS} ms: ${verdict(cold, OPEN_TARGET_MS)}   (${coldShown} notes listed)`);
  console.log(`    of which the list request alone (server, network, JSON of ${request.items} notes): ${ms(request.ms)}; the rest is rendering; the store writes the list into the local cache after showing it`);
  console.log(`  open module, warm (after reload, from the local cache): ${ms(Math.min(...warm))} .. ${ms(Math.max(...warm))} over ${warm.length} opens   target <= ${OPEN_TARGET_MS} ms: ${verdict(Math.max(...warm), OPEN_TARGET_MS)}   (${warmShown} notes listed)`);
  console.log(`  switch to the notebook from another view (warm): ${ms(switched)}   target <= ${OPEN_TARGET_MS} ms: ${verdict(switched, OPEN_TARGET_MS)}`);
  console.log(frameLine('scroll 900 px/frame right after opening', summary(early.frames)));
  console.log(frameLine('scroll 900 px/frame after the background refresh', summary(fast.frames)));
  console.log(frameLine('scroll 120 px/frame', summary(slow.frames)));
  console.log(`    ${fast.mounted} note rows mounted at the bottom of a ${fast.height} px list`);
  const ok = coldShown === NOTES && warmShown === NOTES && fast.lastRow && slow.lastRow;
  if (!ok) console.log(`  CHECK FAILED: listed ${coldShown}/${warmShown} of ${NOTES}; last row reached: ${fast.lastRow}/${slow.lastRow}`);
  return ok;
}

async function appPart() {
  const origin = await startServer(await buildApp(join(work, 'app')), 'app');
  const seeded = await seedOverHttp(origin);
  const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
  await context.addInitScript(({ a, r }) => {
    localStorage.setItem('tavrin_access_token', a);
    localStorage.setItem('tavrin_refresh_token', r);
    localStorage.setItem('tavrin_lang', 'en-US');
  }, { a: seeded.account.access_token, r: seeded.account.refresh_token });
  const page = await context.newPage();
  await page.goto(`${origin}/`);
  // From navigation to the first painted rows of the start view (scripts, sign-in check, list).
  const start = await page.evaluate(
    () =>
      new Promise((done) => {
        const look = () => (document.querySelector('[data-note-id]') ? setTimeout(() => done(performance.now()), 0) : requestAnimationFrame(look));
        requestAnimationFrame(look);
      }),
  );
  await page.waitForTimeout(4000);

  // Trash first (empty), so the rows that appear next can only be the notebook's.
  await page.click('[data-testid="view-trash"]');
  await page.waitForFunction(() => document.querySelector('[data-note-id]') === null);
  const toggle = page.locator(`[data-testid="shelf-row-${seeded.shelfId}"] [data-testid="row-toggle"]`);
  if ((await toggle.getAttribute('aria-expanded')) === 'false') await toggle.click();
  await page.waitForSelector(`[data-testid="notebook-row-${seeded.notebookId}"]`);
  const select = await page.evaluate(
    (id) =>
      new Promise((done) => {
        const row = document.querySelector(`[data-testid="notebook-row-${id}"]`);
        const started = performance.now();
        row.click();
        const look = () => (document.querySelector('[data-note-id]') ? setTimeout(() => done(performance.now() - started), 0) : requestAnimationFrame(look));
        requestAnimationFrame(look);
      }),
    seeded.notebookId,
  );
  await page.waitForTimeout(4000);
  const fast = await page.evaluate(scrollThrough, { step: 900, rows: NOTES });
  const slow = await page.evaluate(scrollThrough, { step: 120, rows: NOTES });
  await context.close();
  await stopServers();

  console.log(`the real app (product build with frame and sidebar), ${NOTES} notes in one notebook`);
  console.log(`  page load to the first painted rows of the start view (cold: scripts, list from the server): ${ms(start)}`);
  console.log(`  click on the notebook in the sidebar to its first painted rows (warm): ${ms(select)}   target <= ${OPEN_TARGET_MS} ms: ${verdict(select, OPEN_TARGET_MS)}`);
  console.log(frameLine('scroll 900 px/frame', summary(fast.frames)));
  console.log(frameLine('scroll 120 px/frame', summary(slow.frames)));
  if (!fast.lastRow || !slow.lastRow) console.log(`  CHECK FAILED: last row reached: ${fast.lastRow}/${slow.lastRow} (${fast.mounted} rows mounted)`);
  return fast.lastRow && slow.lastRow;
}

try {
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: BROWSER_ARGS });
  console.log(`note list render, headless Chromium ${await browser.version()}`);
  const harnessOk = await harnessPart();
  const appOk = await appPart();
  if (!harnessOk || !appOk) process.exitCode = 1;
} finally {
  await browser?.close();
  await stopServers();
  rmSync(work, { recursive: true, force: true });
}
