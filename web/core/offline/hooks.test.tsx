// @vitest-environment jsdom
import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PROBE_INTERVAL_MS, SERVER_BACK_PROBE_MS } from './connectivity';
import { useOnline, usePendingOpsSync, useSyncModePoller } from './hooks';
import { connectivity } from './page';
import { FIRST_SYNC_DELAY_MS, SYNC_EVERY_MS, type PendingSyncTarget, type PollTarget } from './timers';

let healthy: boolean;
let healthChecks: number;

beforeEach(() => {
  vi.useFakeTimers();
  healthy = false;
  healthChecks = 0;
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      if (!String(url).endsWith('/health')) throw new Error(`unexpected request ${url}`);
      healthChecks += 1;
      if (!healthy) throw new TypeError('Failed to fetch');
      return { ok: true } as Response;
    }),
  );
});

afterEach(async () => {
  cleanup();
  // The page's connectivity lives for the page: leave it with the server reachable again.
  healthy = true;
  await vi.advanceTimersByTimeAsync(SERVER_BACK_PROBE_MS);
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function syncTarget() {
  const state = { pending: true, syncing: false };
  const sync = vi.fn(async () => undefined);
  const target: PendingSyncTarget = { isOnline: () => true, hasPending: () => state.pending, syncing: () => state.syncing, sync };
  return { state, sync, target };
}

describe('usePendingOpsSync', () => {
  it('replays 3 s after mounting with pending work, then every 30 s, and stops on unmount', async () => {
    const { sync, target } = syncTarget();
    const { unmount } = renderHook(() => usePendingOpsSync(true, true, target));
    await vi.advanceTimersByTimeAsync(FIRST_SYNC_DELAY_MS - 1);
    expect(sync).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1 + SYNC_EVERY_MS);
    expect(sync).toHaveBeenCalledTimes(2);
    unmount();
    await vi.advanceTimersByTimeAsync(5 * SYNC_EVERY_MS);
    expect(sync).toHaveBeenCalledTimes(2);
  });

  it('a change of either input restarts the schedule; going offline stops it', async () => {
    const { sync, target } = syncTarget();
    const { rerender } = renderHook(({ online, pending }) => usePendingOpsSync(online, pending, target), { initialProps: { online: true, pending: false } });
    await vi.advanceTimersByTimeAsync(2 * SYNC_EVERY_MS);
    expect(sync).toHaveBeenCalledTimes(0);
    rerender({ online: true, pending: true });
    await vi.advanceTimersByTimeAsync(FIRST_SYNC_DELAY_MS);
    expect(sync).toHaveBeenCalledTimes(1);
    rerender({ online: false, pending: true });
    await vi.advanceTimersByTimeAsync(2 * SYNC_EVERY_MS);
    expect(sync).toHaveBeenCalledTimes(1);
    // Back online: the first replay waits the short delay again, not the long one.
    rerender({ online: true, pending: true });
    await vi.advanceTimersByTimeAsync(FIRST_SYNC_DELAY_MS);
    expect(sync).toHaveBeenCalledTimes(2);
  });

  it('replays as soon as a server that stopped answering is back, once, and not after unmount', async () => {
    const { sync, target } = syncTarget();
    // Offline as far as the schedule knows: only the server-back signal can trigger a replay.
    const { unmount } = renderHook(() => usePendingOpsSync(false, true, target));
    connectivity.noteServerUnreachable();
    await vi.advanceTimersByTimeAsync(3 * SERVER_BACK_PROBE_MS);
    expect([sync.mock.calls.length, healthChecks]).toEqual([0, 3]);
    healthy = true;
    await vi.advanceTimersByTimeAsync(SERVER_BACK_PROBE_MS);
    expect(sync).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(3 * SERVER_BACK_PROBE_MS);
    expect([sync.mock.calls.length, healthChecks]).toEqual([1, 4]);

    unmount();
    healthy = false;
    connectivity.noteServerUnreachable();
    await vi.advanceTimersByTimeAsync(SERVER_BACK_PROBE_MS);
    healthy = true;
    await vi.advanceTimersByTimeAsync(SERVER_BACK_PROBE_MS);
    expect(sync).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['nothing is pending any more', { pending: false }],
    ['a replay is already running', { syncing: true }],
  ])('the server coming back does not replay when %s', async (_label, change) => {
    const { state, sync, target } = syncTarget();
    Object.assign(state, change);
    renderHook(() => usePendingOpsSync(false, true, target));
    connectivity.noteServerUnreachable();
    healthy = true;
    await vi.advanceTimersByTimeAsync(SERVER_BACK_PROBE_MS);
    expect(connectivity.isServerUnreachable()).toBe(false);
    expect(sync).not.toHaveBeenCalled();
  });
});

describe('useOnline', () => {
  it('with the browser reporting offline, turns true within one probe interval once /health answers', async () => {
    const onLine = vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    const { result } = renderHook(() => useOnline());
    act(() => void window.dispatchEvent(new Event('offline')));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current).toBe(false);
    healthy = true;
    await act(() => vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS));
    expect(result.current).toBe(true);
    onLine.mockReturnValue(true);
    act(() => void window.dispatchEvent(new Event('online')));
    expect(result.current).toBe(true);
  });
});

describe('useSyncModePoller', () => {
  function poller() {
    const state = { remote: true, mode: 'auto', interval: 20_000 };
    const refresh = vi.fn(async () => undefined);
    const target: PollTarget = { isRemote: () => state.remote, syncMode: () => state.mode, intervalMs: () => state.interval, visible: () => true, refresh };
    return { state, refresh, target };
  }

  it('refreshes every interval and on focus after an interval; stops on unmount', async () => {
    const { refresh, target } = poller();
    const { unmount } = renderHook(() => useSyncModePoller(target, true, 'auto', 20_000));
    await vi.advanceTimersByTimeAsync(40_000);
    expect(refresh).toHaveBeenCalledTimes(2);
    window.dispatchEvent(new Event('focus'));
    expect(refresh).toHaveBeenCalledTimes(2);
    unmount();
    await vi.advanceTimersByTimeAsync(60_000);
    window.dispatchEvent(new Event('focus'));
    document.dispatchEvent(new Event('visibilitychange'));
    expect(refresh).toHaveBeenCalledTimes(2);
  });

  it('switching to manual mode stops the refresh; a new interval takes effect', async () => {
    const { state, refresh, target } = poller();
    const { rerender } = renderHook(({ mode, interval }) => useSyncModePoller(target, true, mode, interval), { initialProps: { mode: 'auto', interval: 20_000 } });
    state.mode = 'manual';
    rerender({ mode: 'manual', interval: 20_000 });
    await vi.advanceTimersByTimeAsync(100_000);
    expect(refresh).not.toHaveBeenCalled();
    Object.assign(state, { mode: 'auto', interval: 5_000 });
    rerender({ mode: 'auto', interval: 5_000 });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(refresh).toHaveBeenCalledTimes(4);
  });
});
