// When queued changes are replayed and remote lists refreshed. Plain schedulers (testable with
// fake timers) with thin React hooks around them.

export const FIRST_SYNC_DELAY_MS = 3_000;
export const SYNC_EVERY_MS = 30_000;

export interface PendingSyncTarget {
  hasPending(): boolean;
  syncing(): boolean;
  isOnline(): boolean;
  sync(): Promise<void>;
}

/** While online with pending work: a replay after 3 s, then every 30 s. Returns the stop function. */
export function schedulePendingSync(target: PendingSyncTarget, online: boolean, hasPending: boolean): () => void {
  if (!online || !hasPending) return () => undefined;
  const tick = (): void => {
    if (target.isOnline() && target.hasPending() && !target.syncing()) void target.sync().catch(() => undefined);
  };
  let every: ReturnType<typeof setInterval> | undefined;
  const first = setTimeout(() => {
    tick();
    every = setInterval(tick, SYNC_EVERY_MS);
  }, FIRST_SYNC_DELAY_MS);
  return () => {
    clearTimeout(first);
    if (every !== undefined) clearInterval(every);
  };
}

export interface PollTarget {
  isRemote(): boolean;
  syncMode(): string;
  intervalMs(): number;
  visible(): boolean;
  refresh(): Promise<void>;
}

/** Periodic refresh of lists from a remote server in "auto" mode; also on return to the page. */
export function scheduleSyncModePoller(target: PollTarget, events: Pick<EventTarget, 'addEventListener' | 'removeEventListener'> | null, doc: Pick<EventTarget, 'addEventListener' | 'removeEventListener'> | null): () => void {
  if (!target.isRemote() || target.syncMode() !== 'auto') return () => undefined;
  let last = Date.now();
  const run = (): void => {
    last = Date.now();
    void target.refresh().catch(() => undefined);
  };
  const timer = setInterval(() => {
    if (target.visible()) run();
  }, target.intervalMs());
  const onReturn = (): void => {
    if (target.visible() && Date.now() - last >= target.intervalMs()) run();
  };
  doc?.addEventListener('visibilitychange', onReturn);
  events?.addEventListener('focus', onReturn);
  return () => {
    clearInterval(timer);
    doc?.removeEventListener('visibilitychange', onReturn);
    events?.removeEventListener('focus', onReturn);
  };
}

export interface ReconnectTarget {
  healContentCache(): Promise<void>;
  hasLegacyQueue(): boolean;
  replayLegacyOfflineQueue(): Promise<void>;
  hasPendingNoteOps(): Promise<boolean>;
  syncPendingOps(): Promise<void>;
  refreshAll(): Promise<void>;
}

/** What the app shell runs whenever the page comes online (and on the first render while online). */
export async function runReconnection(target: ReconnectTarget, wasOffline: boolean, firstRender: boolean): Promise<void> {
  await target.healContentCache().catch(() => undefined);
  if (target.hasLegacyQueue()) await target.replayLegacyOfflineQueue().catch(() => undefined);
  if (!wasOffline && !firstRender) return;
  if (await target.hasPendingNoteOps().catch(() => false)) await target.syncPendingOps().catch(() => undefined);
  if (!firstRender) await target.refreshAll().catch(() => undefined);
}
