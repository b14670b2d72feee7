// The main window as a desktop program: its icon, what a right-click offers, and how
// the program ends when the user closes the window (Ctrl+W) or quits (Ctrl+Q): exit
// status 0 and no local server left behind. Real X input on a
// private display (Xvfb + xdotool); runs only inside a private network namespace.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { stillRunning } from '../lib/processes.mjs';
import { REPO_ROOT, assertInPrivateNetns, launchShell, serverProcesses } from '../lib/shell.mjs';
import { findMainWindow, focusWindow, screenshotScreen, visibleWindows, xdotoolOn } from '../lib/x11.mjs';
import { startXvfb } from '../lib/xvfb.mjs';

const artifacts = process.env.TAVRIN_E2E_ARTIFACTS || join(REPO_ROOT, 'tests', 'e2e', 'artifacts');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** The whole X screen as a PNG file in the artifacts folder (native pop-up menus included). */
const screenshot = (display, name) => screenshotScreen(display, join(artifacts, name));

/** Starts a shell on its own display and waits until the page and the local server are up. */
async function startApp(env = {}) {
  const xvfb = await startXvfb();
  const xdotool = xdotoolOn(xvfb.display);
  const shell = await launchShell({ display: xvfb.display, env });
  const page = await shell.connectPage();
  await page.waitFor(`document.readyState === 'complete' && !!window.__TAVRIN_DESKTOP__ && !!window.__TAVRIN_API_BASE__`, 60_000);
  const windowId = await findMainWindow(xdotool, shell.pid);
  const servers = serverProcesses(shell.pid);
  assert.equal(servers.length, 1, `one local server runs\n${shell.output()}`);
  return { xvfb, xdotool, shell, page, windowId, servers };
}

async function waitForExit(shell, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (!shell.exitInfo() && Date.now() < deadline) await sleep(100);
  return shell.exitInfo();
}

/** The key pressed in the main window ends the program with status 0, and its server with it. */
async function endsCleanlyOnKey({ xdotool, page, windowId, shell, servers }, key) {
  await focusWindow(xdotool, windowId, page);
  xdotool('key', '--clearmodifiers', key);
  const exit = await waitForExit(shell, 20_000);
  assert.deepEqual(exit, { code: 0, signal: null }, shell.output());
  await sleep(500);
  assert.deepEqual(servers.filter(stillRunning), [], 'the local server outlived the program');
}

async function stopApp(app) {
  await app?.page.close();
  await app?.shell.stop();
  await app?.xvfb.stop();
}

/** The windows of the process that were not there `before`, once one shows (or after five seconds). */
async function newWindowsAfter(xdotool, pid, before) {
  let windows = [];
  const deadline = Date.now() + 5000;
  while (windows.length === 0 && Date.now() < deadline) {
    await sleep(200);
    windows = visibleWindows(xdotool, pid).filter((id) => !before.includes(id));
  }
  return windows;
}

/** Where the page's viewport starts on the screen (no window manager: no frame). */
async function viewportOrigin(xdotool, windowId, page) {
  const geometry = Object.fromEntries(
    xdotool('getwindowgeometry', '--shell', windowId)
      .split('\n')
      .map((line) => line.split('='))
      .map(([k, v]) => [k, Number(v)]),
  );
  const inner = await page.evaluate(`({ w: window.innerWidth, h: window.innerHeight })`);
  // The menu bar sits above the view; the view fills the rest of the window.
  return { x: geometry.X + geometry.WIDTH - inner.w, y: geometry.Y + geometry.HEIGHT - inner.h };
}

describe('main window', () => {
  let app;

  before(async () => {
    assertInPrivateNetns();
    app = await startApp();
  });

  after(() => stopApp(app));

  test('carries the application icon', () => {
    const out = execFileSync('xprop', ['-display', app.xvfb.display, '-id', app.windowId, '_NET_WM_ICON'], { encoding: 'utf8' });
    // Each size is listed as "Icon (W x H):".
    const sizes = [...out.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
    assert.ok(sizes.includes('32x32') && sizes.includes('128x128'), `icon sizes: ${sizes.join(', ') || out.slice(0, 200)}`);
  });

  test('right-click offers no browser navigation; in a text field only editing entries', async () => {
    const { xdotool, page, windowId, shell } = app;
    // A plain area and a text field above everything the app shows.
    await page.evaluate(`(() => {
      const layer = document.createElement('div');
      layer.id = 'e2e-layer';
      layer.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:#fff;';
      const field = document.createElement('textarea');
      field.id = 'e2e-field';
      field.value = 'some words';
      field.style.cssText = 'position:absolute;left:100px;top:100px;width:300px;height:80px;';
      layer.appendChild(field);
      document.body.appendChild(layer);
      return true;
    })()`);
    await focusWindow(xdotool, windowId, page);
    const origin = await viewportOrigin(xdotool, windowId, page);
    const before = visibleWindows(xdotool, shell.pid);

    // Plain area: nothing opens at all.
    xdotool('mousemove', '--sync', String(origin.x + 700), String(origin.y + 400));
    xdotool('click', '3');
    await sleep(1000);
    const plainShot = screenshot(app.xvfb.display, 'right-click-plain.png');
    const afterPlain = visibleWindows(xdotool, shell.pid);
    assert.deepEqual(afterPlain.filter((id) => !before.includes(id)), [], `a menu opened on a plain area (see ${plainShot})`);

    // Text field: the editing menu opens (and is closed again with Escape).
    xdotool('mousemove', '--sync', String(origin.x + 200), String(origin.y + 140));
    xdotool('click', '3');
    const menus = await newWindowsAfter(xdotool, shell.pid, before);
    const fieldShot = screenshot(app.xvfb.display, 'right-click-text-field.png');
    assert.equal(menus.length, 1, `no editing menu in the text field (see ${fieldShot})`);
    xdotool('key', 'Escape');
    await sleep(300);
    await page.evaluate(`(document.getElementById('e2e-layer').remove(), true)`);
  });

  test('Ctrl+W closes the main window; the program ends with status 0 and stops its server', async () => {
    await endsCleanlyOnKey(app, 'ctrl+w');
  });
});

describe('with developer tools switched on; quit', () => {
  let app;

  before(async () => {
    assertInPrivateNetns();
    app = await startApp({ TAVRIN_DEVTOOLS: '1' });
  });

  after(() => stopApp(app));

  test('right-click on a plain area offers Inspect', async () => {
    const { xdotool, page, windowId, shell } = app;
    await focusWindow(xdotool, windowId, page);
    const origin = await viewportOrigin(xdotool, windowId, page);
    const before = visibleWindows(xdotool, shell.pid);
    xdotool('mousemove', '--sync', String(origin.x + 700), String(origin.y + 500));
    xdotool('click', '3');
    const menus = await newWindowsAfter(xdotool, shell.pid, before);
    const shot = screenshot(app.xvfb.display, 'right-click-devtools.png');
    assert.equal(menus.length, 1, `no menu with developer tools on (see ${shot})`);
    xdotool('key', 'Escape');
    await sleep(300);
  });

  test('Ctrl+Q ends the program with status 0, also with a second window open, and stops the server', async () => {
    const { page } = app;
    // A recording-style window that closing the main window alone would leave open.
    const created = await page.evaluate(`window.__TAVRIN_DESKTOP__.window
      .create({ label: 'meeting-e2e', url: 'index.html#/start', title: 'second', width: 380, height: 240 })
      .then(() => true, (e) => String(e))`);
    assert.equal(created, true);
    await sleep(500);
    await endsCleanlyOnKey(app, 'ctrl+q');
  });
});
