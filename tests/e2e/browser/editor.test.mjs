// The note editor of the product build in headless Debian Chromium against the stand-in server:
// autosave and reload; an edit made offline that survives a reload made offline and reaches the
// server afterwards; two windows of one user on one note without co-editing (a real conflict
// goes through the merge dialog, an identical save is no conflict, an older version is restored);
// and with co-editing (each window sees the other's typing and cursor within a second).
// Needs `npm --prefix web run build` and `npm --prefix resources/server run build` beforehand.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  apiCall,
  contentKept,
  createAccount,
  createNote,
  deviceIdOf,
  editorBlocks,
  envelope,
  flushSave,
  lastSave,
  openApp,
  openNote,
  reopen,
  saveStates,
  serverConflict,
  serverNote,
  startServerAndBrowser,
  storedCopies,
  storedParagraphs,
  typeAtEnd,
  waitFor,
  waitForSaveState,
} from '../lib/notes-app.mjs';
import { REPO_ROOT } from '../lib/server.mjs';

const texts = (ns) => JSON.parse(readFileSync(join(REPO_ROOT, 'web', 'core', 'i18n', 'locales', 'en-US', `${ns}.json`), 'utf8'));
const conflictText = texts('conflict');
const versionText = texts('version');

/** Co-edited changes and cursors must show in the other window within this time. */
const CO_EDIT_LIMIT_MS = 1000;

let server;
let browser;
let stop;

before(async () => {
  ({ server, browser, stop } = await startServerAndBrowser());
});

after(() => stop?.());

const paragraphsOnServer = async (account, id) => storedParagraphs((await serverNote(server.origin, account, id)).content);

test('typed text is saved 5 s after the last key, and is there after a reload; reopening sends nothing', async () => {
  const account = await createAccount(server.origin, 'autosave');
  const note = await createNote(server.origin, account, { title: 'autosave', content: envelope(['first line']) });
  const { context, page, problems } = await openApp(browser, server.origin, account);
  const patches = [];
  page.on('request', (request) => {
    if (request.method() === 'PATCH' && request.url().includes(`/api/notes/${note.id}`)) patches.push(Date.now());
  });
  try {
    await openNote(page, note.id);
    assert.deepEqual(await editorBlocks(page), ['first line']);
    await typeAtEnd(page, ' and more');
    const typedAt = Date.now();
    assert.equal((await lastSave(page))?.state, 'dirty');
    assert.equal(await page.getByTestId('save-status').getAttribute('data-state'), 'dirty');

    await waitForSaveState(page, 'saved', 15_000);
    assert.equal(patches.length, 1);
    assert.ok(patches[0] - typedAt >= 4500, `saved ${patches[0] - typedAt} ms after the last key`);
    const states = await saveStates(page);
    assert.deepEqual(states.slice(states.indexOf('saving')), ['saving', 'saved']);
    const saved = await serverNote(server.origin, account, note.id);
    assert.equal(saved.rev, note.rev + 1);
    assert.deepEqual(storedParagraphs(saved.content), ['first line and more']);

    await reopen(page, note.id);
    assert.deepEqual(await editorBlocks(page), ['first line and more']);
    // A note only looked at is not saved again.
    await page.waitForTimeout(6000);
    assert.equal(patches.length, 1);
    assert.equal((await serverNote(server.origin, account, note.id)).rev, saved.rev);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// Without a network the page cannot come from the server: it comes from the build on disk, as
// in the desktop shell.
for (const mode of ['server stopped', 'browser offline']) {
  test(`an edit made offline (${mode}) survives a reload made offline and reaches the server afterwards`, async () => {
    const account = await createAccount(server.origin, 'offline');
    const note = await createNote(server.origin, account, { title: 'offline', content: envelope(['before']) });
    const { context, page } = await openApp(browser, server.origin, account, { pageFromDisk: true });
    const refused = [];
    page.on('response', (response) => {
      if (response.status() === 409) refused.push(new URL(response.url()).pathname);
    });
    let serverDown = false;
    const goOffline = async () => {
      if (mode === 'browser offline') return context.setOffline(true);
      await server.pause();
      serverDown = true;
    };
    const goOnline = async () => {
      if (mode === 'browser offline') return context.setOffline(false);
      await server.resume();
      serverDown = false;
    };
    try {
      await openNote(page, note.id);
      await goOffline();
      await typeAtEnd(page, 'made offline', { newParagraph: true });
      const status = await flushSave(page);
      assert.ok(contentKept(status), `the save ended in ${JSON.stringify(status)}`);
      assert.notEqual(status.state, 'conflict');

      await reopen(page, note.id);
      assert.deepEqual(await editorBlocks(page), ['before', 'made offline']);
      await page.getByTestId('offline-banner').waitFor({ timeout: 20_000 });

      await goOnline();
      // The app notices the server within its probe interval (15 s) and replays the queue.
      await waitFor(async () => (await paragraphsOnServer(account, note.id)).includes('made offline'), { timeout: 40_000, interval: 250, message: 'the offline edit on the server' });
      assert.deepEqual(await paragraphsOnServer(account, note.id), ['before', 'made offline']);
      await page.getByTestId('offline-banner').waitFor({ state: 'detached', timeout: 20_000 });

      // Back in step with the server: the next edit is an ordinary save, not a conflict.
      await typeAtEnd(page, 'back online', { newParagraph: true });
      assert.equal((await flushSave(page))?.state, 'saved');
      assert.deepEqual(await paragraphsOnServer(account, note.id), ['before', 'made offline', 'back online']);
      assert.deepEqual(refused, []);
      assert.equal(await page.getByTestId('save-status').getAttribute('data-state') === 'conflict', false);
    } finally {
      if (serverDown) await server.resume();
      await context.close();
    }
  });
}

/** Two windows of one user (two browser profiles: two devices) on one note. */
async function twoWindows(account, noteId, options = {}) {
  const a = await openApp(browser, server.origin, account, options);
  const b = await openApp(browser, server.origin, account, options);
  await openNote(a.page, noteId);
  await openNote(b.page, noteId);
  return { a, b, close: () => Promise.all([a.context.close(), b.context.close()]) };
}

test('co-editing off: a real conflict opens the merge dialog; keeping both sides lands on the server', async () => {
  const account = await createAccount(server.origin, 'conflict');
  const note = await createNote(server.origin, account, { title: 'conflict', content: envelope(['shared start']) });
  const { a, b, close } = await twoWindows(account, note.id);
  try {
    await typeAtEnd(a.page, ' from A');
    await typeAtEnd(b.page, ' from B');
    assert.equal((await flushSave(a.page))?.state, 'saved');
    assert.equal((await flushSave(b.page))?.state, 'conflict');
    const status = b.page.getByTestId('save-status');
    assert.equal(await status.getAttribute('data-state'), 'conflict');
    const deviceB = await deviceIdOf(b.page);
    assert.equal((await serverConflict(server.origin, account, note.id, deviceB)).conflicted, true);
    // The refused copy is kept on the server.
    const kept = await storedCopies(server.origin, account, note.id);
    assert.ok(kept.versions.some((v) => v.paragraphs.join('\n') === 'shared start from B'), JSON.stringify(kept.versions));

    await status.click();
    const dialog = b.page.getByTestId('merge-compare');
    await dialog.waitFor();
    const change = dialog.getByTestId('merge-change');
    assert.equal(await change.count(), 1);
    assert.equal((await change.getByTestId('merge-left').innerText()).trim(), 'shared start from A');
    assert.equal((await change.getByTestId('merge-right').innerText()).trim(), 'shared start from B');
    await change.getByRole('button', { name: conflictText.takeBoth }).click();
    await b.page.getByTestId('merge-submit').click();
    await dialog.waitFor({ state: 'detached' });

    const merged = ['shared start from A', 'shared start from B'];
    assert.deepEqual(await paragraphsOnServer(account, note.id), merged);
    await waitFor(async () => JSON.stringify(await editorBlocks(b.page)) === JSON.stringify(merged), { message: 'the merged text in the editor' });
    assert.equal(await status.getAttribute('data-state'), 'saved');
    assert.equal((await serverConflict(server.origin, account, note.id, deviceB)).conflicted, false);

    // After the merge both windows carry on from it without another conflict.
    await typeAtEnd(b.page, 'after the merge', { newParagraph: true });
    assert.equal((await flushSave(b.page))?.state, 'saved');
    await reopen(a.page, note.id);
    assert.deepEqual(await editorBlocks(a.page), [...merged, 'after the merge']);
    await typeAtEnd(a.page, ' (A again)');
    assert.equal((await flushSave(a.page))?.state, 'saved');
    assert.deepEqual(await paragraphsOnServer(account, note.id), [...merged, 'after the merge (A again)']);
    assert.deepEqual([...a.problems, ...b.problems], []);
  } finally {
    await close();
  }
});

// Two cases: both windows save the very same text (the server sees no change), and the same
// blocks written differently by another writer (the server refuses the save; the page finds the
// same blocks on both sides and takes the server's revision).
for (const { name, refusals, otherSide } of [
  {
    name: 'the same text saved in both windows',
    refusals: 0,
    otherSide: async (a) => {
      await typeAtEnd(a.page, ' and the same words');
      assert.equal((await flushSave(a.page))?.state, 'saved');
    },
  },
  {
    name: 'the same blocks written differently by another writer',
    refusals: 1,
    otherSide: async (_a, account, note) => {
      const body = { content: envelope(['same start and the same words']), base_rev: note.rev, device_id: 'd-otherapp', client_id: 'c-otherapp' };
      await apiCall(server.origin, 'PATCH', `/notes/${note.id}`, body, account.token);
    },
  },
]) {
  test(`co-editing off: ${name} is no conflict`, async () => {
    const account = await createAccount(server.origin, 'same');
    const note = await createNote(server.origin, account, { title: 'same', content: envelope(['same start']) });
    const { a, b, close } = await twoWindows(account, note.id);
    const refused = [];
    b.page.on('response', (response) => {
      if (response.status() === 409) refused.push(new URL(response.url()).pathname);
    });
    try {
      await typeAtEnd(b.page, ' and the same words');
      await otherSide(a, account, note);
      assert.equal((await flushSave(b.page))?.state, 'saved');
      assert.equal(refused.length, refusals);
      assert.equal((await saveStates(b.page)).includes('conflict'), false);
      assert.equal(await b.page.getByTestId('save-status').getAttribute('data-state'), 'saved');
      assert.equal(await b.page.getByTestId('merge-compare').count(), 0);
      assert.equal((await serverConflict(server.origin, account, note.id, await deviceIdOf(b.page))).conflicted, false);

      // B is now at the server's revision: its next edit is an ordinary save.
      await typeAtEnd(b.page, ' and then some');
      assert.equal((await flushSave(b.page))?.state, 'saved');
      assert.equal(refused.length, refusals);
      assert.deepEqual(await paragraphsOnServer(account, note.id), ['same start and the same words and then some']);
      assert.deepEqual([...a.problems, ...b.problems], []);
    } finally {
      await close();
    }
  });
}

test('an older version restored from the version history becomes the content, and the replaced one is kept', async () => {
  const account = await createAccount(server.origin, 'versions');
  const note = await createNote(server.origin, account, { title: 'versions', content: envelope(['version one']) });
  const { a, b, close } = await twoWindows(account, note.id);
  try {
    // Saves from another window keep the note as it was before them.
    await typeAtEnd(a.page, 'version two', { newParagraph: true });
    assert.equal((await flushSave(a.page))?.state, 'saved');
    await reopen(b.page, note.id);
    await typeAtEnd(b.page, 'version three', { newParagraph: true });
    assert.equal((await flushSave(b.page))?.state, 'saved');
    assert.deepEqual(await paragraphsOnServer(account, note.id), ['version one', 'version two', 'version three']);

    const page = b.page;
    page.on('dialog', (dialog) => {
      assert.equal(dialog.message(), versionText.restoreConfirm);
      void dialog.accept();
    });
    await page.getByTestId('note-menu').click();
    await page.getByRole('menuitem', { name: versionText.entry }).click();
    const items = page.getByTestId('version-item');
    await items.first().waitFor();
    // Pick the version that holds only the first line.
    let picked = false;
    for (let i = 0; i < (await items.count()) && !picked; i += 1) {
      await items.nth(i).click();
      const preview = page.getByTestId('version-preview');
      await preview.waitFor();
      picked = (await preview.innerText()).trim() === 'version one';
    }
    assert.ok(picked, 'no version with the first line alone');
    await page.getByTestId('version-restore').click();
    await page.getByTestId('version-restore').waitFor({ state: 'detached' });

    assert.deepEqual(await paragraphsOnServer(account, note.id), ['version one']);
    await waitFor(async () => JSON.stringify(await editorBlocks(page)) === JSON.stringify(['version one']), { message: 'the restored text in the editor' });
    const copies = await storedCopies(server.origin, account, note.id);
    assert.ok(
      copies.versions.some((v) => v.paragraphs.join('\n') === 'version one\nversion two\nversion three'),
      `the replaced content is kept: ${JSON.stringify(copies.versions)}`,
    );
    // Editing goes on from the restored content without a conflict.
    await typeAtEnd(page, ' again');
    assert.equal((await flushSave(page))?.state, 'saved');
    assert.deepEqual(await paragraphsOnServer(account, note.id), ['version one again']);
    assert.deepEqual([...a.problems, ...b.problems], []);
  } finally {
    await close();
  }
});

/** Waits in the page until the editor holds `token`; the milliseconds it took, seen from here. */
async function seenWithin(page, token, limitMs) {
  const started = Date.now();
  await page.waitForFunction(
    (t) => document.querySelector('#tavrin-editor-content .ProseMirror')?.textContent.includes(t),
    token,
    { timeout: limitMs, polling: 'raf' },
  );
  return Date.now() - started;
}

test('co-editing on: each window sees the other one\'s typing and cursor within a second', async () => {
  const account = await createAccount(server.origin, 'coedit');
  const note = await createNote(server.origin, account, { title: 'together', content: envelope(['written alone']) });
  const { a, b, close } = await twoWindows(account, note.id, { collab: true });
  try {
    for (const side of [a, b]) await side.page.locator('[data-testid="collab-badge"][data-status="connected"]').waitFor({ timeout: 10_000 });
    // The second window finds the note in the room and does not load it a second time.
    assert.deepEqual(await editorBlocks(a.page), ['written alone']);
    assert.deepEqual(await editorBlocks(b.page), ['written alone']);

    await typeAtEnd(a.page, ' +A');
    const aToB = await seenWithin(b.page, '+A', CO_EDIT_LIMIT_MS);
    // A's caret, named after the user, in B.
    await b.page.locator('.tavrin-collab-caret-name', { hasText: account.username }).waitFor({ timeout: CO_EDIT_LIMIT_MS });
    await typeAtEnd(b.page, ' +B');
    const bToA = await seenWithin(a.page, '+B', CO_EDIT_LIMIT_MS);
    await a.page.locator('.tavrin-collab-caret-name', { hasText: account.username }).waitFor({ timeout: CO_EDIT_LIMIT_MS });
    console.log(`co-editing: A → B ${aToB} ms, B → A ${bToA} ms`);
    assert.deepEqual(await editorBlocks(a.page), ['written alone +A +B']);
    assert.deepEqual(await editorBlocks(b.page), ['written alone +A +B']);

    // Both windows save the shared text; neither sees a conflict.
    await Promise.all([flushSave(a.page), flushSave(b.page)]);
    assert.deepEqual(await paragraphsOnServer(account, note.id), ['written alone +A +B']);
    for (const side of [a, b]) assert.equal((await saveStates(side.page)).includes('conflict'), false);
    assert.deepEqual([...a.problems, ...b.problems], []);
  } finally {
    await close();
  }
});

test('co-editing on: two windows opening a note at the same moment show it once', async () => {
  const account = await createAccount(server.origin, 'together');
  const notes = [];
  for (let i = 0; i < 3; i += 1) notes.push(await createNote(server.origin, account, { title: `at once ${i}`, content: envelope([`stored ${i}`, 'second line']) }));
  const a = await openApp(browser, server.origin, account, { collab: true });
  const b = await openApp(browser, server.origin, account, { collab: true });
  try {
    for (const [i, note] of notes.entries()) {
      await Promise.all([openNote(a.page, note.id), openNote(b.page, note.id)]);
      for (const side of [a, b]) await side.page.locator('[data-testid="collab-badge"][data-status="connected"]').waitFor({ timeout: 10_000 });
      // Whatever reaches the room later would show here.
      await a.page.waitForTimeout(500);
      assert.deepEqual(await editorBlocks(a.page), [`stored ${i}`, 'second line'], `note ${i} in A`);
      assert.deepEqual(await editorBlocks(b.page), [`stored ${i}`, 'second line'], `note ${i} in B`);
    }
  } finally {
    await Promise.all([a.context.close(), b.context.close()]);
  }
});
