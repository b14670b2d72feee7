// Notes created, edited and deleted while the browser is offline reach the server when it is
// reachable again: the notes store and its IndexedDB queue in headless Debian Chromium, driven
// through a test page (web/integration/browser; never part of the product build).
// Needs `npm --prefix resources/server run build` beforehand.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { track } from '../lib/processes.mjs';

const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const SERVER_SCRIPT = join(REPO_ROOT, 'resources', 'server', 'dist', 'tavrin-server.js');
const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];

const work = mkdtempSync(join(tmpdir(), 'tavrin-e2e-notes-'));
let child;
let untrack;
let browser;
let origin;

before(async () => {
  if (!existsSync(SERVER_SCRIPT)) throw new Error(`${SERVER_SCRIPT} is missing: run "npm --prefix resources/server run build" first`);
  const { buildNotesHarness } = await import(pathToFileURL(join(REPO_ROOT, 'web', 'integration', 'browser', 'build-harness.mjs')).href);
  const dist = await buildNotesHarness(join(work, 'harness'));
  child = spawn(process.execPath, [SERVER_SCRIPT], {
    env: { PATH: process.env.PATH ?? '', TAVRIN_PORT: '0', TAVRIN_DATA_DIR: join(work, 'data'), TAVRIN_WEB_DIST: dist, ENCRYPTION_KEY: randomBytes(32).toString('hex') },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  untrack = track(child.pid);
  let output = '';
  child.stderr.setEncoding('utf8').on('data', (c) => (output += c));
  origin = await new Promise((resolveOrigin, reject) => {
    const timer = setTimeout(() => reject(new Error(`no "listening on" line:\n${output}`)), 15_000);
    child.stdout.setEncoding('utf8').on('data', (c) => {
      output += c;
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(output);
      if (m) {
        clearTimeout(timer);
        resolveOrigin(`http://127.0.0.1:${m[1]}`);
      }
    });
    child.once('exit', (code) => reject(new Error(`server exited with ${code}:\n${output}`)));
  });
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
});

/**
 * Switches the browser's network and waits until the page's own requests see the switch: the
 * switch reaches the page's flag and its network stack separately, and on a loaded machine a
 * request sent right after it may still go through (or still fail). Without this wait the
 * connectivity check below would judge the network of before the switch.
 */
async function switchNetwork(context, page, offline) {
  await context.setOffline(offline);
  const seen = await page.evaluate(async (wantOffline) => {
    const deadline = Date.now() + 10_000;
    for (;;) {
      let through;
      try {
        await fetch(`/api/health?network=${Date.now()}`, { credentials: 'omit', cache: 'no-store' });
        through = true;
      } catch {
        through = false;
      }
      // Going online, the flag may stay false: a sandbox with nothing but loopback has no network.
      if (through !== wantOffline && (!wantOffline || !navigator.onLine)) return true;
      if (Date.now() > deadline) return `requests ${through ? 'go through' : 'fail'}, navigator.onLine is ${navigator.onLine}`;
      await new Promise((done) => setTimeout(done, 50));
    }
  }, offline);
  if (seen !== true) throw new Error(`the page does not see the browser ${offline ? 'offline' : 'online'} after 10 s: ${seen}`);
}

after(async () => {
  await browser?.close();
  if (child && child.exitCode === null) {
    child.kill('SIGTERM');
    await new Promise((done) => child.once('exit', done));
  }
  untrack?.();
  rmSync(work, { recursive: true, force: true });
});

test('offline creations, edits and deletions reach the server when it is back', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');

  const setup = await page.evaluate(async () => {
    const h = window.notesHarness;
    const account = await h.authApi.register({ username: `e2e_${Date.now()}`, password: 'e2e-pass-1', language: 'en-US' });
    h.setTokens(account.access_token, account.refresh_token);
    const shelf = await h.shelfApi.create({ name: 'shelf' });
    const notebook = await h.notebookApi.create({ shelf_id: shelf.id, name: 'inbox', parent_id: null });
    const { store } = h.open();
    await store.getState().selectView({ kind: 'notebook', notebook_id: String(notebook.id) });
    const keep = await store.getState().createNote(String(notebook.id), { title: 'keep', content: '<p>first</p>' });
    const drop = await store.getState().createNote(String(notebook.id), { title: 'drop', content: '<p>bye</p>' });
    return { notebookId: String(notebook.id), keep: keep.id, drop: drop.id };
  });

  // Made while the server answers: they must be server notes, or the steps below test nothing.
  for (const id of [setup.keep, setup.drop]) assert.doesNotMatch(id, /^(local_|__opt_)/);

  await switchNetwork(context, page, true);
  const offline = await page.evaluate(async ({ notebookId, keep, drop }) => {
    const online = await window.notesHarness.checkConnectivity();
    const flag = navigator.onLine;
    const { store, db } = window.notesHarness.open();
    await store.getState().selectView({ kind: 'notebook', notebook_id: notebookId });
    const made = await store.getState().createNote(notebookId, { title: 'made offline', content: '<p>new</p>' });
    await store.getState().updateNote(made.id, { content: '<p>new and edited</p>' });
    await store.getState().selectNote(keep);
    const open = store.getState().currentNote;
    await store.getState().updateNote(keep, { content: '<p>first</p><p>second</p>', base_rev: open.baseRev });
    await store.getState().deleteNote(drop);
    return { online, flag, made: made.id, ops: (await db.listNoteOps()).map((o) => o.op), listed: store.getState().notes.map((n) => n.title).sort() };
  }, setup);
  assert.equal(offline.online, false, `the page judged itself online while offline (navigator.onLine ${offline.flag})`);
  assert.match(offline.made, /^local_/);
  assert.deepEqual(offline.ops, ['create', 'update', 'delete']);
  assert.deepEqual(offline.listed, ['keep', 'made offline']);

  // A reload while offline would fail to load the page: the queue must survive a fresh store.
  await switchNetwork(context, page, false);
  const after = await page.evaluate(async ({ notebookId }) => {
    const h = window.notesHarness;
    if (!(await h.checkConnectivity())) throw new Error('the server is not reachable again');
    const { store, db } = h.open();
    await store.getState().selectView({ kind: 'notebook', notebook_id: notebookId });
    await store.getState().syncPendingOps();
    const list = (await h.noteApi.list({ notebook_id: notebookId })).items;
    const trash = (await h.noteApi.list({ trash: true })).items;
    const contents = Object.fromEntries(await Promise.all(list.map(async (n) => [n.title, (await h.noteApi.get(n.id)).content])));
    return { left: (await db.listNoteOps()).length, hasPending: store.getState().hasPending, contents, trash: trash.map((n) => n.title), shown: store.getState().notes.map((n) => n.title).sort() };
  }, setup);
  assert.equal(after.left, 0);
  assert.equal(after.hasPending, false);
  assert.deepEqual(after.contents, { keep: '<p>first</p><p>second</p>', 'made offline': '<p>new and edited</p>' });
  assert.deepEqual(after.trash, ['drop']);
  assert.deepEqual(after.shown, ['keep', 'made offline']);
  await context.close();
});
