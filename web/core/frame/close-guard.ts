// Closing the desktop main window also closes its note popouts (each runs its own
// save-before-close), waiting for them at most 4 s so that a stuck popout never keeps the
// main window open.
import type { DesktopBridge, Unlisten } from '../host/desktop-bridge';
import { WINDOW_CLOSING_EVENT, dispatchAppEvent } from '../platform/events';

export const MAIN_WINDOW_LABEL = 'main';
export const POPOUT_LABEL_PREFIX = 'popout-';
export const POPOUT_CLOSE_LIMIT_MS = 4000;
export const POPOUT_CLOSE_POLL_MS = 100;

export interface CloseClock {
  now(): number;
  sleep(ms: number): Promise<void>;
}

const realClock: CloseClock = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

async function popoutLabels(bridge: DesktopBridge): Promise<string[]> {
  try {
    const windows = await bridge.window.getAll();
    return windows.map((w) => w.label).filter((label) => label.startsWith(POPOUT_LABEL_PREFIX));
  } catch {
    return [];
  }
}

/** Settles with the promise or after `ms`, whichever comes first; never rejects. */
async function within(promise: Promise<unknown>, ms: number, clock: CloseClock): Promise<void> {
  const settled = promise.catch(() => undefined);
  if (ms <= 0) return;
  await Promise.race([settled, clock.sleep(ms)]);
}

/** Closes every popout, waits until none is left (at most the limit), then destroys the main window. */
export async function closeMainWithPopouts(bridge: DesktopBridge, clock: CloseClock = realClock): Promise<void> {
  const deadline = clock.now() + POPOUT_CLOSE_LIMIT_MS;
  for (const label of await popoutLabels(bridge)) {
    // Awaited one by one, but a close that never answers does not hold up the rest past the limit.
    await within(bridge.window.close(label), deadline - clock.now(), clock);
  }
  while (clock.now() < deadline && (await popoutLabels(bridge)).length > 0) await clock.sleep(POPOUT_CLOSE_POLL_MS);
  // The page is torn down with the window: its editor keeps its last words first.
  dispatchAppEvent(WINDOW_CLOSING_EVENT);
  try {
    await bridge.window.destroy(MAIN_WINDOW_LABEL);
  } catch {
    // Nothing more to do: the shell refused or the window is already gone.
  }
}

/**
 * Intercepts close requests of the main window (other windows are left alone). The first
 * request starts the closing; requests while it runs are swallowed.
 */
export function interceptMainWindowClose(bridge: DesktopBridge, clock: CloseClock = realClock): Unlisten {
  if (bridge.window.current().label !== MAIN_WINDOW_LABEL) return () => undefined;
  let closing = false;
  return bridge.window.onCloseRequested((event) => {
    event.preventDefault();
    if (closing) return;
    closing = true;
    void closeMainWithPopouts(bridge, clock).finally(() => {
      // Reached only when the main window outlived its destruction: let a later request try again.
      closing = false;
    });
  });
}
