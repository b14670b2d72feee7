import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CloseRequestedEvent, DesktopBridge } from '../host/desktop-bridge';
import { WINDOW_CLOSING_EVENT } from '../platform/events';
import { POPOUT_CLOSE_LIMIT_MS, interceptMainWindowClose } from './close-guard';

interface FakeWindows {
  bridge: DesktopBridge;
  log: string[];
  open: Set<string>;
  request(): { prevented: boolean };
}

/**
 * A desktop bridge with windows; each popout closes `closeDelayMs` after it is asked (never
 * when the delay is null), and `hangClose` makes the close call itself never answer.
 */
function fakeWindows(current: string, labels: string[], options: { closeDelayMs?: number | null; hangClose?: boolean } = {}): FakeWindows {
  const open = new Set(labels);
  const log: string[] = [];
  let handler: ((event: CloseRequestedEvent) => void) | null = null;
  const { closeDelayMs = 300, hangClose = false } = options;
  const bridge = {
    window: {
      current: () => ({ label: current }),
      getAll: async () => [...open].map((label) => ({ label })),
      close: (label: string) => {
        log.push(`close ${label}@${Date.now()}`);
        if (closeDelayMs !== null) setTimeout(() => open.delete(label), closeDelayMs);
        return hangClose ? new Promise<void>(() => undefined) : Promise.resolve();
      },
      destroy: async (label: string) => {
        log.push(`destroy ${label}@${Date.now()}`);
        open.delete(label);
      },
      onCloseRequested: (cb: (event: CloseRequestedEvent) => void) => {
        handler = cb;
        return () => {
          handler = null;
        };
      },
    },
  } as unknown as DesktopBridge;
  return {
    bridge,
    log,
    open,
    request() {
      const state = { prevented: false };
      handler?.({ preventDefault: () => (state.prevented = true) });
      return state;
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('closing the main window', () => {
  it('closes both popouts, then the main window; a second request meanwhile changes nothing', async () => {
    const w = fakeWindows('main', ['main', 'popout-1', 'popout-2']);
    interceptMainWindowClose(w.bridge);
    expect(w.request().prevented).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    expect(w.request().prevented).toBe(true);
    await vi.advanceTimersByTimeAsync(POPOUT_CLOSE_LIMIT_MS);
    expect(w.log).toEqual(['close popout-1@0', 'close popout-2@0', 'destroy main@300']);
    expect([...w.open]).toEqual([]);
  });

  it('a popout that never closes holds the main window for 4 s at most', async () => {
    const w = fakeWindows('main', ['main', 'popout-1', 'popout-2'], { closeDelayMs: null });
    interceptMainWindowClose(w.bridge);
    w.request();
    await vi.advanceTimersByTimeAsync(POPOUT_CLOSE_LIMIT_MS - 1);
    expect(w.log.filter((l) => l.startsWith('destroy'))).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    expect(w.log.at(-1)).toMatch(/^destroy main@(4000|4100)$/);
  });

  it('a close call that never answers does not keep the main window open', async () => {
    const w = fakeWindows('main', ['main', 'popout-1', 'popout-2'], { hangClose: true, closeDelayMs: null });
    interceptMainWindowClose(w.bridge);
    w.request();
    await vi.advanceTimersByTimeAsync(POPOUT_CLOSE_LIMIT_MS + 200);
    expect(w.log).toEqual(['close popout-1@0', 'close popout-2@4000', 'destroy main@4000']);
  });

  it('without popouts the main window goes at once, after the page was told it is closing', async () => {
    const w = fakeWindows('main', ['main', 'meeting-3']);
    const page = new EventTarget();
    vi.stubGlobal('window', page);
    page.addEventListener(WINDOW_CLOSING_EVENT, () => w.log.push(`closing@${Date.now()}`));
    interceptMainWindowClose(w.bridge);
    w.request();
    await vi.advanceTimersByTimeAsync(0);
    vi.unstubAllGlobals();
    expect(w.log).toEqual(['closing@0', 'destroy main@0']);
    expect([...w.open]).toEqual(['meeting-3']);
  });

  it('other windows keep their own close', async () => {
    const w = fakeWindows('popout-1', ['main', 'popout-1']);
    interceptMainWindowClose(w.bridge);
    expect(w.request().prevented).toBe(false);
    await vi.advanceTimersByTimeAsync(POPOUT_CLOSE_LIMIT_MS);
    expect(w.log).toEqual([]);
  });

  it('when the main window outlives its destruction, a later request tries again', async () => {
    const w = fakeWindows('main', ['main']);
    w.bridge.window.destroy = async (label: string) => {
      w.log.push(`destroy ${label}`);
      throw new Error('refused');
    };
    interceptMainWindowClose(w.bridge);
    w.request();
    await vi.advanceTimersByTimeAsync(0);
    w.request();
    await vi.advanceTimersByTimeAsync(0);
    expect(w.log).toEqual(['destroy main', 'destroy main']);
  });
});
