// Shelves, notebooks and tags as far as the note actions need them: lists that keep the cached
// copy when the server cannot be reached, and the current shelf.

import { notebookApi, shelfApi, tagApi } from '../../api/clients/library';
import type { NotesContext } from './context';
import type { NotesActions } from './state';
import type { NotebookRecord, ShelfRecord, TagRecord } from './types';

type LibraryActions = Pick<NotesActions, 'setNotebookMaxDepth' | 'fetchShelves' | 'fetchNotebooks' | 'fetchTags' | 'selectShelf'>;

const withTextIds = <T extends { id: unknown }>(items: T[]): (T & { id: string })[] => items.map((item) => ({ ...item, id: String(item.id) }));

export function createLibraryActions(ctx: NotesContext): LibraryActions {
  const { get, set, db } = ctx;
  return {
    setNotebookMaxDepth: (n) => set({ notebookMaxDepth: n }),
    async fetchShelves() {
      const shelves = withTextIds(await shelfApi.list<ShelfRecord>());
      set((state) => ({ shelves, currentShelfId: state.currentShelfId ?? shelves[0]?.id ?? null }));
    },
    async fetchNotebooks(shelfId) {
      let notebooks: NotebookRecord[];
      try {
        notebooks = withTextIds(await notebookApi.list<NotebookRecord>(shelfId ?? undefined)).map((nb) => ({
          ...nb,
          shelf_id: nb.shelf_id === null || nb.shelf_id === undefined ? null : String(nb.shelf_id),
          parent_id: nb.parent_id === null || nb.parent_id === undefined ? null : String(nb.parent_id),
        }));
        void db.mergeServerNotebooksIntoCache(notebooks).catch(() => undefined);
      } catch (error) {
        const cached = await db.listCachedNotebooks().catch(() => [] as NotebookRecord[]);
        if (cached.length > 0 && get().notebooks.length === 0) set({ notebooks: cached.filter((nb) => !shelfId || nb.shelf_id === shelfId) });
        throw error;
      }
      // Notebooks created locally and not yet on the server stay listed.
      const local = (await db.listCachedNotebooks().catch(() => [] as NotebookRecord[])).filter(
        (nb) => nb.syncStatus === 'pending_create' && (!shelfId || nb.shelf_id === shelfId) && !notebooks.some((s) => s.id === nb.id),
      );
      set({ notebooks: [...notebooks, ...local] });
    },
    async fetchTags() {
      set({ tags: withTextIds(await tagApi.list<TagRecord>()) });
    },
    selectShelf: (id) => set({ currentShelfId: id }),
  };
}
