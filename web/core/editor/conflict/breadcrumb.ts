import type { NoteRecord, NotebookRecord, ShelfRecord } from '../../stores/notes/types';

// Where the open note lives: shelf, then notebooks from the top down to the note's own.

/** Notebooks followed upwards at most. */
export const BREADCRUMB_MAX_DEPTH = 16;
export const BREADCRUMB_ELLIPSIS = '…';

export interface Breadcrumb {
  /** Segments to draw (the middle ones folded into "…" beyond three). */
  shown: string[];
  /** The whole path, for the hover text. */
  full: string;
  /** A notebook of the chain that is not known locally (its list should be fetched again). */
  missingNotebookId: string | null;
  /** The note belongs to no notebook. */
  orphaned: boolean;
}

export function noteBreadcrumb(
  note: Pick<NoteRecord, 'notebook_id' | 'is_orphaned'>,
  notebooks: readonly Pick<NotebookRecord, 'id' | 'name' | 'parent_id' | 'shelf_id'>[],
  shelves: readonly Pick<ShelfRecord, 'id' | 'name'>[],
): Breadcrumb {
  const start = note.notebook_id === null || note.notebook_id === undefined || note.notebook_id === '' ? null : String(note.notebook_id);
  if (start === null || Number(note.is_orphaned) === 1) return { shown: [], full: '', missingNotebookId: null, orphaned: true };
  const byId = new Map(notebooks.map((nb) => [String(nb.id), nb]));
  const chain: (typeof notebooks)[number][] = [];
  const seen = new Set<string>();
  let missing: string | null = null;
  let id: string | null = start;
  while (id !== null && chain.length < BREADCRUMB_MAX_DEPTH && !seen.has(id)) {
    seen.add(id);
    const notebook = byId.get(id);
    if (!notebook) {
      missing = id;
      break;
    }
    chain.push(notebook);
    id = notebook.parent_id === null || notebook.parent_id === undefined || notebook.parent_id === '' ? null : String(notebook.parent_id);
  }
  chain.reverse();
  const top = chain[0];
  const shelfId = top?.shelf_id ?? null;
  const shelf = missing === null && shelfId !== null ? shelves.find((s) => String(s.id) === String(shelfId)) : undefined;
  const segments = [...(shelf ? [shelf.name] : []), ...chain.map((nb) => nb.name)];
  const shown = segments.length > 3 ? [segments[0] as string, BREADCRUMB_ELLIPSIS, segments[segments.length - 1] as string] : segments;
  return { shown, full: segments.join(' › '), missingNotebookId: missing, orphaned: false };
}
