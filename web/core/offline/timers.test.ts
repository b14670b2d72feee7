import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FIRST_SYNC_DELAY_MS, SYNC_EVERY_MS, runReconnection, schedulePendingSync, scheduleSyncModePoller, type PollTarget, type ReconnectTarget } from './timers';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function pendingTarget() {
  const state = { online: true, pending: true, syncing: false, fail: false };
  const sync = vi.fn(async () => {
    if (state.fail) throw new Error('server gone');
  });
  return { state, sync, target: { isOnline: () => state.online, hasPending: () => state.pending, syncing: () => state.syncing, sync } };
}

describe('schedulePendingSync', () => {
  it('replays 3 s after pending work appears, then every 30 s', async () => {
    expect([FIRST_SYNC_DELAY_MS, SYNC_EVERY_MS]).toEqual([3_000, 30_000]);
    const { sync, target } = pendingTarget();
    const stop = schedulePendingSync(target, true, true);
    await vi.advanceTimersByTimeAsync(2_999);
    expect(sync).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(sync).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(sync).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sync).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sync).toHaveBeenCalledTimes(4);
    stop();
  });

  it.each([
    ['offline', false, true],
    ['nothing pending', true, false],
  ])('%s: no timer at all', async (_label, online, hasPending) => {
    const { sync, target } = pendingTarget();
    schedulePendingSync(target, online, hasPending);
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(sync).not.toHaveBeenCalled();
  });

  it.each([
    ['the server cannot be reached', { online: false }],
    ['the queue emptied meanwhile', { pending: false }],
    ['a replay is already running', { syncing: true }],
  ])('skips a tick when %s, and replays again once that is over', async (_label, change) => {
    const { state, sync, target } = pendingTarget();
    const stop = schedulePendingSync(target, true, true);
    Object.assign(state, change);
    await vi.advanceTimersByTimeAsync(FIRST_SYNC_DELAY_MS + SYNC_EVERY_MS);
    expect(sync).not.toHaveBeenCalled();
    Object.assign(state, { online: true, pending: true, syncing: false });
    await vi.advanceTimersByTimeAsync(SYNC_EVERY_MS);
    expect(sync).toHaveBeenCalledTimes(1);
    stop();
  });

  it('a failed replay does not stop the schedule', async () => {
    const { state, sync, target } = pendingTarget();
    state.fail = true;
    const stop = schedulePendingSync(target, true, true);
    await vi.advanceTimersByTimeAsync(FIRST_SYNC_DELAY_MS + 2 * SYNC_EVERY_MS);
    expect(sync).toHaveBeenCalledTimes(3);
    stop();
  });

  it.each([
    ['before the first replay', 1_000],
    ['after the repeating timer started', FIRST_SYNC_DELAY_MS + 1_000],
  ])('stop %s clears every timer', async (_label, at) => {
    const { sync, target } = pendingTarget();
    const stop = schedulePendingSync(target, true, true);
    await vi.advanceTimersByTimeAsync(at);
    const before = sync.mock.calls.length;
    stop();
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(5 * SYNC_EVERY_MS);
    expect(sync).toHaveBeenCalledTimes(before);
  });
});

function pollTarget(overrides: Partial<{ remote: boolean; mode: string; interval: number; visible: boolean }> = {}) {
  const state = { remote: true, mode: 'auto', interval: 60_000, visible: true, ...overrides };
  const refresh = vi.fn(async () => {
    throw new Error('refresh failures are ignored');
  });
  const target: PollTarget = { isRemote: () => state.remote, syncMode: () => state.mode, intervalMs: () => state.interval, visible: () => state.visible, refresh };
  return { state, refresh, target, window: new EventTarget(), document: new EventTarget() };
}

describe('scheduleSyncModePoller', () => {
  it.each([
    ['a server on this machine or network', { remote: false }],
    ['manual sync mode', { mode: 'manual' }],
  ])('inactive for %s: no timer, and focus does nothing', async (_label, overrides) => {
    const p = pollTarget(overrides);
    scheduleSyncModePoller(p.target, p.window, p.document);
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(300_000);
    p.window.dispatchEvent(new Event('focus'));
    expect(p.refresh).not.toHaveBeenCalled();
  });

  it('refreshes every interval while the page is visible, and not while hidden', async () => {
    const p = pollTarget({ interval: 20_000 });
    const stop = scheduleSyncModePoller(p.target, p.window, p.document);
    await vi.advanceTimersByTimeAsync(19_999);
    expect(p.refresh).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.refresh).toHaveBeenCalledTimes(1);
    p.state.visible = false;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(p.refresh).toHaveBeenCalledTimes(1);
    p.state.visible = true;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(p.refresh).toHaveBeenCalledTimes(2);
    stop();
  });

  it.each([
    ['visibilitychange', 'document'],
    ['focus', 'window'],
  ] as const)('on %s: refreshes only when an interval has passed since the last refresh', async (type, on) => {
    const p = pollTarget({ interval: 30_000 });
    const stop = scheduleSyncModePoller(p.target, p.window, p.document);
    const fire = () => p[on].dispatchEvent(new Event(type));
    await vi.advanceTimersByTimeAsync(10_000);
    fire();
    expect(p.refresh).toHaveBeenCalledTimes(0);
    // Hidden through a tick: nothing refreshed, so returning later refreshes at once.
    p.state.visible = false;
    await vi.advanceTimersByTimeAsync(25_000);
    fire();
    expect(p.refresh).toHaveBeenCalledTimes(0);
    p.state.visible = true;
    fire();
    expect(p.refresh).toHaveBeenCalledTimes(1);
    // That refresh counts as the last one.
    await vi.advanceTimersByTimeAsync(5_000);
    fire();
    expect(p.refresh).toHaveBeenCalledTimes(1);
    stop();
  });

  it('stop clears the interval and both listeners', async () => {
    const p = pollTarget({ interval: 10_000 });
    const stop = scheduleSyncModePoller(p.target, p.window, p.document);
    stop();
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(50_000);
    p.window.dispatchEvent(new Event('focus'));
    p.document.dispatchEvent(new Event('visibilitychange'));
    expect(p.refresh).not.toHaveBeenCalled();
  });
});

function reconnectTarget(options: { legacy?: boolean; pending?: boolean; failing?: (keyof ReconnectTarget)[] } = {}) {
  const calls: string[] = [];
  const step = (name: keyof ReconnectTarget) => async () => {
    calls.push(name);
    if (options.failing?.includes(name)) throw new Error(`${name} failed`);
  };
  const target: ReconnectTarget = {
    healContentCache: step('healContentCache'),
    hasLegacyQueue: () => options.legacy ?? false,
    replayLegacyOfflineQueue: step('replayLegacyOfflineQueue'),
    hasPendingNoteOps: async () => {
      calls.push('hasPendingNoteOps');
      if (options.failing?.includes('hasPendingNoteOps')) throw new Error('database gone');
      return options.pending ?? false;
    },
    syncPendingOps: step('syncPendingOps'),
    refreshAll: step('refreshAll'),
  };
  return { calls, target };
}

interface ReconnectCase {
  wasOffline: boolean;
  first: boolean;
  legacy?: boolean;
  pending?: boolean;
}

describe('runReconnection', () => {
  it.each<[string, ReconnectCase, string[]]>([
    ['first render while online, queue waiting', { wasOffline: false, first: true, legacy: true, pending: true }, ['healContentCache', 'replayLegacyOfflineQueue', 'hasPendingNoteOps', 'syncPendingOps']],
    ['first render, nothing waiting', { wasOffline: false, first: true }, ['healContentCache', 'hasPendingNoteOps']],
    ['back online after being offline', { wasOffline: true, first: false, pending: true }, ['healContentCache', 'hasPendingNoteOps', 'syncPendingOps', 'refreshAll']],
    ['back online, empty queue: still refreshes', { wasOffline: true, first: false }, ['healContentCache', 'hasPendingNoteOps', 'refreshAll']],
    ['online again without having been offline', { wasOffline: false, first: false, legacy: true, pending: true }, ['healContentCache', 'replayLegacyOfflineQueue']],
  ])('%s', async (_label, c, expected) => {
    const { calls, target } = reconnectTarget({ legacy: c.legacy, pending: c.pending });
    await runReconnection(target, c.wasOffline, c.first);
    expect(calls).toEqual(expected);
  });

  it('a failing step does not keep the later ones from running', async () => {
    const { calls, target } = reconnectTarget({ legacy: true, pending: true, failing: ['healContentCache', 'replayLegacyOfflineQueue', 'syncPendingOps'] });
    await expect(runReconnection(target, true, false)).resolves.toBeUndefined();
    expect(calls).toEqual(['healContentCache', 'replayLegacyOfflineQueue', 'hasPendingNoteOps', 'syncPendingOps', 'refreshAll']);
  });

  it('an unreadable queue counts as empty', async () => {
    const { calls, target } = reconnectTarget({ failing: ['hasPendingNoteOps', 'refreshAll'] });
    await expect(runReconnection(target, true, false)).resolves.toBeUndefined();
    expect(calls).toEqual(['healContentCache', 'hasPendingNoteOps', 'refreshAll']);
  });
});
