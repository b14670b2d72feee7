// The page's own offline layer: one database, one connectivity watch, one memory cache.

import { getBaseUrl, getDesktopSidecarBase, getDirectBaseUrl } from '../api/base-url';
import { registerSessionHooks } from '../stores/session-hooks';
import type { CachedNote, NoteRecord, View } from '../stores/notes/types';
import { createConnectivity } from './connectivity';
import { createOfflineDb } from './db';
import { NoteMemoryCache } from './memory-cache';
import { downloadNote as download, markNoteDeletedLocally as markDeleted, reconcileCachedListView as reconcile } from './remote';
import { offlineDbNameFor, scopedDbName, serverKeyOf } from './scope';
import { isRemoteBase, selectOfflineView } from './views';

let ownerId: string | null = null;
/** The server the signed-in user signed in to. */
let ownerServerKey: string | null = null;
/** The signed-in user's database on the server of the moment they signed in. */
let ownerDbName: string | null = null;

export const offlineDb = createOfflineDb({
  name: () => ownerDbName,
  onSpill: (error) => console.warn('[offline] the offline database refused a queued change; it is kept in memory for this session', error),
});

export const noteMemoryCache = new NoteMemoryCache();

export const connectivity = createConnectivity({
  baseUrl: getBaseUrl,
  browserOnline: () => typeof navigator === 'undefined' || navigator.onLine !== false,
  fetch: (...args) => fetch(...args),
  target: typeof window === 'undefined' ? null : window,
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
});

export const {
  openOfflineDb,
  clearOfflineDb,
  putCachedNote,
  getCachedNote,
  listCachedNotes,
  deleteCachedNote,
  mergeServerNotesIntoCache,
  queueNoteOp,
  listNoteOps,
  deleteNoteOp,
  updateNoteOp,
  hasPendingNoteOps,
  replaceLocalNote,
  putCachedNotebook,
  listCachedNotebooks,
  deleteCachedNotebook,
  mergeServerNotebooksIntoCache,
  saveServerNotebook,
  replaceLocalNotebook,
  queueNotebookOp,
  listNotebookOps,
  deleteNotebookOp,
  clearNotebookOps,
} = offlineDb;

export const healContentCache = (): Promise<void> => offlineDb.healContentCache(typeof localStorage === 'undefined' ? null : localStorage);

export const isOnline = (): boolean => connectivity.isOnline();
export const onConnectivityChange = (listener: () => void): (() => void) => connectivity.onConnectivityChange(listener);

/**
 * Who is signed in (the session tells, at start-up, sign-in and sign-out). The cache and queues
 * switch to that user's database on the current server; another's stay where they are.
 */
const ownerListeners = new Set<() => void>();

/** Called whenever the signed-in user (or their server) changes; returns the function that stops it. */
export function onOfflineOwnerChange(listener: () => void): () => void {
  ownerListeners.add(listener);
  return () => ownerListeners.delete(listener);
}

export function setOfflineOwnerId(id: string | number | null | undefined): void {
  const before = ownerDbName;
  ownerId = id === null || id === undefined || id === '' ? null : String(id);
  const href = typeof window === 'undefined' ? null : window.location.href;
  ownerServerKey = ownerId === null ? null : serverKeyOf(getDirectBaseUrl(), getDesktopSidecarBase(), href);
  ownerDbName = ownerId === null || ownerServerKey === null ? null : offlineDbNameFor(ownerServerKey, ownerId);
  if (ownerDbName !== before) {
    for (const listener of [...ownerListeners]) {
      try {
        listener();
      } catch (error) {
        console.warn('[offline] owner listener failed', error);
      }
    }
  }
}
export const getOfflineOwnerId = (): string | null => ownerId;

/**
 * The name of another per-user database (attachment blobs, pending uploads) for whoever is signed
 * in now, scoped like the offline database; null while nobody is.
 */
export function ownerScopedDbName(base: string): string | null {
  return ownerServerKey === null ? null : scopedDbName(base, ownerServerKey, ownerId);
}

export async function listOfflineView(view: View): Promise<CachedNote[]> {
  const [notes, notebooks] = await Promise.all([listCachedNotes(), view.kind === 'shelf' ? listCachedNotebooks() : Promise.resolve([])]);
  return selectOfflineView(view, notes, notebooks, ownerId);
}

export function isRemoteServer(): boolean {
  const href = typeof window === 'undefined' ? null : window.location.href;
  return isRemoteBase(getBaseUrl(), href);
}

const cacheContext = { db: offlineDb, memory: noteMemoryCache };
export const downloadNote = (id: string): Promise<NoteRecord> => download(cacheContext, id);
export const markNoteDeletedLocally = (id: string): Promise<void> => markDeleted(cacheContext, id);
export const reconcileCachedListView = (view: View, cached: CachedNote[], answer: { items: { id: unknown }[]; total?: number }): Promise<void> =>
  reconcile(cacheContext, view, cached, answer);

// The session reaches the offline layer through its hooks (it does not import this module).
registerSessionHooks({ setOfflineOwnerId });
