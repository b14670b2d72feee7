// The sidebar's decisions as plain functions of the store's records, testable without a window.
import { notebookSubtree } from '../stores/notes/library-actions';
import type { NotebookRecord, ShelfRecord, TagRecord, View } from '../stores/notes/types';

/** Drag payload of a note dragged out of the note list. */
export const NOTE_DRAG_TYPE = 'application/x-tavrin-note-id';

/** "1" once the user asked not to be asked again for notebooks without sub-notebooks. */
export const SKIP_DELETE_CONFIRM_KEY = 'tavrin.notebook.skipDeleteConfirm';

/** Tags listed before the "more" link. */
export const VISIBLE_TAG_COUNT = 8;

export function rootNotebooksOf(notebooks: readonly NotebookRecord[], shelfId: string): NotebookRecord[] {
  return notebooks.filter((nb) => nb.shelf_id === shelfId && nb.parent_id === null);
}

export function childrenOf(notebooks: readonly NotebookRecord[], parentId: string): NotebookRecord[] {
  return notebooks.filter((nb) => nb.parent_id === parentId);
}

/** Sub-notebooks at every depth below the notebook. */
export function descendantCount(notebooks: readonly NotebookRecord[], id: string): number {
  return notebookSubtree(notebooks, id).size - 1;
}

/** Whether the notebook or any notebook below it holds notes. */
export function subtreeHoldsNotes(notebooks: readonly NotebookRecord[], id: string): boolean {
  const ids = notebookSubtree(notebooks, id);
  return notebooks.some((nb) => ids.has(nb.id) && (nb.note_count ?? 0) > 0);
}

/** The shelf's own count, else the sum over its notebooks. */
export function shelfNoteCount(shelf: ShelfRecord, notebooks: readonly NotebookRecord[]): number {
  if (typeof shelf.note_count === 'number') return shelf.note_count;
  return notebooks.filter((nb) => nb.shelf_id === shelf.id).reduce((sum, nb) => sum + (nb.note_count ?? 0), 0);
}

/**
 * A shelf may be deleted when it counts no notes and has no notebook at its top. Until its
 * notebooks were fetched that is unknown, so it is not offered.
 */
export function canDeleteShelf(shelf: ShelfRecord, notebooks: readonly NotebookRecord[], notebooksFetched: boolean): boolean {
  return notebooksFetched && shelfNoteCount(shelf, notebooks) === 0 && rootNotebooksOf(notebooks, shelf.id).length === 0;
}

/** depth counts from 0 at the top of a shelf; the child would sit at level depth + 2. */
export function canAddChild(depth: number, maxDepth: number): boolean {
  return depth < maxDepth - 1;
}

/** The notebook's ancestors, nearest first. */
export function ancestorsOf(notebooks: readonly NotebookRecord[], id: string): string[] {
  const byId = new Map(notebooks.map((nb) => [nb.id, nb]));
  const out: string[] = [];
  const seen = new Set([id]);
  for (let at = byId.get(id)?.parent_id ?? null; at !== null && !seen.has(at); at = byId.get(at)?.parent_id ?? null) {
    seen.add(at);
    out.push(at);
  }
  return out;
}

export function visibleTags(tags: readonly TagRecord[], showAll: boolean): { shown: TagRecord[]; hidden: number } {
  if (showAll || tags.length <= VISIBLE_TAG_COUNT) return { shown: [...tags], hidden: 0 };
  return { shown: tags.slice(0, VISIBLE_TAG_COUNT), hidden: tags.length - VISIBLE_TAG_COUNT };
}

export function isViewOf(view: View, kind: View['kind'], id?: string): boolean {
  if (view.kind !== kind) return false;
  switch (view.kind) {
    case 'notebook':
      return view.notebook_id === id;
    case 'shelf':
      return view.shelf_id === id;
    case 'tag':
      return view.tag_id === id;
    default:
      return true;
  }
}

/** Gap between a picker and its button, and the least distance it keeps from the window's edges. */
export const PICKER_GAP = 6;
export const PICKER_EDGE = 8;

/**
 * Where a picker opens: beside its button at the button's top; to the left of that point when it
 * would pass the right edge; lifted to end above the bottom edge when it would pass it. It never
 * starts outside the window's top or left edge, where nothing of it could be reached.
 */
export function placePicker(
  anchor: { top: number; right: number },
  size: { width: number; height: number },
  viewport: { width: number; height: number },
): { left: number; top: number } {
  let left = anchor.right + PICKER_GAP;
  if (left + size.width > viewport.width - PICKER_EDGE) left -= size.width + 2 * PICKER_GAP;
  let top = anchor.top;
  if (top + size.height > viewport.height - PICKER_EDGE) top = viewport.height - PICKER_EDGE - size.height;
  return { left: Math.max(PICKER_EDGE, left), top: Math.max(PICKER_EDGE, top) };
}
