// The notes workspace in headless Debian Chromium against the stand-in server, driven through
// its own controls: shelves, notebooks and tags made through the sidebar's prompts, notes made
// from the list's "new" menu, a note dragged onto a notebook, a batch sent to the trash and one
// note restored, Markdown files imported through the file chooser, a notebook and a note made
// offline reaching the server, and bad input. Every outcome is checked on the server too.
// Needs `npm --prefix web run build` and `npm --prefix resources/server run build` beforehand.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { REPO_ROOT, startServer } from '../lib/server.mjs';

const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const PASSWORD = 'Workspace-pass-1';
/** Ids the page gives what the server has not numbered yet. */
const TEMPORARY_ID = /^(local_|__opt_)/;

const table = (ns) => JSON.parse(readFileSync(join(REPO_ROOT, 'web', 'core', 'i18n', 'locales', 'en-US', `${ns}.json`), 'utf8'));
const text = { sidebar: table('sidebar'), noteList: table('noteList'), noteTypes: table('noteTypes'), app: table('app'), settings: table('settings') };
const fill = (template, values) => template.replace(/\{\{(\w+)\}\}/g, (_, key) => String(values[key]));
/** An English counted text: the singular form for one, where the table has it. */
const counted = (table, key, count) => fill((count === 1 && table[`${key}_one`]) || table[key], { count });

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// ---- the server, as another client sees it ----

function serverApi(token) {
  const call = async (method, path, body) => {
    const res = await fetch(`${server.origin}/api${path}`, {
      method,
      headers: { Authorization: `Bearer ${token}`, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const raw = await res.text();
    if (!res.ok) throw new Error(`${method} ${path} answered ${res.status}: ${raw}`);
    return raw === '' ? null : JSON.parse(raw);
  };
  return {
    shelves: async () => (await call('GET', '/shelves')).items,
    notebooks: async () => (await call('GET', '/notebooks')).items,
    tags: async () => (await call('GET', '/tags')).items,
    notes: async (query = '') => (await call('GET', `/notes${query}`)).items,
    note: (id) => call('GET', `/notes/${id}`),
    createNote: (body) => call('POST', '/notes', body),
  };
}

/** Polls until `check` returns something other than undefined (or throws its last failure). */
async function eventually(check, what, timeout = 15_000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value !== undefined) return value;
      last = new Error(`${what}: not yet`);
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`${what} did not happen in ${timeout} ms: ${last?.message}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

// ---- the page ----

/**
 * A new user signed in through the local account page, with the notes workspace on screen.
 * Confirmations are answered OK and recorded; script failures are recorded.
 */
async function openWorkspace() {
  const username = `ws_${Date.now().toString(36)}_${Math.floor(Math.random() * 1e6).toString(36)}`;
  const res = await fetch(`${server.origin}/api/auth/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password: PASSWORD, language: 'en-US' }),
  });
  assert.ok(res.ok, `register answered ${res.status}`);
  const api = serverApi((await res.json()).access_token);

  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const problems = [];
  const dialogs = [];
  page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
  page.on('dialog', (dialog) => {
    dialogs.push({ type: dialog.type(), message: dialog.message() });
    void dialog.accept();
  });
  await page.goto(`${server.origin}/`);
  await page.getByTestId('local-account-page').waitFor();
  await page.getByTestId('local-tab-login').click();
  await page.getByTestId('local-username').fill(username);
  await page.getByTestId('local-password').fill(PASSWORD);
  await page.getByTestId('local-submit').click();
  await page.getByTestId('module-note').waitFor({ timeout: 20_000 });
  await page.getByTestId('section-shelves').getByTestId('shelf-item').first().waitFor();
  return { context, page, api, problems, dialogs };
}

const sidebar = (page) => page.getByTestId('library-sidebar');
const noteList = (page) => page.getByTestId('note-list-pane');
const noteRows = (page) => noteList(page).locator('[role="listitem"][data-note-id]');
const noteRow = (page, id) => noteList(page).locator(`[role="listitem"][data-note-id="${id}"]`);
const notebookRow = (page, id) => sidebar(page).getByTestId(`notebook-row-${id}`);
/** The note count a notebook row shows ("" while it is 0 and hidden). */
const countShown = (page, id) => page.evaluate((nb) => document.querySelector(`[data-testid="notebook-row-${nb}"] [data-testid="row-badge"]`)?.textContent ?? '', id);
const showsCount = (page, id, count, timeout = 15_000) =>
  eventually(
    async () => {
      const shown = await countShown(page, id);
      if (shown !== count) throw new Error(`it shows "${shown}"`);
      return true;
    },
    `notebook ${id} showing the count "${count}"`,
    timeout,
  );
const listedNoteIds = (page) => noteRows(page).evaluateAll((rows) => rows.map((row) => row.getAttribute('data-note-id')));

/** The prompt dialog: types `answer` (replacing the default) and presses Enter. */
async function answerPrompt(page, title, answer) {
  const dialog = page.getByRole('dialog', { name: title });
  await dialog.waitFor();
  await dialog.locator('input').fill(answer);
  await dialog.locator('input').press('Enter');
}

async function addShelf(page, name) {
  await page.getByTestId('section-shelves').getByTestId('section-add').click();
  await answerPrompt(page, text.sidebar.createShelf, name);
}

/** Adds a notebook to the shelf row through its hover button; the new row's id (maybe temporary). */
async function addNotebook(page, shelfId, name) {
  const row = sidebar(page).getByTestId(`shelf-row-${shelfId}`);
  const before = await sidebar(page).locator(`[data-testid="shelf-item"][data-shelf-id="${shelfId}"] [data-testid="notebook-item"]`).evaluateAll((items) => items.map((item) => item.getAttribute('data-notebook-id')));
  await row.hover();
  await row.getByTestId('row-add').click();
  await answerPrompt(page, text.sidebar.createNotebook, name);
  return eventually(async () => {
    const ids = await sidebar(page).locator(`[data-testid="shelf-item"][data-shelf-id="${shelfId}"] [data-testid="notebook-item"]`).evaluateAll((items) => items.map((item) => item.getAttribute('data-notebook-id')));
    return ids.find((id) => !before.includes(id));
  }, `notebook "${name}" in the sidebar`);
}

async function openNotebook(page, id) {
  await notebookRow(page, id).click();
  await page.waitForFunction((nb) => document.querySelector(`[data-testid="notebook-row-${nb}"]`)?.getAttribute('aria-current') === 'true', id);
}

async function pickNew(page, entry) {
  await noteList(page).getByRole('button', { name: text.app.new, exact: true }).click();
  await page.getByRole('menuitem', { name: entry, exact: true }).click();
}

/** Creates a note from the "new" menu in the shown notebook; resolves with its id once the server numbered it. */
async function newNote(page, { offline = false } = {}) {
  const before = await listedNoteIds(page);
  await pickNew(page, text.noteTypes.note);
  return eventually(async () => {
    const id = (await listedNoteIds(page)).find((nid) => !before.includes(nid));
    if (id === undefined || (!offline && TEMPORARY_ID.test(id))) return undefined;
    return id;
  }, 'the new note in the list');
}

/** The default shelf and notebook every new account starts with. */
async function starterLibrary(api) {
  const [shelf] = await api.shelves();
  const [notebook] = await api.notebooks();
  return { shelfId: String(shelf.id), notebookId: String(notebook.id) };
}

const toast = (page, kind, message) => page.locator(`[role="${kind === 'error' ? 'alert' : 'status'}"][data-kind="${kind}"]`, { hasText: message });

test('shelf, notebook inside it and tag through the sidebar prompts', async () => {
  const { context, page, api, problems } = await openWorkspace();
  try {
    await addShelf(page, 'Projects');
    const shelf = await eventually(async () => (await api.shelves()).find((s) => s.name === 'Projects'), 'the shelf on the server');
    const shelfId = String(shelf.id);
    await sidebar(page).getByTestId(`shelf-row-${shelfId}`).waitFor();

    const notebookId = await addNotebook(page, shelfId, 'Drafts');
    const notebook = await eventually(async () => (await api.notebooks()).find((nb) => nb.name === 'Drafts'), 'the notebook on the server');
    assert.equal(String(notebook.shelf_id), shelfId);
    assert.equal(notebook.parent_id, null);
    // The sidebar row follows the server's id.
    await eventually(async () => ((await notebookRow(page, String(notebook.id)).count()) === 1 ? true : undefined), 'the row under the server id');
    assert.ok(notebookId === String(notebook.id) || TEMPORARY_ID.test(notebookId));

    await page.getByTestId('section-tags').getByTestId('section-add').click();
    await answerPrompt(page, text.sidebar.createTag, '  urgent  ');
    const tag = await eventually(async () => (await api.tags()).find((t) => t.name === 'urgent'), 'the tag on the server');
    await page.getByTestId('section-tags').locator(`[data-testid="tag-item"][data-tag-id="${tag.id}"]`).waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('notes from the "new" menu; one dragged onto another notebook moves there', async () => {
  const { context, page, api, problems } = await openWorkspace();
  try {
    const { shelfId, notebookId: inbox } = await starterLibrary(api);
    const archive = await addNotebook(page, shelfId, 'Archive');
    const archiveId = String(await eventually(async () => (await api.notebooks()).find((nb) => nb.name === 'Archive')?.id, 'Archive on the server'));
    await eventually(async () => ((await notebookRow(page, archiveId).count()) === 1 ? true : undefined), `Archive row (${archive}) under its server id`);

    await openNotebook(page, inbox);
    const first = await newNote(page);
    const second = await newNote(page);
    assert.deepEqual((await api.notes(`?notebook_id=${inbox}`)).map((n) => n.id).sort(), [first, second].sort());

    await noteRow(page, first).dragTo(notebookRow(page, archiveId));
    await eventually(async () => ((await api.note(first)).notebook_id === archiveId ? true : undefined), 'the dragged note in Archive on the server');
    assert.equal((await api.note(second)).notebook_id, inbox);
    // The list re-fetched: the moved note left the inbox view.
    await noteRow(page, first).waitFor({ state: 'detached' });
    assert.deepEqual(await listedNoteIds(page), [second]);
    await showsCount(page, archiveId, '1');
    await showsCount(page, inbox, '1');

    await openNotebook(page, archiveId);
    await noteRow(page, first).waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('batch move to the trash after confirming, then one restored from the trash', async (t) => {
  const { context, page, api, problems, dialogs } = await openWorkspace();
  try {
    const { notebookId } = await starterLibrary(api);
    await openNotebook(page, notebookId);
    const ids = [await newNote(page), await newNote(page), await newNote(page)];
    const [keep, gone, back] = ids;

    await noteList(page).getByRole('button', { name: text.noteList.selectMode, exact: true }).click();
    await noteRow(page, gone).click();
    await noteRow(page, back).click();
    const bar = noteList(page).getByRole('toolbar');
    assert.equal(await bar.getAttribute('aria-label'), fill(text.noteList.selectedCount, { count: 2 }));
    await bar.getByRole('button', { name: text.noteList.moveToTrash, exact: true }).click();

    await eventually(async () => ((await api.notes('?trash=true')).length === 2 ? true : undefined), 'two notes in the trash on the server');
    assert.deepEqual(dialogs, [{ type: 'confirm', message: fill(text.noteList.confirmBulkTrash, { count: 2 }) }]);
    assert.deepEqual((await api.notes(`?notebook_id=${notebookId}`)).map((n) => n.id), [keep]);
    assert.deepEqual((await api.notes('?trash=true')).map((n) => n.id).sort(), [gone, back].sort());
    await eventually(async () => ((await listedNoteIds(page)).join() === keep ? true : undefined), 'the list without the trashed notes');
    await showsCount(page, notebookId, '1');

    await sidebar(page).getByTestId('view-trash').click();
    await noteRow(page, back).waitFor();
    await noteRow(page, back).hover();
    await noteRow(page, back).getByRole('button', { name: text.noteList.restore, exact: true }).click();
    await eventually(async () => ((await api.notes('?trash=true')).length === 1 ? true : undefined), 'one note left in the trash');
    assert.deepEqual((await api.notes('?trash=true')).map((n) => n.id), [gone]);
    assert.equal((await api.notebooks()).find((nb) => String(nb.id) === notebookId).note_count, 2);
    assert.deepEqual((await api.notes(`?notebook_id=${notebookId}`)).map((n) => n.id).sort(), [keep, back].sort());
    // Restoring shows the notebook the note went back to.
    await page.waitForFunction((nb) => document.querySelector(`[data-testid="notebook-row-${nb}"]`)?.getAttribute('aria-current') === 'true', notebookId);
    await eventually(async () => ((await listedNoteIds(page)).sort().join() === [keep, back].sort().join() ? true : undefined), 'the notebook list with the restored note');
    // Known fault, kept visible: a restore does not fetch the notebooks again, so the sidebar
    // keeps the count from before it (a move to the trash does refresh it).
    await t.test('the sidebar count follows the restore', () => showsCount(page, notebookId, '2', 3000));
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

/** The HTML an import stored, out of the note's content envelope. */
function importedHtml(content) {
  const match = /^<!-- tavrin:html:([A-Za-z0-9+/=]+) -->/.exec(content);
  assert.ok(match, `not an HTML envelope: ${content.slice(0, 80)}`);
  return Buffer.from(match[1], 'base64').toString('utf8');
}

async function importFiles(page, files) {
  const chooser = page.waitForEvent('filechooser');
  await pickNew(page, text.noteTypes.importMd);
  await (await chooser).setFiles(files);
}

test('two Markdown files imported through the file chooser become notes with their Markdown converted', async () => {
  const { context, page, api, problems } = await openWorkspace();
  try {
    const { notebookId } = await starterLibrary(api);
    await openNotebook(page, notebookId);
    await importFiles(page, [
      { name: 'alpha.md', mimeType: 'text/markdown', buffer: Buffer.from('# Alpha plan\n\nSome **bold** words.\n\n- one\n- two\n') },
      { name: 'Beta notes.md', mimeType: 'text/markdown', buffer: Buffer.from('Über *alles* & `code`\n') },
    ]);
    await toast(page, 'success', fill(text.settings.importSuccess, { count: 2 })).waitFor();

    const listed = await eventually(async () => {
      const notes = await api.notes(`?notebook_id=${notebookId}`);
      return notes.length === 2 ? notes : undefined;
    }, 'two imported notes on the server');
    const byTitle = Object.fromEntries(listed.map((n) => [n.title, n.id]));
    assert.deepEqual(Object.keys(byTitle).sort(), ['Beta notes', 'alpha']);
    const alpha = importedHtml((await api.note(byTitle.alpha)).content);
    assert.match(alpha, /<h1[^>]*>Alpha plan<\/h1>/);
    assert.match(alpha, /<strong>bold<\/strong>/);
    assert.match(alpha, /<li>\s*(<p>)?one(<\/p>)?\s*<\/li>/);
    const beta = importedHtml((await api.note(byTitle['Beta notes'])).content);
    assert.match(beta, /Über <em>alles<\/em> &amp; <code>code<\/code>/);
    // The list shows them after its re-fetch.
    for (const id of Object.values(byTitle)) await noteRow(page, id).waitFor();
    await showsCount(page, notebookId, '2');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// Two ways the server goes out of reach: the browser loses the network (the page finds out
// through its probes, shows the banner, and works offline from then on), or the server process
// stops while the page still believes it is there (the calls fail and are kept for later).
const OUTAGES = [
  {
    name: 'the browser offline',
    // Inside the private network namespace the browser reports itself offline from the start, so
    // the page learns of the switch only through its own server probes (every 10 to 15 s).
    down: ({ context }) => context.setOffline(true),
    up: ({ context }) => context.setOffline(false),
    bannerFirst: true,
  },
  { name: 'the server stopped', down: () => server.pause(), up: () => server.resume(), bannerFirst: false },
];

for (const outage of OUTAGES) {
  test(`offline (${outage.name}): a notebook and a note in it reach the server with real ids once it is back`, async () => {
    const { context, page, api, problems } = await openWorkspace();
    let down = false;
    try {
      const { shelfId } = await starterLibrary(api);
      await outage.down({ context });
      down = true;
      if (outage.bannerFirst) await page.getByTestId('offline-banner').waitFor({ timeout: 30_000 });

      const tempNotebook = await addNotebook(page, shelfId, 'Made offline');
      assert.match(tempNotebook, TEMPORARY_ID);
      await openNotebook(page, tempNotebook);
      const tempNote = await newNote(page, { offline: true });
      assert.match(tempNote, TEMPORARY_ID);
      await page.getByTestId('offline-banner').waitFor({ timeout: 30_000 });
      assert.equal(await notebookRow(page, tempNotebook).count(), 1, 'the offline notebook stays listed');

      await outage.up({ context });
      down = false;
      await page.getByTestId('offline-banner').waitFor({ state: 'detached', timeout: 30_000 });
      const notebook = await eventually(async () => (await api.notebooks()).find((nb) => nb.name === 'Made offline'), 'the offline notebook on the server', 20_000);
      const notebookId = String(notebook.id);
      assert.doesNotMatch(notebookId, TEMPORARY_ID);
      assert.equal(String(notebook.shelf_id), shelfId);
      const [note] = await eventually(async () => {
        const notes = await api.notes(`?notebook_id=${notebookId}`);
        return notes.length === 1 ? notes : undefined;
      }, 'the offline note in the new notebook on the server', 20_000);
      assert.doesNotMatch(String(note.id), TEMPORARY_ID);
      assert.equal((await api.note(note.id)).notebook_id, notebookId);
      // Exactly one of each: the replay made no copies.
      assert.equal((await api.notebooks()).filter((nb) => nb.name === 'Made offline').length, 1);
      assert.equal((await api.notes()).length, 1);

      // The page follows the server ids; no temporary id is left on screen, nothing waits.
      await notebookRow(page, notebookId).waitFor();
      await noteRow(page, String(note.id)).waitFor({ timeout: 15_000 });
      const shownIds = await page.evaluate(() => [...document.querySelectorAll('[data-notebook-id], [data-note-id]')].map((el) => el.getAttribute('data-notebook-id') ?? el.getAttribute('data-note-id')));
      assert.deepEqual(shownIds.filter((id) => /^(local_|__opt_)/.test(id)), []);
      await page.getByTestId('pending-sync-retry').waitFor({ state: 'detached' });
      await showsCount(page, notebookId, '1');
      assert.deepEqual(problems, []);
    } finally {
      if (down) await outage.up({ context });
      await context.close();
    }
  });
}

test('bad input: empty and too long names, markup shown as text, a notebook with notes kept, a binary .md not imported', async () => {
  const { context, page, api, problems, dialogs } = await openWorkspace();
  try {
    const { shelfId, notebookId } = await starterLibrary(api);

    // Empty or blank: the prompt ends like a cancel and nothing is made.
    for (const blank of ['', '   ']) {
      await addShelf(page, blank);
      await page.getByTestId('prompt-layer').waitFor({ state: 'detached' });
    }
    // Too long: the prompt names the problem and keeps the text.
    const long = 'n'.repeat(201);
    await page.getByTestId('section-shelves').getByTestId('section-add').click();
    const prompt = page.getByRole('dialog', { name: text.sidebar.createShelf });
    await prompt.locator('input').fill(long);
    await prompt.locator('input').press('Enter');
    await prompt.getByRole('alert').waitFor();
    assert.equal(await prompt.getByRole('alert').textContent(), fill(text.sidebar.nameTooLong, { max: 200 }));
    assert.equal(await prompt.locator('input').inputValue(), long);
    await prompt.locator('input').press('Escape');
    await page.getByTestId('prompt-layer').waitFor({ state: 'detached' });
    assert.equal((await api.shelves()).length, 1);

    // Markup in a name is a name.
    const marked = '<b>x</b>';
    const markedId = await addNotebook(page, shelfId, marked);
    const onServer = await eventually(async () => (await api.notebooks()).find((nb) => nb.name === marked), 'the marked-up notebook on the server');
    const row = notebookRow(page, String(onServer.id));
    await row.waitFor();
    assert.ok(markedId === String(onServer.id) || TEMPORARY_ID.test(markedId));
    assert.equal(await row.getByTestId('row-label').textContent(), marked);
    assert.equal(await row.locator('b').count(), 0);
    await openNotebook(page, String(onServer.id));
    assert.equal(await noteList(page).locator('h2').textContent(), marked);

    // Renaming in place to nothing keeps the name.
    await row.dblclick();
    await row.locator('input').fill('  ');
    await row.locator('input').press('Enter');
    await row.getByTestId('row-label').waitFor();
    assert.equal(await row.getByTestId('row-label').textContent(), marked);
    assert.equal((await api.notebooks()).find((nb) => String(nb.id) === String(onServer.id)).name, marked);

    // A notebook with notes offers no delete; one whose note came from elsewhere after the
    // sidebar loaded does, and the server's refusal is shown with nothing lost.
    await openNotebook(page, notebookId);
    const mine = await newNote(page);
    const starter = notebookRow(page, notebookId);
    await showsCount(page, notebookId, '1');
    await starter.hover();
    // The hover actions are drawn (the add button shows it), the delete among them is not.
    await starter.getByTestId('row-add').waitFor();
    assert.equal(await starter.getByTestId('row-delete').count(), 0);

    await row.hover();
    await row.getByTestId('row-delete').waitFor();
    const elsewhere = await api.createNote({ notebook_id: String(onServer.id), title: 'from another device', content: 'kept' });
    await row.getByTestId('row-delete').click();
    const question = page.getByRole('dialog', { name: fill(text.sidebar.deleteNotebookTitle, { name: marked }) });
    await question.waitFor();
    assert.equal(await question.locator('b').count(), 0);
    await question.getByTestId('confirm-ok').click();
    await toast(page, 'error', text.sidebar.deleteNotebookNotEmpty).waitFor();
    await row.waitFor();
    assert.equal((await api.notebooks()).some((nb) => String(nb.id) === String(onServer.id)), true);
    assert.equal((await api.note(elsewhere.id)).notebook_id, String(onServer.id));
    assert.equal((await api.note(mine)).notebook_id, notebookId);

    // A binary file named like Markdown is named as not text and imports nothing.
    await openNotebook(page, notebookId);
    const before = (await api.notes()).map((n) => n.id).sort();
    await importFiles(page, [{ name: 'x.md', mimeType: 'text/markdown', buffer: Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0xff, 0xfe, 0x00, 0x01]) }]);
    await toast(page, 'info', `${counted(text.settings, 'importSuccess', 0)}${counted(text.settings, 'importSkipped', 1)}`).waitFor();
    await toast(page, 'error', fill(text.noteList.importNotText, { names: 'x.md' })).waitFor();
    assert.deepEqual((await api.notes()).map((n) => n.id).sort(), before);
    assert.deepEqual(dialogs, []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
