// Native menu accelerators, the window title and the clipboard, on a real X display (Xvfb)
// driven with xdotool and xclip. Runs only inside a private network namespace
// (scripts/netns-run.sh).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { assertInPrivateNetns, launchShell } from '../lib/shell.mjs';
import { findMainWindow, focusWindow, offerClipboard as offerOnDisplay, xdotoolOn } from '../lib/x11.mjs';
import { startXvfb } from '../lib/xvfb.mjs';

const settle = (expression) => `(async () => {
  try { return { ok: true, value: await (${expression}) }; }
  catch (e) { return { ok: false, text: typeof e === 'string' ? e : String(e && e.message !== undefined ? e.message : e) }; }
})()`;
const invoke = (cmd, args) =>
  settle(`window.__TAVRIN_DESKTOP__.invoke(${JSON.stringify(cmd)}${args === undefined ? '' : `, ${JSON.stringify(args)}`})`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let xvfb;
let shell;
let page;
let windowId;

let xdotool;
const focusMain = () => focusWindow(xdotool, windowId, page);

before(async () => {
  assertInPrivateNetns();
  xvfb = await startXvfb();
  xdotool = xdotoolOn(xvfb.display);
  shell = await launchShell({ display: xvfb.display });
  page = await shell.connectPage();
  await page.waitFor(`document.readyState === 'complete' && !!window.__TAVRIN_DESKTOP__`, 20_000);
  // The main window is the one showing the page; search by the process's windows.
  windowId = await findMainWindow(xdotool, shell.pid);
});

after(async () => {
  await page?.close();
  await shell?.stop();
  await xvfb?.stop();
});

describe('menu accelerators', () => {
  test('Ctrl+Shift+3 reaches the page as tavrin:menu "goto_task"', async () => {
    await page.evaluate(`(window.__menuEvents = [],
      window.addEventListener('tavrin:menu', (e) => window.__menuEvents.push(e.detail)), true)`);
    await focusMain();
    xdotool('key', '--clearmodifiers', 'ctrl+shift+3');
    await page.waitFor(`window.__menuEvents.length >= 1`, 10_000);
    xdotool('key', '--clearmodifiers', 'ctrl+period');
    await page.waitFor(`window.__menuEvents.length >= 2`, 10_000);
    await sleep(300);
    assert.deepEqual(await page.evaluate(`window.__menuEvents`), ['goto_task', 'toggle_focus']);
  });

  test('Ctrl+Z in an editable field undoes one step, not two', async () => {
    // Two undo steps: typing, then bold on the whole text. One undo leaves plain text;
    // an undo that acted twice would leave nothing.
    const before = await page.evaluate(`(() => {
      const box = document.createElement('div');
      box.id = 'undo-box';
      box.contentEditable = 'true';
      document.body.appendChild(box);
      box.focus();
      document.execCommand('insertText', false, 'first');
      document.execCommand('selectAll');
      document.execCommand('bold');
      return box.innerHTML;
    })()`);
    assert.equal(before, '<b>first</b>');
    await focusMain();
    await page.evaluate(`document.getElementById('undo-box').focus(), true`);
    xdotool('key', '--clearmodifiers', 'ctrl+z');
    await page.waitFor(`document.getElementById('undo-box').innerHTML !== '<b>first</b>'`, 10_000);
    await sleep(500);
    assert.equal(await page.evaluate(`document.getElementById('undo-box').innerHTML`), 'first');
  });

  test('set_window_title renames the X window, empty restores the product name', async () => {
    assert.deepEqual(await page.evaluate(invoke('set_window_title', { title: 'Meeting notes' })), { ok: true, value: null });
    const deadline = Date.now() + 10_000;
    let name = '';
    while (Date.now() < deadline && (name = xdotool('getwindowname', windowId)) !== 'Meeting notes \u2014 Tavrin') await sleep(100);
    assert.equal(name, 'Meeting notes \u2014 Tavrin');
    assert.deepEqual(await page.evaluate(invoke('set_window_title', { title: '' })), { ok: true, value: null });
    while (Date.now() < deadline + 10_000 && (name = xdotool('getwindowname', windowId)) !== 'Tavrin') await sleep(100);
    assert.equal(name, 'Tavrin');
  });
});

describe('clipboard', () => {
  /** Offers data under one target on the CLIPBOARD selection until stopped. */
  const offerClipboard = (target, bytes) => offerOnDisplay(xvfb.display, bytes, { target });

  test('HTML with a byte-order mark and header lines comes back cleaned', async () => {
    const raw = Buffer.concat([
      Buffer.from([0xef, 0xbb, 0xbf]),
      Buffer.from('Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000160\r\n<html><body><b>粗体</b> text</body></html>\r\n\r\n'),
    ]);
    const stop = await offerClipboard('text/html', raw);
    try {
      const answer = await page.evaluate(invoke('read_clipboard_html'));
      assert.deepEqual(answer, { ok: true, value: '<html><body><b>粗体</b> text</body></html>' });
    } finally {
      stop();
    }
  });

  test('no HTML on the clipboard answers empty text', async () => {
    const stop = await offerClipboard('UTF8_STRING', Buffer.from('plain words only'));
    try {
      assert.deepEqual(await page.evaluate(invoke('read_clipboard_html')), { ok: true, value: '' });
    } finally {
      stop();
    }
  });
});
