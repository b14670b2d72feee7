// A newcomer's first minutes in the real desktop window on a real X display (Xvfb), with a fresh
// profile: the start pages drawn in the page's own fonts (inputs and buttons included, emoji in
// colour), a local account made with real clicks and keys, a first note from Ctrl+N, an
// accidental Select-all + Backspace undone with Ctrl+Z, and right-clicks that offer no browser
// navigation.
// Clicks and keys are X events (xdotool) at the window's screen position; the page is asked only
// where things are and what they show. Runs only inside a private network namespace
// (scripts/netns-run.sh); needs the web and the server built and the shell rebuilt so that it
// embeds the current web.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { byId, shown } from '../lib/dom.mjs';
import { storedParagraphs, waitFor } from '../lib/notes-app.mjs';
import { REPO_ROOT, assertInPrivateNetns, launchShell } from '../lib/shell.mjs';
import { findMainWindow, focusWindow, xdotoolOn } from '../lib/x11.mjs';
import { startXvfb } from '../lib/xvfb.mjs';

const ARTIFACTS = process.env.TAVRIN_E2E_ARTIFACTS || join(REPO_ROOT, 'tests', 'e2e', 'artifacts');
const EDITOR = '#tavrin-editor-content .ProseMirror';
const auth = JSON.parse(readFileSync(join(REPO_ROOT, 'web', 'core', 'i18n', 'locales', 'en-US', 'auth.json'), 'utf8'));

let xvfb;
let shell;
let page;
let windowId;
let xdotool;
let apiBase;

const focusMain = () => focusWindow(xdotool, windowId, page);

async function pressKeys(...keys) {
  await focusMain();
  xdotool('key', '--clearmodifiers', ...keys);
}

async function typeKeys(text) {
  await focusMain();
  xdotool('type', '--delay', '20', text);
}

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

/** The whole X screen as a PNG file (native pop-up menus included). */
function screenshotScreen(name) {
  const file = join(ARTIFACTS, name);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-video_size', '1920x1080', '-i', xvfb.display, '-frames:v', '1', '-y', file], { timeout: 20_000 });
  return file;
}

/** Visible X windows of the shell (the main window and any pop-up menu). */
function visibleWindows() {
  try {
    return xdotool('search', '--onlyvisible', '--pid', String(shell.pid), '').split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

before(async () => {
  assertInPrivateNetns();
  mkdirSync(ARTIFACTS, { recursive: true });
  xvfb = await startXvfb();
  xdotool = xdotoolOn(xvfb.display, { timeoutMs: 30_000 });
  shell = await launchShell({ display: xvfb.display, env: { LANGUAGE: 'en_US', LANG: 'en_US.UTF-8' } });
  page = await shell.connectPage();
  await shown(page, 'start-page', 40_000);
  apiBase = await page.waitFor('window.__TAVRIN_API_BASE__', 30_000);
  await page.evaluate(`localStorage.setItem('tavrin_lang', 'en-US'), true`);
  await page.reload();
  await shown(page, 'start-page', 40_000);
  windowId = await findMainWindow(xdotool, shell.pid);
  await page.send('DOM.enable');
  await page.send('CSS.enable');
});

after(async () => {
  await page?.close();
  const result = await shell?.stop();
  await xvfb?.stop();
  assert.deepEqual(result?.leftovers ?? [], []);
});

describe('a newcomer in the desktop window', () => {
  const username = `newcomer_${Date.now().toString(36)}`;
  const password = 'Newcomer-pass-1';
  let noteId;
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

  test('Ctrl+N makes a note and opens it in the editor', async () => {
    const before = await page.evaluate(`[...document.querySelectorAll('[role="listitem"][data-note-id]')].map((row) => row.dataset.noteId)`);
    await pressKeys('ctrl+n');
    noteId = await page.waitFor(
      `(() => { const id = document.querySelector('[data-note-id][aria-current="true"]')?.dataset.noteId; return id && !id.startsWith('__opt_') && !${JSON.stringify(before)}.includes(id) ? id : null; })()`,
      15_000,
    );
    await page.waitFor(`window.__tavrinSnapshotContent?.(${JSON.stringify(noteId)})?.status === 'ok'`, 20_000);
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
    const token = await page.evaluate(`localStorage.getItem('tavrin_access_token')`);
    await waitFor(
      async () => {
        const response = await fetch(`${apiBase}/api/notes/${noteId}`, { headers: { authorization: `Bearer ${token}` } });
        return response.ok && JSON.stringify(storedParagraphs((await response.json()).content)) === JSON.stringify([body]);
      },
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
});
