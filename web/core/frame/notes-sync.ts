// Background work of the notes workspace while it is shown: replaying queued changes, the
// periodic refresh of a remote server, the reconnection steps, and the check of the open note
// against the server before its editor shows.
import { useEffect, useRef, useState } from 'react';
import { hasLegacyQueue, replayLegacyOfflineQueue } from '../offline/legacy-queue';
import { usePendingOpsSync, useSyncModePoller } from '../offline/hooks';
import { connectivity, hasPendingNoteOps, healContentCache, isRemoteServer } from '../offline/page';
import { type PendingSyncTarget, type PollTarget, type ReconnectTarget, runReconnection } from '../offline/timers';
import { awaitInflightSave, useNotesStore } from '../stores/notes';
import { useUiPrefsStore } from '../stores/ui-prefs';

/** How long the open note's running save is waited for before it is checked against the server. */
export const OPEN_NOTE_SAVE_WAIT_MS = 4000;

const notes = () => useNotesStore.getState();

const pendingTarget: PendingSyncTarget = {
  hasPending: () => notes().hasPending,
  syncing: () => notes().syncingPending,
  isOnline: () => connectivity.isOnline() && !connectivity.isServerUnreachable(),
  sync: () => notes().syncPendingOps(),
};

const pollTarget: PollTarget = {
  isRemote: isRemoteServer,
  syncMode: () => useUiPrefsStore.getState().syncMode,
  intervalMs: () => Math.max(1, useUiPrefsStore.getState().syncIntervalSec) * 1000,
  visible: () => typeof document === 'undefined' || document.visibilityState !== 'hidden',
  refresh: () => notes().refreshAll(),
};

const reconnectTarget: ReconnectTarget = {
  healContentCache,
  hasLegacyQueue,
  replayLegacyOfflineQueue,
  hasPendingNoteOps,
  syncPendingOps: () => notes().syncPendingOps(),
  refreshAll: () => notes().refreshAll(),
};

/** Runs the reconnection steps on the first render while online and whenever `online` turns true. */
export function useReconnection(online: boolean, target: ReconnectTarget = reconnectTarget): void {
  const previous = useRef<boolean | null>(null);
  useEffect(() => {
    const before = previous.current;
    previous.current = online;
    if (!online || before === true) return;
    void runReconnection(target, before === false, before === null);
  }, [online, target]);
}

export function useNotesBackground(online: boolean): void {
  const hasPending = useNotesStore((s) => s.hasPending);
  const syncMode = useUiPrefsStore((s) => s.syncMode);
  const intervalSec = useUiPrefsStore((s) => s.syncIntervalSec);
  usePendingOpsSync(online, hasPending, pendingTarget);
  useSyncModePoller(pollTarget, isRemoteServer(), syncMode, intervalSec * 1000);
  useReconnection(online);
}

/**
 * At mount, a note open from before (not one still being created) waits for its running save
 * and is checked against the server; its editor shows only then, or at once when another note
 * is opened meanwhile. Failures show the editor too.
 */
export function useOpenNoteReady(): boolean {
  const [checking] = useState(() => {
    const id = notes().currentNoteId;
    return id !== null && !id.startsWith('__opt_') ? id : null;
  });
  const [done, setDone] = useState(checking === null);
  const currentId = useNotesStore((s) => s.currentNoteId);
  useEffect(() => {
    if (checking === null) return undefined;
    let alive = true;
    void (async () => {
      try {
        await awaitInflightSave(checking, OPEN_NOTE_SAVE_WAIT_MS);
        await notes().revalidateNote(checking);
      } catch {
        // The editor shows what the store has.
      }
      if (alive) setDone(true);
    })();
    return () => {
      alive = false;
    };
  }, [checking]);
  return done || currentId !== checking;
}
