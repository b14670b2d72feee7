// The page's notes store.
import { getDeviceId } from '../../platform/ids';
import { i18n } from '../../i18n/instance';
import { connectivity, getOfflineOwnerId, isRemoteServer, noteMemoryCache, offlineDb } from '../../offline/page';
import { registerSessionHooks } from '../session-hooks';
import { awaitInflightSave as awaitSave, createNotesStore, trackInflightSave as trackSave } from './store';

export * from './types';
export type { NotesState, NotesData, CreateNoteOptions } from './state';
export { createNotesStore, type NotesStore } from './store';
export type { NotesStoreDeps, ReplayHooks, SyncSettings } from './context';
export { REMOTE_NOTE_REFRESHED_EVENT, type RemoteNoteRefreshedDetail, makeLocalNote } from './notes-actions';
export { setServerTimeZone, formatServerDate, formatServerDateTime } from './server-date';

/** Sync preferences of the page; the session layer sets them (manual/auto mode, interval). */
let syncPrefs = { syncMode: 'auto', intervalMs: 60_000 };
export function setNotesSyncPrefs(prefs: { syncMode: string; intervalSec: number }): void {
  syncPrefs = { syncMode: prefs.syncMode, intervalMs: Math.max(1, prefs.intervalSec) * 1000 };
}

export const useNotesStore = createNotesStore({
  db: offlineDb,
  memory: noteMemoryCache,
  isOnline: () => connectivity.isOnline(),
  noteServerUnreachable: () => connectivity.noteServerUnreachable(),
  ownerId: getOfflineOwnerId,
  translate: (key, fallback) => {
    const text = i18n.t(key);
    return typeof text === 'string' && text !== '' && text !== key ? text : fallback;
  },
  syncSettings: () => ({ isRemote: isRemoteServer(), ...syncPrefs }),
  deviceId: getDeviceId,
  // The editor's conflict handling is loaded only when a replay meets a 409.
  replayHooks: {
    settleFalseConflict: (noteId, content) =>
      import('../../editor/conflict/false-conflict').then((m) => m.settleFalseConflict(noteId, content)),
    emitConflict: () => void import('../../editor/session/save-status').then((m) => m.emitSaveStatus('conflict')),
    slimContent: (content, noteId) => import('../../images/queue').then((m) => m.slimInlineImages(content, noteId)),
  },
});

// The notebook nesting limit follows the signed-in user's settings.
registerSessionHooks({ setNotebookMaxDepth: (depth) => useNotesStore.getState().setNotebookMaxDepth(depth) });

export const trackInflightSave = (noteId: string, request: Promise<unknown>): void => trackSave(useNotesStore, noteId, request);
export const awaitInflightSave = (noteId: string, limitMs?: number): Promise<void> => awaitSave(useNotesStore, noteId, limitMs);
