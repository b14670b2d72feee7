import { useEffect, useSyncExternalStore } from 'react';
import { connectivity } from './page';
import { schedulePendingSync, scheduleSyncModePoller, type PendingSyncTarget, type PollTarget } from './timers';

function subscribe(listener: () => void): () => void {
  const stop = connectivity.onConnectivityChange(listener);
  window.addEventListener('online', listener);
  window.addEventListener('offline', listener);
  return () => {
    stop();
    window.removeEventListener('online', listener);
    window.removeEventListener('offline', listener);
  };
}

/** Whether the server can be reached, re-evaluated on every change. */
export function useOnline(): boolean {
  return useSyncExternalStore(subscribe, () => connectivity.isOnline(), () => true);
}

/** Replays queued changes while online and something is pending; also as soon as the server is back. */
export function usePendingOpsSync(online: boolean, hasPending: boolean, target: PendingSyncTarget): void {
  useEffect(() => schedulePendingSync(target, online, hasPending), [online, hasPending, target]);
  useEffect(
    () =>
      connectivity.onServerBack(() => {
        if (target.hasPending() && !target.syncing()) void target.sync().catch(() => undefined);
      }),
    [target],
  );
}

export function useSyncModePoller(target: PollTarget, isRemote: boolean, syncMode: string, intervalMs: number): void {
  useEffect(
    () => scheduleSyncModePoller(target, window, document),
    // The target reads the current values; these inputs restart the schedule when they change.
    [target, isRemote, syncMode, intervalMs],
  );
}
