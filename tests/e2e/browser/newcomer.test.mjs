// What a newcomer meets in the first minutes, in the product build in headless Debian Chromium
// against the stand-in server, with real keys: an accidental Select-all + Backspace is undone by
// Ctrl+Z (and stays undone after saving and reloading); a title longer than the server keeps
// shows an error instead of "saved" and survives a reload; every page the rail and the window
// menu lead to has a way back.
// Needs `npm --prefix web run build` and `npm --prefix resources/server run build` beforehand.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  createAccount,
  createNote,
  editorBlocks,
  envelope,
  flushSave,
  openApp,
  openNote,
  reopen,
  serverNote,
  startServerAndBrowser,
  storedParagraphs,
  waitFor,
} from '../lib/notes-app.mjs';

const EDITOR = '#tavrin-editor-content .ProseMirror';

let server;
let browser;
let stop;

before(async () => {
  ({ server, browser, stop } = await startServerAndBrowser());
});

after(() => stop?.());

test('Select-all + Backspace in the editor is undone by Ctrl+Z, and redone by Ctrl+Shift+Z', async () => {
  const account = await createAccount(server.origin, 'undo');
  const note = await createNote(server.origin, account, { title: 'undo', content: envelope(['first line', 'second line']) });
  const { context, page, problems } = await openApp(browser, server.origin, account);
  try {
    await openNote(page, note.id);
    await page.locator(EDITOR).click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' typed');
    // Typing and the accident are two steps of the history.
    await page.waitForTimeout(700);
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    assert.deepEqual(await editorBlocks(page), ['']);
    await page.keyboard.press('Control+Z');
    assert.deepEqual(await editorBlocks(page), ['first line', 'second line typed']);
    await page.keyboard.press('Control+Shift+Z');
    assert.deepEqual(await editorBlocks(page), ['']);
    await page.keyboard.press('Control+Y');
    assert.deepEqual(await editorBlocks(page), ['']);
    await page.keyboard.press('Control+Z');
    assert.deepEqual(await editorBlocks(page), ['first line', 'second line typed']);
    // Undoing further takes back the typing, never the note as it was loaded.
    for (let i = 0; i < 3; i += 1) await page.keyboard.press('Control+Z');
    assert.deepEqual(await editorBlocks(page), ['first line', 'second line']);
    await page.keyboard.press('Control+Shift+Z');
    assert.deepEqual(await editorBlocks(page), ['first line', 'second line typed']);

    const status = await flushSave(page);
    assert.equal(status?.state, 'saved');
    assert.deepEqual(storedParagraphs((await serverNote(server.origin, account, note.id)).content), ['first line', 'second line typed']);
    await reopen(page, note.id);
    assert.deepEqual(await editorBlocks(page), ['first line', 'second line typed']);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a title longer than the server keeps shows the error with its reason, is never shown as saved, and survives a reload', async () => {
  const account = await createAccount(server.origin, 'title');
  const note = await createNote(server.origin, account, { title: 'short', content: envelope(['body']) });
  const { context, page, problems } = await openApp(browser, server.origin, account);
  const titlePatches = [];
  page.on('request', (request) => {
    if (request.method() === 'PATCH' && request.url().includes(`/api/notes/${note.id}`) && (request.postData() ?? '').includes('"title"')) titlePatches.push(request.postData());
  });
  try {
    await openNote(page, note.id);
    const prefix = "A newcomer's very long title ";
    const long = `${prefix}${'x'.repeat(2079 - prefix.length)}`;
    assert.equal(long.length, 2079);
    const title = page.getByTestId('note-title');
    await title.click();
    await page.keyboard.press('Control+A');
    await page.keyboard.insertText(long);
    await page.keyboard.press('Enter');
    const problem = page.getByTestId('note-title-problem');
    await problem.waitFor({ timeout: 5000 });
    assert.match(await problem.textContent(), /at most 1000 characters, this one has 2079/);
    await waitFor(async () => (await page.getByTestId('save-status').getAttribute('data-state')) === 'error', { message: 'the error save status' });
    const states = await page.evaluate(() => window.__saveStates.map((s) => s.state));
    assert.equal(states.at(-1), 'error');
    assert.ok(!states.includes('saved'), `statuses ${states.join(', ')}`);
    // Nothing was sent that the server would refuse, and the server still has the old title.
    await page.waitForTimeout(1000);
    assert.deepEqual(titlePatches, []);
    assert.equal((await serverNote(server.origin, account, note.id)).title, 'short');

    await reopen(page, note.id);
    assert.equal(await page.getByTestId('note-title').inputValue(), long);
    assert.match(await page.getByTestId('note-title-problem').textContent(), /this one has 2079/);
    // The body loaded and saved fine, but the mark does not say "saved" while the title is not.
    await page.waitForTimeout(2000);
    assert.equal(await page.getByTestId('save-status').getAttribute('data-state'), 'error');
    // Nor after a visit to another page and back.
    await page.getByTestId('rail-settings').click();
    // Escape is the page's once it is shown.
    await page.getByTestId('settings-page').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('note-title-problem').waitFor();
    await waitFor(async () => (await page.getByTestId('save-status').getAttribute('data-state')) === 'error', { message: 'the error status after coming back' });
    await page.waitForTimeout(2000);
    assert.equal(await page.getByTestId('save-status').getAttribute('data-state'), 'error');

    // Shortened, it is saved and the error goes.
    await page.getByTestId('note-title').click();
    await page.keyboard.press('Control+A');
    await page.keyboard.insertText('A shorter title');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await serverNote(server.origin, account, note.id)).title === 'A shorter title', { message: 'the shortened title on the server' });
    assert.equal(await page.getByTestId('note-title-problem').count(), 0);
    await reopen(page, note.id);
    assert.equal(await page.getByTestId('note-title').inputValue(), 'A shorter title');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('every page the rail and the window menu lead to has a way back to the notes', async () => {
  const account = await createAccount(server.origin, 'ways');
  await createNote(server.origin, account, { title: 'a note', content: envelope(['body']) });
  const { context, page, problems } = await openApp(browser, server.origin, account);
  const frame = page.getByTestId('main-frame');
  const atNotes = async () => {
    await waitFor(async () => (await frame.getAttribute('data-frame')) === 'desktop' && (await frame.getAttribute('data-module')) === 'note', { message: 'the notes frame' });
  };
  const menu = (id) => page.evaluate((item) => window.dispatchEvent(new CustomEvent('tavrin:menu', { detail: item })), id);
  try {
    await page.getByTestId('module-rail').waitFor();
    await atNotes();
    const roads = [
      ['the settings gear, then Escape', () => page.getByTestId('rail-settings').click(), 'settings', () => page.keyboard.press('Escape')],
      ['the account icon, then the Back button', () => page.getByTestId('rail-account').click(), 'settings', () => page.getByTestId('settings-back').click()],
      ['View ▸ Calendar, then the rail’s notes button', () => menu('goto_calendar'), 'calendar', () => page.getByTestId('rail-note').click()],
      ['Help ▸ About, then View ▸ Notes', () => menu('about'), 'settings', () => menu('goto_note')],
      ['View ▸ Settings, then Ctrl+Shift+1', () => menu('open_settings'), 'settings', () => page.keyboard.press('Control+Shift+Digit1')],
      ['Ctrl+, then the window menu’s New Note', () => page.keyboard.press('Control+Comma'), 'settings', () => menu('new_note')],
    ];
    for (const [road, go, name, back] of roads) {
      await go();
      const placeholder = page.getByTestId(name === 'settings' ? 'settings-page' : `page-unavailable-${name}`);
      await placeholder.waitFor({ timeout: 5000 }).catch((error) => {
        throw new Error(`${road}: ${error.message}`);
      });
      assert.equal(await page.getByTestId('module-rail').count(), 1, `${road}: the rail is there`);
      await back();
      await atNotes().catch((error) => {
        throw new Error(`${road}: ${error.message}`);
      });
    }
    // The last road made a note: its title has the caret, so typing names it.
    await waitFor(async () => page.evaluate(() => document.activeElement?.getAttribute('data-testid') === 'note-title'), { message: 'the caret in the new title' });
    await page.keyboard.type('Named at once');
    assert.equal(await page.getByTestId('note-title').inputValue(), 'Named at once');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
