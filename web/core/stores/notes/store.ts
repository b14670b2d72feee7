// The notes store: the page's single model of the library and the open note.

import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { createContext, type NotesContext, type NotesStoreDeps } from './context';
import { createLibraryActions } from './library-actions';
import { createNoteActions } from './notes-actions';
import { drainPendingOps } from './replay';
import { initialNotesData, type NotesState } from './state';

export type NotesStore = UseBoundStore<StoreApi<NotesState>> & {
  /** The state beside the store (in-flight saves, id map), for the helpers of this folder. */
  context: NotesContext;
};

export function createNotesStore(deps: NotesStoreDeps): NotesStore {
  let ctx!: NotesContext;
  const store = create<NotesState>()((set, get) => {
    ctx = createContext(get, set, deps);
    return {
      ...initialNotesData(),
      ...createNoteActions(ctx),
      ...createLibraryActions(ctx),
      syncPendingOps: () => drainPendingOps(ctx),
    };
  });
  return Object.assign(store, { context: ctx });
}

/** Remembers a running save of a note; forgotten when it settles unless a newer save replaced it. */
export function trackInflightSave(store: NotesStore, noteId: string, request: Promise<unknown>): void {
  store.context.inflight.track(noteId, request);
}

/** Resolves when the note's running save settles, or after `limitMs`; at once when none runs. */
export function awaitInflightSave(store: NotesStore, noteId: string, limitMs?: number): Promise<void> {
  return store.context.inflight.wait(noteId, limitMs);
}

/** The server id of a note created locally, once the replay created it. */
export function serverIdOf(store: NotesStore, localId: string): string | undefined {
  return store.context.serverIdOf.get(localId);
}

/** Resolves once the server lists already shown have been written to the offline cache. */
export function settleCacheWrites(store: NotesStore): Promise<void> {
  return store.context.listWrites.idle();
}
