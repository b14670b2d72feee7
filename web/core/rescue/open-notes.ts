// The notes shown in other windows of this application (note popouts): the main window keeps its
// own editor away from them. "opening" while a window is being made, "open" once it said hello.

import { create } from 'zustand';

export type OpenNoteState = 'opening' | 'open';

export interface OpenNotesState {
  entries: Record<string, OpenNoteState>;
  markOpening(id: string): void;
  markOpen(id: string): void;
  remove(id: string): void;
  /** The windows that exist: every given note is open, "opening" entries stay, all others go. */
  reconcile(ids: readonly string[]): void;
}

export const useOpenNotesStore = create<OpenNotesState>()((set) => ({
  entries: {},
  markOpening: (id) => set((state) => ({ entries: { ...state.entries, [id]: 'opening' } })),
  markOpen: (id) => set((state) => ({ entries: { ...state.entries, [id]: 'open' } })),
  remove: (id) =>
    set((state) => {
      if (!(id in state.entries)) return state;
      const entries = { ...state.entries };
      delete entries[id];
      return { entries };
    }),
  reconcile: (ids) =>
    set((state) => {
      const entries: Record<string, OpenNoteState> = {};
      for (const [id, value] of Object.entries(state.entries)) if (value === 'opening') entries[id] = value;
      for (const id of ids) entries[id] = 'open';
      return { entries };
    }),
}));

export function isPoppedOut(entries: Readonly<Record<string, OpenNoteState>>, id: string | null | undefined): boolean {
  return typeof id === 'string' && Object.prototype.hasOwnProperty.call(entries, id) && entries[id] === 'open';
}

export function useIsPoppedOut(id: string | null | undefined): boolean {
  return useOpenNotesStore((state) => isPoppedOut(state.entries, id));
}
