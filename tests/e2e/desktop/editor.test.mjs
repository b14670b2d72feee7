// The note editor in the real desktop window on a real X display (Xvfb), signed in against the
// shell's own server: Ctrl+N (native accelerator) makes a note, a title and text typed with real
// key events reach the server by autosave and are there after a reload, the X window title
// follows the note's title, and leaving a note for another one saves it at once.
// Keys go through xdotool into the focused window; clicks through the page's input pipeline
// (there is no window manager to place the window). Runs only inside a private network namespace
// (scripts/netns-run.sh); needs the web and the server built and the shell rebuilt so that it
// embeds the current web.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { byId, clickFound as clickOnPage, serverNoteOfPage, shown } from '../lib/dom.mjs';
import { storedParagraphs, waitFor } from '../lib/notes-app.mjs';
import { REPO_ROOT, assertInPrivateNetns, launchSignedIn } from '../lib/shell.mjs';
import { windowKeys } from '../lib/x11.mjs';

const table = (ns) => JSON.parse(readFileSync(join(REPO_ROOT, 'web', 'core', 'i18n', 'locales', 'en-US', `${ns}.json`), 'utf8'));
const appTexts = table('app');
const noteTypes = table('noteTypes');

/** The editor waits this long after the last key before it saves. */
const AUTOSAVE_DELAY_MS = 5000;
const EDITOR = '#tavrin-editor-content .ProseMirror';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let xvfb;
let shell;
let page;
let windowId;
let apiBase;

let xdotool;
/** Real key strokes into the focused window. */
const { pressKeys, typeKeys } = windowKeys(() => ({ xdotool, windowId, page }));

const clickFound = (expression, what) => clickOnPage(page, expression, what);
const clickElement = (selector) => clickFound(`document.querySelector(${JSON.stringify(selector)})`, selector);
const serverNote = (id) => serverNoteOfPage(page, id);

// A new note shows at once under a temporary id; the server's id replaces it once it answers.
const currentNoteId = () => page.evaluate(`document.querySelector('[data-note-id][aria-current="true"]')?.dataset.noteId ?? null`);
const noteIds = () => page.evaluate(`[...document.querySelectorAll('[role="listitem"][data-note-id]')].map((row) => row.dataset.noteId)`);
/** The editor's top-level blocks as text, once it shows the given note. */
const editorBlocks = () =>
  page.evaluate(`(() => {
    const root = document.querySelector(${JSON.stringify(EDITOR)});
    if (!root) return null;
    const copy = root.cloneNode(true);
    for (const caret of copy.querySelectorAll('.tavrin-collab-caret')) caret.remove();
    return [...copy.children].map((block) => block.textContent);
  })()`);
const editorReady = (id, timeoutMs = 20_000) => page.waitFor(`window.__tavrinSnapshotContent?.(${JSON.stringify(id)})?.status === 'ok'`, timeoutMs);
const windowName = () => xdotool('getwindowname', windowId);

async function waitForWindowName(want, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  let name = '';
  while (Date.now() < deadline && (name = windowName()) !== want) await sleep(100);
  assert.equal(name, want);
}

/** Opens a note from the list and waits until the editor shows it. */
async function openFromList(id) {
  await clickElement(`[role="listitem"][data-note-id="${id}"]`);
  await page.waitFor(`document.querySelector('[data-note-id="${id}"][aria-current="true"]') !== null`, 10_000);
  await editorReady(id);
}

/** Reloads the page and makes sure the note is open again (the list may or may not reopen it). */
async function reloadOn(id) {
  await page.reload();
  await shown(page, 'main-frame', 30_000);
  await page.waitFor(`!!document.querySelector('[data-note-id="${id}"]')`, 20_000);
  if ((await currentNoteId()) !== id) await openFromList(id);
  await editorReady(id);
}

/** Puts the caret at the end of the note and types there. */
async function typeAtEnd(text, { newParagraph = false } = {}) {
  await clickElement(EDITOR);
  await page.waitFor(`document.activeElement === document.querySelector(${JSON.stringify(EDITOR)})`, 5000);
  await pressKeys('ctrl+End');
  if (newParagraph) await pressKeys('Return');
  await typeKeys(text);
}

before(async () => {
  assertInPrivateNetns();
  // The new account's notebook is where Ctrl+N puts its note.
  ({ xvfb, xdotool, shell, page, windowId, apiBase } = await launchSignedIn({ username: `editor_${Date.now().toString(36)}`, password: 'Editor-pass-1' }));
  assert.match(apiBase, /^http:\/\/127\.0\.0\.1:\d+$/);
});

after(async () => {
  await page?.close();
  const result = await shell?.stop();
  await xvfb?.stop();
  assert.deepEqual(result?.leftovers ?? [], []);
});

describe('desktop note editor', () => {
  let first;
  let second;
  const title = 'Desk plan 7';
  // The second line ends in text committed the way an input method commits it.
  const committed = '中文输入';
  const lines = ['Typed in the desktop window', `second line, 42 words ${committed}`];

  test('Ctrl+N (native accelerator) makes a note in the notebook and opens it in the editor', async () => {
    const before = await noteIds();
    await pressKeys('ctrl+n');
    first = await page.waitFor(
      `(() => { const id = document.querySelector('[data-note-id][aria-current="true"]')?.dataset.noteId; return id && !id.startsWith('__opt_') && !${JSON.stringify(before)}.includes(id) ? id : null; })()`,
      15_000,
    );
    await editorReady(first);
    const after = await noteIds();
    assert.equal(after.length, before.length + 1, JSON.stringify({ before, after }));
    assert.ok(after.includes(first));
    const stored = await serverNote(first);
    assert.equal(String(stored.id), first);
    assert.equal(stored.title, '');
    assert.deepEqual(storedParagraphs(stored.content), []);
  });

  test('a typed title reaches the X window title and the server', async () => {
    await clickElement('[data-testid="note-title"]');
    await page.waitFor(`document.activeElement === ${byId('note-title')}`, 5000);
    await typeKeys(title);
    // X delivers the keys after xdotool returns; the page takes them a moment later.
    await page.waitFor(`${byId('note-title')}.value === ${JSON.stringify(title)}`, 5000);
    await waitForWindowName(`${title} \u2014 Tavrin`);
    await waitFor(async () => (await serverNote(first)).title === title, { timeout: 10_000, message: 'the title on the server' });
    // The list row shows it too.
    await page.waitFor(`document.querySelector('[data-note-id="${first}"]')?.textContent.includes(${JSON.stringify(title)})`, 10_000);
  });

  test('typed text is autosaved after the pause, not before, and is there after a reload', async () => {
    const startRev = (await serverNote(first)).rev;
    await typeAtEnd(lines[0]);
    await pressKeys('Return');
    await typeKeys(lines[1].slice(0, -committed.length));
    await page.send('Input.insertText', { text: committed });
    const typedAt = Date.now();
    await waitFor(async () => JSON.stringify(await editorBlocks()) === JSON.stringify(lines), { timeout: 5000, message: 'the typed text in the editor' });

    await sleep(AUTOSAVE_DELAY_MS - 1500);
    assert.deepEqual(storedParagraphs((await serverNote(first)).content), [], 'saved before the autosave pause ended');
    const saved = await waitFor(
      async () => {
        const note = await serverNote(first);
        return JSON.stringify(storedParagraphs(note.content)) === JSON.stringify(lines) ? note : null;
      },
      { timeout: 15_000, interval: 200, message: 'the typed text on the server' },
    );
    const savedAfter = Date.now() - typedAt;
    assert.ok(savedAfter >= AUTOSAVE_DELAY_MS - 1500 && savedAfter < AUTOSAVE_DELAY_MS + 10_000, `saved ${savedAfter} ms after the last key`);
    assert.ok(saved.rev > startRev, `rev ${saved.rev} after ${startRev}`);
    assert.equal(saved.title, title);

    await reloadOn(first);
    await page.waitFor(`document.querySelector(${JSON.stringify(EDITOR)})?.textContent.length > 0`, 10_000);
    assert.deepEqual(await editorBlocks(), lines);
    assert.equal(await page.evaluate(`${byId('note-title')}.value`), title);
    await waitForWindowName(`${title} \u2014 Tavrin`);
    // Only looking at the note saves nothing.
    await sleep(AUTOSAVE_DELAY_MS + 1000);
    assert.equal((await serverNote(first)).rev, saved.rev);
  });

  test('the list\'s new menu makes a second note; the window title follows the open note', async () => {
    const before = await noteIds();
    await clickElement(`button[aria-label=${JSON.stringify(appTexts.new)}]`);
    await page.waitFor(`[...document.querySelectorAll('[role="menuitem"]')].some((item) => item.textContent.trim() === ${JSON.stringify(noteTypes.note)})`, 5000);
    await clickFound(
      `[...document.querySelectorAll('[role="menuitem"]')].find((item) => item.textContent.trim() === ${JSON.stringify(noteTypes.note)})`,
      `the menu item ${noteTypes.note}`,
    );
    second = await page.waitFor(
      `(() => { const id = document.querySelector('[data-note-id][aria-current="true"]')?.dataset.noteId; return id && !id.startsWith('__opt_') && !${JSON.stringify(before)}.includes(id) ? id : null; })()`,
      15_000,
    );
    assert.notEqual(second, first);
    await editorReady(second);
    assert.deepEqual(await editorBlocks(), ['']);
    // The untitled note no longer carries the first note's title.
    const name = windowName();
    assert.notEqual(name, `${title} \u2014 Tavrin`);
    // The list names its new notes; the typed title replaces that name.
    await clickElement('[data-testid="note-title"]');
    await pressKeys('ctrl+a');
    await typeKeys('Second');
    await waitForWindowName('Second \u2014 Tavrin');
    await openFromList(first);
    await waitForWindowName(`${title} \u2014 Tavrin`);
  });

  test('leaving a note for another one saves it at once, long before the autosave pause', async () => {
    const startRev = (await serverNote(first)).rev;
    const added = 'added just before leaving';
    await typeAtEnd(added, { newParagraph: true });
    const typedAt = Date.now();
    const want = [...lines, added];
    await waitFor(async () => JSON.stringify(await editorBlocks()) === JSON.stringify(want), { timeout: 3000, message: 'the typed text in the editor' });
    await openFromList(second);
    // The autosave of the note left behind would come only after the pause: the copy must be there sooner.
    await waitFor(async () => JSON.stringify(storedParagraphs((await serverNote(first)).content)) === JSON.stringify(want), {
      timeout: Math.max(0, typedAt + AUTOSAVE_DELAY_MS - 500 - Date.now()),
      interval: 100,
      message: 'the edit saved on leaving',
    });
    assert.ok(Date.now() - typedAt < AUTOSAVE_DELAY_MS, `saved ${Date.now() - typedAt} ms after the last key`);
    assert.equal((await serverNote(first)).rev, startRev + 1);

    // Back on the first note, it shows what was saved.
    await openFromList(first);
    assert.deepEqual(await editorBlocks(), want);
  });

  test('a reload right after typing, before the autosave, loses nothing', async () => {
    assert.equal(await currentNoteId(), first);
    const startRev = (await serverNote(first)).rev;
    const added = 'typed just before a reload';
    const want = [...lines, 'added just before leaving', added];
    await typeAtEnd(added, { newParagraph: true });
    await waitFor(async () => JSON.stringify(await editorBlocks()) === JSON.stringify(want), { timeout: 3000, message: 'the typed text in the editor' });
    await reloadOn(first);
    await waitFor(async () => JSON.stringify(await editorBlocks()) === JSON.stringify(want), { timeout: 10_000, message: 'the text after the reload' });
    const saved = await waitFor(
      async () => {
        const note = await serverNote(first);
        return JSON.stringify(storedParagraphs(note.content)) === JSON.stringify(want) ? note : null;
      },
      { timeout: 20_000, interval: 200, message: 'the text on the server after the reload' },
    );
    assert.ok(saved.rev > startRev);
    assert.equal(saved.title, title);
  });
});
