#!/usr/bin/env node
// Notes store in headless Chromium: (1) open the store over 10,000 cached notes and list a view
// (time to first list data, target <= 150 ms); (2) queue 1,000 edits offline, then replay them
// once the server is back (total time, target <= 10 s). Prints the figures.
//
// Needs `npm --prefix resources/server run build`. Usage: node bench/notes_store.mjs
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { startServer as startBenchServer } from './lib/server.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { buildNotesHarness } = await import(pathToFileURL(join(root, 'web', 'integration', 'browser', 'build-harness.mjs')).href);
const { chromium } = createRequire(join(root, 'tests', 'e2e', 'package.json'))('playwright-core');

const CACHED = 10_000;
const EDITS = 1_000;
const work = mkdtempSync(join(tmpdir(), 'tavrin-bench-notes-'));
let child = null;
let browser = null;

function startServer(dist) {
  return startBenchServer({ dataDir: join(work, 'data'), dist, onSpawn: (proc) => (child = proc) });
}

try {
  const dist = await buildNotesHarness(join(work, 'harness'));
  const origin = await startServer(dist);
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'] });
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');

  // 1. Time to first list data over a large cache (offline, so the figure is the cache alone).
  await page.evaluate((n) => window.notesHarness.seedCache('bench_cache', n), CACHED);
  await context.setOffline(true);
  await page.evaluate(() => window.notesHarness.checkConnectivity());
  const listing = await page.evaluate(async () => {
    const started = performance.now();
    const { store } = window.notesHarness.open('bench_cache');
    const first = new Promise((done) => {
      const stop = store.subscribe((state) => {
        if (state.notes.length > 0) {
          stop();
          done(performance.now() - started);
        }
      });
    });
    await store.getState().fetchNotes();
    const firstData = await first;
    const shown = store.getState().notes.length;
    const notebookStarted = performance.now();
    await store.getState().selectView({ kind: 'notebook', notebook_id: 'nb-3' });
    return { firstData, shown, notebookView: performance.now() - notebookStarted, notebookShown: store.getState().notes.length };
  });
  await context.setOffline(false);
  await page.evaluate(() => window.notesHarness.checkConnectivity());

  // 2. 1,000 edits queued offline, replayed when the server is back.
  const replay = await page.evaluate(async (edits) => {
    const h = window.notesHarness;
    const account = await h.authApi.register({ username: `bench_${Date.now()}`, password: 'bench-pass-1', language: 'en-US' });
    h.setTokens(account.access_token, account.refresh_token);
    const shelf = await h.shelfApi.create({ name: 'bench' });
    const notebook = await h.notebookApi.create({ shelf_id: shelf.id, name: 'bench', parent_id: null });
    for (let i = 0; i < edits; i += 200) {
      await h.noteApi.bulkCreate(notebook.id, Array.from({ length: 200 }, (_, j) => ({ title: `n${i + j}`, content: `<p>start ${i + j}</p>`, type: 'note' })));
    }
    const { store, db } = h.open('bench_replay');
    await store.getState().selectView({ kind: 'notebook', notebook_id: String(notebook.id) });
    return { ids: store.getState().notes.map((n) => n.id), notebookId: String(notebook.id) };
  }, EDITS);
  await context.setOffline(true);
  await page.evaluate(() => window.notesHarness.checkConnectivity());
  const queued = await page.evaluate(async ({ ids }) => {
    const { store, db } = window.notesHarness.open('bench_replay');
    window.__bench = { store, db };
    const started = performance.now();
    for (const id of ids) await store.getState().updateNote(id, { content: `<p>edited offline ${id}</p>`, title: `edited ${id}` });
    return { queueMs: performance.now() - started, ops: (await db.listNoteOps()).length };
  }, replay);
  await context.setOffline(false);
  await page.evaluate(() => window.notesHarness.checkConnectivity());
  const drained = await page.evaluate(async () => {
    const { store, db } = window.__bench;
    const started = performance.now();
    await store.getState().syncPendingOps();
    return { replayMs: performance.now() - started, left: (await db.listNoteOps()).length };
  });
  const check = await page.evaluate(async (id) => (await window.notesHarness.noteApi.get(id)).content, replay.ids[EDITS - 1]);

  const verdict = (value, target) => (value <= target ? 'ok' : 'OVER TARGET');
  console.log(`notes store, headless Chromium (${await browser.version()})`);
  console.log(`  open store over ${CACHED} cached notes, first list data: ${listing.firstData.toFixed(1)} ms (${listing.shown} shown; target <= 150 ms: ${verdict(listing.firstData, 150)})`);
  console.log(`  notebook view from the same cache: ${listing.notebookView.toFixed(1)} ms (${listing.notebookShown} shown)`);
  console.log(`  queue ${EDITS} edits offline: ${queued.queueMs.toFixed(0)} ms (${queued.ops} queued operations)`);
  console.log(`  replay once the server is back: ${drained.replayMs.toFixed(0)} ms (${drained.left} left; target <= 10000 ms: ${verdict(drained.replayMs, 10_000)})`);
  console.log(`  queue + replay total: ${(queued.queueMs + drained.replayMs).toFixed(0)} ms; last note on the server: ${JSON.stringify(check)}`);
  if (drained.left !== 0 || !String(check).includes('edited offline')) process.exitCode = 1;
} finally {
  await browser?.close();
  if (child && child.exitCode === null) {
    child.kill('SIGTERM');
    await new Promise((done) => child.once('exit', done));
  }
  rmSync(work, { recursive: true, force: true });
}
