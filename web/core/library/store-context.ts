// Which notes store the sidebar works on: the page's, unless a test or an embedding page
// provides another.
import { createContext, createElement, type ReactNode, useContext } from 'react';
import { useStore } from 'zustand';
import { useNotesStore } from '../stores/notes';
import type { NotesState } from '../stores/notes/state';
import type { NotesStore } from '../stores/notes/store';
import type { View } from '../stores/notes/types';

const NotesStoreContext = createContext<NotesStore>(useNotesStore);

export function NotesStoreProvider({ store, children }: { store: NotesStore; children?: ReactNode }) {
  return createElement(NotesStoreContext.Provider, { value: store }, children);
}

/** The store itself, for actions and reads inside event handlers. */
export function useNotesStoreApi(): NotesStore {
  return useContext(NotesStoreContext);
}

export function useNotes<T>(selector: (state: NotesState) => T): T {
  return useStore(useContext(NotesStoreContext), selector);
}

/** Shows a view in the list; a failed list fetch leaves the cached list and is only logged. */
export function showView(store: NotesStore, view: View): void {
  store
    .getState()
    .selectView(view)
    .catch((error: unknown) => console.warn('[sidebar] list fetch failed', error));
}
