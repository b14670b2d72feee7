// A newcomer's first minutes in the real desktop window on a real X display (Xvfb), with a fresh
// profile: the start pages drawn in the page's own fonts (inputs and buttons included, emoji in
// colour), a local account made with real clicks and keys, a first note from Ctrl+N named by
// typing at once, an accidental Select-all + Backspace undone with Ctrl+Z, right-clicks that
// offer no browser navigation, a title too long for the server that is said so and kept
// across a restart, and a way back to the note from every rail button and menu destination.
// Clicks and keys are X events (xdotool) at the window's screen position; the page is asked only
// where things are and what they show. Runs only inside a private network namespace
// (scripts/netns-run.sh); needs the web and the server built and the shell rebuilt so that it
// embeds the current web.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startSessionBus, waitForMenuBar } from '../lib/atspi.mjs';
import { byId, serverNoteOfPage, shown } from '../lib/dom.mjs';
import { storedParagraphs, waitFor } from '../lib/notes-app.mjs';
import { REPO_ROOT, assertInPrivateNetns, launchShell, makeProfileDirs } from '../lib/shell.mjs';
import { findMainWindow, offerClipboard as offerOnDisplay, screenshotScreen as screenshotDisplay, visibleWindows as windowsOf, windowKeys, xdotoolOn } from '../lib/x11.mjs';
import { startXvfb } from '../lib/xvfb.mjs';

const ARTIFACTS = process.env.TAVRIN_E2E_ARTIFACTS || join(REPO_ROOT, 'tests', 'e2e', 'artifacts');
const EDITOR = '#tavrin-editor-content .ProseMirror';
const table = (ns) => JSON.parse(readFileSync(join(REPO_ROOT, 'web', 'core', 'i18n', 'locales', 'en-US', `${ns}.json`), 'utf8'));
const auth = table('auth');
const editorTexts = table('editor');

let xvfb;
let bus;
let dirs;
let shell;
let page;
let windowId;
let xdotool;

const { focusMain, pressKeys, typeKeys } = windowKeys(() => ({ xdotool, windowId, page }));

/**
 * A real X click on the element the page expression finds. The page sits below the native menu
 * bar: its screen position is the window's plus the part of the window above the page.
 */
async function xClick(expression, what, { button = 1 } = {}) {
  const at = await page.evaluate(`(() => {
    const el = ${expression};
    if (!el) return null;
    el.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    return {
      x: Math.round(window.screenX + r.x + Math.min(r.width / 2, 40)),
      y: Math.round(window.screenY + (window.outerHeight - window.innerHeight) + r.y + r.height / 2),
    };
  })()`);
  assert.ok(at, `nothing to click: ${what}`);
  await focusMain();
  xdotool('mousemove', '--sync', String(at.x), String(at.y));
  xdotool('click', String(button));
}

const xClickId = (id) => xClick(byId(id), id);

// --- fonts, as the engine used them ---------------------------------------------------------

const attribute = (node, name) => {
  const list = node.attributes ?? [];
  for (let i = 0; i < list.length; i += 2) if (list[i] === name) return list[i + 1];
  return undefined;
};

function findNode(node, predicate) {
  if (predicate(node)) return node;
  for (const child of [...(node.children ?? []), ...(node.shadowRoots ?? [])]) {
    const found = findNode(child, predicate);
    if (found) return found;
  }
  return null;
}

/**
 * The font families the engine drew the text of a node and everything below it with, shadow
 * trees included (an input's text lives in its own). Answers null when no node matches.
 */
async function usedFonts(predicate) {
  const { root } = await page.send('DOM.getDocument', { depth: -1, pierce: true });
  const node = findNode(root, predicate);
  if (!node) return null;
  const families = new Set();
  const walk = async (n) => {
    if (n.nodeType === 1) {
      const { fonts } = await page.send('CSS.getPlatformFontsForNode', { nodeId: n.nodeId });
      for (const font of fonts) families.add(font.familyName);
    }
    for (const child of [...(n.children ?? []), ...(n.shadowRoots ?? [])]) await walk(child);
  };
  await walk(node);
  return [...families].sort();
}

const byTestId = (id) => (node) => attribute(node, 'data-testid') === id;
const SERIF = /serif|times|georgia|song|ming/i;
const isSerif = (family) => SERIF.test(family) && !/sans/i.test(family);


// --- native pop-up menus ----------------------------------------------------------------------

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const center = ({ x, y, width, height }) => [String(Math.round(x + width / 2)), String(Math.round(y + height / 2))];

/** The whole X screen as a PNG file (native pop-up menus included). */
const screenshotScreen = (name) => screenshotDisplay(xvfb.display, join(ARTIFACTS, name));

/** Visible X windows of the shell (the main window and any pop-up menu). */
const visibleWindows = () => windowsOf(xdotool, shell.pid);

const serverNote = (id) => serverNoteOfPage(page, id);

/** Offers a text on the X clipboard (as copying it elsewhere would) until the returned stop is called. */
const offerClipboard = (text) => offerOnDisplay(xvfb.display, text);

/** Starts the shell on the test's display with the test's profile (kept across restarts). */
async function startShell() {
  shell = await launchShell({
    display: xvfb.display,
    dirs,
    // The accessibility bus lets the test find the native menu's items on screen.
    env: { LANGUAGE: 'en_US', LANG: 'en_US.UTF-8', ...bus.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON: '1' },
  });
  page = await shell.connectPage();
  windowId = await findMainWindow(xdotool, shell.pid);
  await page.send('DOM.enable');
  await page.send('CSS.enable');
}

async function stopShell() {
  await page?.close();
  const result = await shell?.stop();
  shell = null;
  assert.deepEqual(result?.leftovers ?? [], []);
}

before(async () => {
  assertInPrivateNetns();
  mkdirSync(ARTIFACTS, { recursive: true });
  xvfb = await startXvfb();
  xdotool = xdotoolOn(xvfb.display, { timeoutMs: 30_000 });
  bus = await startSessionBus();
  dirs = makeProfileDirs('tavrin-newcomer-');
  await startShell();
  await shown(page, 'start-page', 40_000);
  await page.waitFor('window.__TAVRIN_API_BASE__', 30_000);
  await page.evaluate(`localStorage.setItem('tavrin_lang', 'en-US'), true`);
  await page.reload();
  await shown(page, 'start-page', 40_000);
});

after(async () => {
  try {
    await stopShell();
  } finally {
    await bus?.stop();
    await xvfb?.stop();
    if (dirs) rmSync(dirs.root, { recursive: true, force: true });
  }
});

describe('a newcomer in the desktop window', () => {
  const username = `newcomer_${Date.now().toString(36)}`;
  const password = 'Newcomer-pass-1';
  let noteId;
  const title = 'Shopping list';
  const body = 'Groceries: apples, oat milk, 2 lemons';

  test('the start pages draw inputs, buttons and icons in the page\'s fonts, not a serif fallback', async () => {
    await xClickId('start-mode-local');
    await shown(page, 'cloud-account-page');
    await xClickId('cloud-skip');
    await shown(page, 'local-account-page');
    await xClickId('local-tab-create');
    await page.waitFor(`${byId('local-submit')}?.textContent.length > 0`, 5000);
    await xClickId('local-username');
    await page.waitFor(`document.activeElement === ${byId('local-username')}`, 5000);
    await typeKeys(username);
    await page.waitFor(`${byId('local-username')}.value === ${JSON.stringify(username)}`, 5000);
    const subtitle = auth.localAccountSubtitle;

    // The page's text face: what the page's subtitle line (plain text, regular weight) is drawn with.
    const text = await usedFonts((n) => n.nodeName === 'DIV' && n.children?.length === 1 && n.children[0].nodeValue === subtitle);
    const input = await usedFonts(byTestId('local-username'));
    const submit = await usedFonts(byTestId('local-submit'));
    assert.ok(text?.length > 0 && input?.length > 0 && submit?.length > 0, JSON.stringify({ text, input, submit }));
    for (const family of [...text, ...input, ...submit]) assert.ok(!isSerif(family), `serif face ${family} in ${JSON.stringify({ text, input, submit })}`);
    // The input and the button use the page's face (the button in a heavier weight of it).
    assert.deepEqual(input, text);
    const face = text[0];
    assert.ok(submit.every((family) => family.startsWith(face)), `button in ${submit}, text in ${face}`);
    // The first face the page names is there on Linux too.
    assert.equal(face, 'Inter');

    // The feature list's icons are emoji, drawn by a colour emoji face rather than as empty boxes.
    const emoji = await usedFonts((n) => n.nodeName === 'SPAN' && n.children?.length === 1 && n.children[0].nodeValue === '📝');
    assert.deepEqual(emoji, ['Noto Color Emoji']);
    await page.screenshot(join(ARTIFACTS, 'desktop-newcomer-fonts.png'));
  });

  test('a local account made with real clicks and keys', async () => {
    await xClickId('local-password');
    await page.waitFor(`document.activeElement === ${byId('local-password')}`, 5000);
    await typeKeys(password);
    await page.waitFor(`${byId('local-password')}.value.length === ${password.length}`, 5000);
    await xClickId('local-submit');
    await shown(page, 'main-frame', 30_000);
    await page.waitFor(`${byId('signed-in-user')}?.textContent === ${JSON.stringify(username)}`, 20_000);
    await shown(page, 'notebook-item', 20_000);
    await shown(page, 'module-note');
  });

  test('Ctrl+N makes a note with the caret in its title: what is typed at once names it', async () => {
    const before = await page.evaluate(`[...document.querySelectorAll('[role="listitem"][data-note-id]')].map((row) => row.dataset.noteId)`);
    // A notebook row has the focus, as after a click in the sidebar; the keys come straight after Ctrl+N.
    await xClickId('notebook-item');
    await pressKeys('ctrl+n');
    // A quick typist's first key, well before the note is made and its title shown.
    await sleep(120);
    xdotool('type', '--delay', '20', title);
    noteId = await page.waitFor(
      `(() => { const id = document.querySelector('[data-note-id][aria-current="true"]')?.dataset.noteId; return id && !id.startsWith('__opt_') && !${JSON.stringify(before)}.includes(id) ? id : null; })()`,
      15_000,
    );
    await page.waitFor(`window.__tavrinSnapshotContent?.(${JSON.stringify(noteId)})?.status === 'ok'`, 20_000);
    await page.waitFor(`${byId('note-title')}?.value === ${JSON.stringify(title)}`, 10_000);
    await waitFor(async () => (await serverNote(noteId)).title === title, { timeout: 10_000, message: 'the title on the server' });
    // Then the note's text, in the editor.
    await xClick(`document.querySelector(${JSON.stringify(EDITOR)})`, 'the editor');
    await page.waitFor(`document.activeElement === document.querySelector(${JSON.stringify(EDITOR)})`, 5000);
    await typeKeys(body);
    await page.waitFor(`document.querySelector(${JSON.stringify(EDITOR)}).textContent === ${JSON.stringify(body)}`, 5000);
  });

  // Straight after the typing, as a slip of the hand happens: the deletion is an undo step of its own.
  test('Select-all and Backspace by accident, then Ctrl+Z: the text is back, and saved', async () => {
    await pressKeys('ctrl+a');
    await pressKeys('BackSpace');
    await page.waitFor(`document.querySelector(${JSON.stringify(EDITOR)}).textContent === ''`, 5000);
    await pressKeys('ctrl+z');
    await page.waitFor(`document.querySelector(${JSON.stringify(EDITOR)}).textContent === ${JSON.stringify(body)}`, 5000);
    await page.screenshot(join(ARTIFACTS, 'desktop-newcomer-undo.png'));
    // What is kept is the restored text, not the empty note.
    await waitFor(
      async () => JSON.stringify(storedParagraphs((await serverNote(noteId)).content)) === JSON.stringify([body]),
      { timeout: 20_000, interval: 200, message: 'the restored text on the server' },
    );
  });

  // What the menu lists is seen on the screenshot: the pop-up is left out of the accessibility
  // tree (Qt lists no pop-up among an application's windows), so the test checks what it does.
  test('right-click offers no navigation: nothing on a plain area, an editing menu in the note', async () => {
    const hash = await page.evaluate('location.hash');
    const windowsBefore = visibleWindows();
    const newWindows = () => visibleWindows().filter((id) => !windowsBefore.includes(id));

    // The empty lower part of the sidebar: no menu at all.
    const plain = await page.evaluate(`(() => {
      const x = 150, y = window.innerHeight - 120;
      const el = document.elementFromPoint(x, y);
      return el && !el.closest('input, textarea, [contenteditable="true"], a, button') ? { x, y } : null;
    })()`);
    assert.ok(plain, 'a plain spot in the sidebar');
    await xClick(`({ getBoundingClientRect: () => ({ x: ${plain.x}, y: ${plain.y}, width: 0, height: 0 }), scrollIntoView() {} })`, 'the sidebar', { button: 3 });
    await sleep(1000);
    const plainShot = screenshotScreen('desktop-newcomer-right-click-plain.png');
    assert.deepEqual(newWindows(), [], `a menu opened on a plain area (see ${plainShot})`);

    // The note's text, selected: a menu opens (its entries: Undo, Redo, Cut, Copy, Paste, Select all).
    await xClick(`document.querySelector(${JSON.stringify(EDITOR)})`, 'the editor');
    await pressKeys('ctrl+a');
    await xClick(`document.querySelector(${JSON.stringify(EDITOR)}).firstElementChild`, 'the note text', { button: 3 });
    const deadline = Date.now() + 5000;
    while (newWindows().length === 0 && Date.now() < deadline) await sleep(200);
    const menuShot = screenshotScreen('desktop-newcomer-right-click-note.png');
    assert.equal(newWindows().length, 1, `no menu on the note's text (see ${menuShot})`);
    // Escape closes it; the page stayed where it was, with its text.
    xdotool('key', 'Escape');
    const closed = Date.now() + 5000;
    while (newWindows().length > 0 && Date.now() < closed) await sleep(100);
    assert.deepEqual(newWindows(), []);
    assert.equal(await page.evaluate('location.hash'), hash);
    assert.equal(await page.evaluate(`document.querySelector(${JSON.stringify(EDITOR)}).textContent`), body);
  });

  test('a title too long for the server says so, is never shown as saved, and is there after a restart', async () => {
    // 2,079 characters, pasted into the title over what it held.
    const longTitle = 'A very long title, pasted by mistake. '.repeat(60).slice(0, 2079);
    assert.equal(longTitle.length, 2079);
    const stopOffer = await offerClipboard(longTitle);
    try {
      await xClickId('note-title');
      await page.waitFor(`document.activeElement === ${byId('note-title')}`, 5000);
      await pressKeys('ctrl+a');
      await pressKeys('ctrl+v');
      await page.waitFor(`${byId('note-title')}.value.length === ${longTitle.length}`, 5000);
    } finally {
      stopOffer();
    }
    const problem = editorTexts.titleTooLong.replace('{{max}}', '1000').replace('{{count}}', String(longTitle.length));
    await page.waitFor(`${byId('note-title-problem')}?.textContent === ${JSON.stringify(problem)}`, 5000);
    // Enter says so again rather than nothing; the save mark shows the error, never "saved".
    await pressKeys('Return');
    await page.waitFor(`${byId('save-status')}?.dataset.state === 'error'`, 5000);
    await page.screenshot(join(ARTIFACTS, 'desktop-newcomer-title-too-long.png'));
    // Still not taken for saved a while later.
    await sleep(2000);
    assert.equal(await page.evaluate(`${byId('save-status')}.dataset.state`), 'error');
    assert.equal((await serverNote(noteId)).title, title);

    // A restart: the typed title is still there, and still said to be unsaved.
    await stopShell();
    await startShell();
    await shown(page, 'main-frame', 40_000);
    await page.waitFor(`!!document.querySelector('[role="listitem"][data-note-id="${noteId}"]')`, 20_000);
    if (!(await page.evaluate(`!!document.querySelector('[data-note-id="${noteId}"][aria-current="true"]')`))) {
      await xClick(`document.querySelector('[role="listitem"][data-note-id="${noteId}"]')`, 'the note in the list');
    }
    await page.waitFor(`${byId('note-title')}?.value === ${JSON.stringify(longTitle)}`, 20_000);
    await page.waitFor(`${byId('note-title-problem')}?.textContent === ${JSON.stringify(problem)}`, 5000);
    assert.equal(await page.evaluate(`document.querySelector(${JSON.stringify(EDITOR)}).textContent`), body);

    // A title that fits is saved, and the error goes.
    await xClickId('note-title');
    await pressKeys('ctrl+a');
    await typeKeys(title);
    await page.waitFor(`${byId('note-title')}.value === ${JSON.stringify(title)} && !${byId('note-title-problem')}`, 5000);
    await waitFor(async () => (await serverNote(noteId)).title === title && (await page.evaluate(`${byId('save-status')}.dataset.state`)) !== 'error', {
      timeout: 10_000,
      message: 'the short title saved and no error shown',
    });
  });

  test('every rail button and menu destination keeps a way back to the note', async () => {
    // The frame's own address (after a restart the page starts without the hash).
    const AT_ROOT = `['', '#/'].includes(location.hash)`;
    const atNote = async (how) => {
      await page.waitFor(
        `${AT_ROOT} && !!${byId('module-note')} && ${byId('rail-note')}?.dataset.active === 'true' && !!document.querySelector('[role="listitem"][data-note-id="${noteId}"]')`,
        10_000,
      ).catch(async (error) => {
        const state = await page.evaluate(`JSON.stringify({ hash: location.hash, module: !!${byId('module-note')}, active: ${byId('rail-note')}?.dataset.active, rows: [...document.querySelectorAll('[role="listitem"][data-note-id]')].map((r) => r.dataset.noteId) })`);
        await page.screenshot(join(ARTIFACTS, 'desktop-newcomer-no-way-back.png'));
        throw new Error(`${how} did not lead back to the note (${state}): ${error.message}`);
      });
    };
    /** Somewhere else: the frame with its rail is still there (the way back is in sight). */
    const elsewhere = async (what) => {
      await sleep(300);
      const state = await page.evaluate(`({ hash: location.hash, rail: !!${byId('module-rail')}, frame: ${byId('main-frame')}?.dataset.frame ?? null, note: !!${byId('module-note')} })`);
      assert.ok(state.rail && state.frame !== null, `${what} leaves no rail: ${JSON.stringify(state)}`);
      return state;
    };

    // The rail's own buttons; the notes button brings the note back each time.
    const rail = await page.evaluate(`[...document.querySelectorAll('[data-testid^="rail-"]')].filter((b) => b.tagName === 'BUTTON').map((b) => b.dataset.testid)`);
    const others = rail.filter((id) => id !== 'rail-note');
    assert.ok(others.length >= 5, `rail buttons: ${rail}`);
    for (const id of others) {
      await xClickId(id);
      await elsewhere(id);
      if (id === 'rail-settings') await page.screenshot(join(ARTIFACTS, 'desktop-newcomer-settings.png'));
      await xClickId('rail-note');
      await atNote(`${id}, then the rail's notes button`);
      // The notifications panel is the bell's own toggle: closed again with it.
      if ((await page.evaluate(`${byId(id)}.getAttribute('aria-expanded')`)) === 'true') await xClickId(id);
    }

    // The window menu's destinations by their shortcuts; View ▸ Notes (Ctrl+Shift+1) comes back.
    for (const keys of ['ctrl+shift+2', 'ctrl+shift+3', 'ctrl+shift+4', 'ctrl+shift+5', 'ctrl+comma']) {
      await pressKeys(keys);
      await page.waitFor(`!${AT_ROOT} || ${byId('main-frame')}?.dataset.module !== 'note'`, 10_000);
      await elsewhere(keys);
      await pressKeys('ctrl+shift+1');
      await atNote(`${keys}, then Ctrl+Shift+1`);
    }
    // A page not built yet (the calendar) is left with Escape too.
    await pressKeys('ctrl+shift+5');
    await page.waitFor(`!${AT_ROOT}`, 10_000);
    await pressKeys('Escape');
    await atNote('Escape on the calendar');

    // Help ▸ About, clicked in the native menu bar; its page's Back button returns.
    const { tree, menuBar } = await waitForMenuBar(bus.address);
    const help = tree.readMenus(menuBar).at(-1);
    assert.ok(help && help.items.length > 0, 'no Help menu');
    xdotool('mousemove', '--sync', ...center(tree.extents(help.ref)));
    xdotool('click', '1');
    const about = help.items[0];
    const deadline = Date.now() + 10_000;
    let box = tree.extents(about.ref);
    while ((box.width <= 0 || box.height <= 0 || box.y <= tree.extents(help.ref).y) && Date.now() < deadline) {
      await sleep(100);
      box = tree.extents(about.ref);
    }
    assert.ok(box.width > 0 && box.height > 0, `the Help menu did not open: ${JSON.stringify(box)}`);
    xdotool('mousemove', '--sync', ...center(box));
    xdotool('click', '1');
    await page.waitFor(`!${AT_ROOT}`, 10_000);
    await elsewhere(about.name);
    await page.screenshot(join(ARTIFACTS, 'desktop-newcomer-about.png'));
    // About is a page of the settings window: its Back button returns.
    await shown(page, 'settings-back', 5000);
    await xClickId('settings-back');
    await atNote(`${about.name}, then Back`);
  });
});
