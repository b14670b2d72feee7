// The shell's main window on a private X display (no window manager), driven with xdotool.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname } from 'node:path';
import { byId } from './dom.mjs';
import { track } from './processes.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** An xdotool runner for one display; answers its trimmed output. */
export const xdotoolOn = (display, { timeoutMs = 15_000 } = {}) => (...args) =>
  execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: timeoutMs }).trim();

/** The X window id of the process's main window, once it is mapped. */
export async function findMainWindow(xdotool, pid, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const ids = xdotool('search', '--onlyvisible', '--pid', String(pid), '--name', 'Tavrin')
      .split('\n')
      .filter(Boolean);
    if (ids.length > 0) return ids[ids.length - 1];
    if (Date.now() > deadline) throw new Error('main window not found on the X display');
    await sleep(200);
  }
}

/** Gives the window the keyboard focus (there is no window manager on Xvfb) and the page inside it. */
export async function focusWindow(xdotool, windowId, page) {
  xdotool('windowfocus', '--sync', windowId);
  await page.evaluate(`window.focus(), true`);
}

/** A real X click on the element with the test id (the page sits below the native menu bar). */
export async function xClickTestId(xdotool, windowId, page, id) {
  const at = await page.evaluate(`(() => {
    const el = ${byId(id)};
    if (!el) return null;
    el.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    return {
      x: Math.round(window.screenX + r.x + r.width / 2),
      y: Math.round(window.screenY + (window.outerHeight - window.innerHeight) + r.y + r.height / 2),
    };
  })()`);
  assert.ok(at, `nothing to click: ${id}`);
  await focusWindow(xdotool, windowId, page);
  xdotool('mousemove', '--sync', String(at.x), String(at.y));
  xdotool('click', '1');
}

/**
 * Real keys into the main window, each time focused first. `current` answers the suite's present
 * { xdotool, windowId, page } (they change when a suite starts the shell again).
 */
export function windowKeys(current) {
  const focusMain = () => {
    const { xdotool, windowId, page } = current();
    return focusWindow(xdotool, windowId, page);
  };
  return {
    focusMain,
    /** Key strokes such as 'ctrl+n' or 'Return', modifiers still held cleared first. */
    async pressKeys(...keys) {
      await focusMain();
      current().xdotool('key', '--clearmodifiers', ...keys);
    },
    /** Text typed key by key. */
    async typeKeys(text) {
      await focusMain();
      current().xdotool('type', '--delay', '20', text);
    },
  };
}

/** Visible X windows of the process (the main window, pop-up menus, other windows). */
export function visibleWindows(xdotool, pid) {
  try {
    return xdotool('search', '--onlyvisible', '--pid', String(pid), '').split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

/** The whole X screen as a PNG file (native pop-up menus included); answers the file. */
export function screenshotScreen(display, file) {
  mkdirSync(dirname(file), { recursive: true });
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-video_size', '1920x1080', '-i', display, '-frames:v', '1', '-y', file], {
    timeout: 20_000,
  });
  return file;
}

/**
 * Offers bytes on the display's clipboard (as copying them in another program would), as the
 * given target type if one is named, until the returned stop is called.
 */
export async function offerClipboard(display, bytes, { target } = {}) {
  const child = spawn('xclip', ['-quiet', '-selection', 'clipboard', ...(target === undefined ? [] : ['-t', target])], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['pipe', 'ignore', 'pipe'],
  });
  const untrack = track(child.pid);
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (chunk) => (stderr += chunk));
  child.stdin.end(bytes);
  // xclip owns the selection once it has read its input.
  await sleep(500);
  if (child.exitCode !== null) throw new Error(`xclip ended early: ${stderr}`);
  return () => {
    child.kill('SIGKILL');
    untrack();
  };
}
