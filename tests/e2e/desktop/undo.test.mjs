// Undo in the real desktop window on a real X display (Xvfb), with co-editing off (the default):
// Ctrl+N leaves the caret in the new note's title, an accidental Select-all + Backspace in the
// body comes back with Ctrl+Z typed on the keyboard and with the window menu's Edit ▸ Undo
// clicked with the mouse, and Edit ▸ Redo takes it away again.
// Runs only inside a private network namespace (scripts/netns-run.sh); needs the web and the
// server built and the shell rebuilt so that it embeds the current web.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { REPO_ROOT, assertInPrivateNetns, launchSignedIn } from '../lib/shell.mjs';
import { windowKeys } from '../lib/x11.mjs';

const EDITOR = '#tavrin-editor-content .ProseMirror';
const ARTIFACTS = join(REPO_ROOT, 'build', 'test-artifacts');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let xvfb;
let shell;
let page;
let windowId;
let xdotool;

const { pressKeys, typeKeys } = windowKeys(() => ({ xdotool, windowId, page }));
const editorBlocks = () => page.evaluate(`[...document.querySelector(${JSON.stringify(EDITOR)})?.children ?? []].map((b) => b.textContent)`);

/** The window's top-left corner on the X screen. */
function windowOrigin() {
  const out = xdotool('getwindowgeometry', '--shell', windowId);
  return { x: Number(/X=(-?\d+)/.exec(out)?.[1] ?? 0), y: Number(/Y=(-?\d+)/.exec(out)?.[1] ?? 0) };
}

/** A real mouse click at a point of the window (outside the page: the native menu bar). */
async function clickAt(x, y) {
  const origin = windowOrigin();
  xdotool('mousemove', '--sync', String(origin.x + x), String(origin.y + y));
  xdotool('click', '1');
  await sleep(400);
}

before(async () => {
  assertInPrivateNetns();
  ({ xvfb, xdotool, shell, page, windowId } = await launchSignedIn({ username: `undo_${Date.now().toString(36)}`, password: 'Undo-pass-1' }));
});

after(async () => {
  await page?.close();
  const result = await shell?.stop();
  await xvfb?.stop();
  assert.deepEqual(result?.leftovers ?? [], []);
});

test('Ctrl+N puts the caret in the title; Select-all + Backspace comes back with Ctrl+Z and with Edit ▸ Undo', async () => {
  await pressKeys('ctrl+n');
  await page.waitFor(`document.activeElement?.getAttribute('data-testid') === 'note-title'`, 20_000);
  // A space right away goes into the title, not to the sidebar row that had the focus.
  await typeKeys('Undo road');
  assert.equal(await page.evaluate(`document.querySelector('[data-testid="note-title"]').value`), 'Undo road');

  await pressKeys('Return');
  await page.evaluate(`document.querySelector(${JSON.stringify(EDITOR)}).focus(), true`);
  await page.waitFor(`document.activeElement === document.querySelector(${JSON.stringify(EDITOR)})`, 5000);
  await typeKeys('first line');
  await pressKeys('Return');
  await typeKeys('second line');
  await sleep(700);
  assert.deepEqual(await editorBlocks(), ['first line', 'second line']);

  await pressKeys('ctrl+a');
  await pressKeys('BackSpace');
  // Keys reach the page after xdotool returns: wait for them to be handled before looking.
  await page.waitFor(`document.querySelector(${JSON.stringify(EDITOR)}).textContent === ''`, 5000);
  assert.deepEqual(await editorBlocks(), ['']);
  await pressKeys('ctrl+z');
  await page.waitFor(`document.querySelector(${JSON.stringify(EDITOR)}).textContent === 'first linesecond line'`, 5000);

  await pressKeys('ctrl+a');
  await pressKeys('BackSpace');
  // Keys reach the page after xdotool returns: wait for them to be handled before looking.
  await page.waitFor(`document.querySelector(${JSON.stringify(EDITOR)}).textContent === ''`, 5000);
  assert.deepEqual(await editorBlocks(), ['']);
  // The window menu: Edit is the second title of the bar, Undo its first item.
  await clickAt(60, 12);
  await clickAt(80, 40);
  await page.waitFor(`document.querySelector(${JSON.stringify(EDITOR)}).textContent === 'first linesecond line'`, 5000);
  assert.deepEqual(await editorBlocks(), ['first line', 'second line']);

  // Edit ▸ Redo, the second item, takes it away again (the engine's own redo command never
  // reached the page: its history had nothing to redo).
  await clickAt(60, 12);
  await clickAt(80, 65);
  await page.waitFor(`document.querySelector(${JSON.stringify(EDITOR)}).textContent === ''`, 5000);
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot(join(ARTIFACTS, 'desktop-undo.png'));
});

/** Edit ▸ Select All: the Edit menu opened with a click, then its last item by the keyboard. */
async function menuSelectAll() {
  await clickAt(60, 12);
  xdotool('key', 'Up');
  xdotool('key', 'Return');
  await sleep(400);
}

const titleSelection = () =>
  page.evaluate(`(() => { const f = document.querySelector('[data-testid="note-title"]'); return [f.selectionStart, f.selectionEnd]; })()`);

test('Select-all outside a text field selects nothing of the interface, by Ctrl+A and by Edit ▸ Select All', async () => {
  const whole = [0, 'Undo road'.length];
  // In the title field both select the field's text, as always (and show that the menu item is reached).
  await page.evaluate(`(() => { const f = document.querySelector('[data-testid="note-title"]'); f.focus(); f.setSelectionRange(2, 2); return true; })()`);
  await menuSelectAll();
  assert.deepEqual(await titleSelection(), whole);
  await page.evaluate(`document.querySelector('[data-testid="note-title"]').setSelectionRange(2, 2), true`);
  await pressKeys('ctrl+a');
  await sleep(300);
  assert.deepEqual(await titleSelection(), whole);

  // Outside every field neither selects anything. (The engine's select-all does start on the
  // page's body, and is stopped there.)
  await page.evaluate(`(window.__starts = [], document.addEventListener('selectstart', (e) => window.__starts.push(e.target.nodeName), true), true)`);
  await page.evaluate(`(document.activeElement?.blur(), window.getSelection().removeAllRanges(), true)`);
  await pressKeys('ctrl+a');
  await sleep(300);
  assert.equal(await page.evaluate(`window.getSelection().toString()`), '');
  await menuSelectAll();
  assert.equal(await page.evaluate(`window.getSelection().toString()`), '');
  assert.deepEqual(await page.evaluate(`window.__starts`), ['BODY']);
});
