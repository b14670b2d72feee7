// The shell's main window on a private X display (no window manager), driven with xdotool.
import { execFileSync } from 'node:child_process';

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
