import type { ConflictRecord, NoteRecord, NotebookRecord, ShelfRecord, TagRecord, View } from './types';

export interface NotesData {
  shelves: ShelfRecord[];
  notebooks: NotebookRecord[];
  tags: TagRecord[];
  notes: NoteRecord[];
  notesTotal: number;
  notesLoading: boolean;
  /** Why the list of the current view could not be loaded (the list is then empty), or null. */
  notesError: string | null;
  noteCreating: boolean;
  syncingPending: boolean;
  hasPending: boolean;
  conflict: ConflictRecord | null;
  remoteHeads: Record<string, number>;
  notebookMaxDepth: number;
  serverTimezone: string;
  currentShelfId: string | null;
  currentView: View;
  currentNoteId: string | null;
  currentNote: NoteRecord | null;
  contentLoading: boolean;
  selectedNoteIds: Set<string>;
  isSelectMode: boolean;
}

export interface NotebookBody {
  shelf_id: string | null;
  parent_id?: string | null;
  name: string;
}

export interface CreateNoteOptions {
  title?: string;
  type?: string;
  content?: string;
}

export interface UpdateLocalOptions {
  markDirty?: boolean;
  persist?: boolean;
  /**
   * The conflicted copy a merge was built from (null: there was none). A conflicted copy other
   * than it (written after the merge read it) holds newer words: it is kept, not replaced.
   */
  mergedFrom?: string | null;
}

export interface NotesActions {
  setConflict(record: ConflictRecord): void;
  clearConflict(): void;
  recordRemoteHead(noteId: string, rev: number): void;
  remoteHeadAhead(noteId: string): number | null;

  fetchPublicSettings(): Promise<void>;
  fetchNotes(query?: Record<string, unknown>, options?: { force?: boolean }): Promise<void>;
  refreshAll(): Promise<void>;
  fetchNote(id: string): Promise<NoteRecord>;
  revalidateNote(id: string, options?: { force?: boolean; authoritative?: boolean }): Promise<NoteRecord>;
  selectView(view: View): Promise<void>;
  selectNote(id: string | null): Promise<void>;

  createNote(notebookId: string | null, options?: CreateNoteOptions): Promise<NoteRecord>;
  duplicateNote(id: string): Promise<NoteRecord>;
  importNotes(notebookId: string, items: { title: string; content: string }[]): Promise<{ ok: number; skip: number }>;
  updateNote(id: string, patch: Record<string, unknown>): Promise<NoteRecord>;
  updateNoteLocal(id: string, patch: Record<string, unknown>, options?: UpdateLocalOptions): void;
  deleteNote(id: string): Promise<void>;
  restoreNote(id: string, notebookId?: string | null): Promise<void>;
  permanentDeleteNote(id: string): Promise<void>;
  toggleStar(id: string): Promise<void>;
  moveNoteToNotebook(id: string, notebookId: string): Promise<void>;

  setNotebookMaxDepth(n: number): void;
  fetchShelves(): Promise<void>;
  fetchNotebooks(shelfId?: string | null): Promise<void>;
  fetchTags(): Promise<void>;
  selectShelf(id: string | null): Promise<void>;
  createShelf(name: string): Promise<ShelfRecord>;
  updateShelf(id: string, name: string): Promise<void>;
  deleteShelf(id: string): Promise<void>;
  createNotebook(body: NotebookBody): Promise<NotebookRecord>;
  updateNotebook(id: string, name: string): Promise<void>;
  updateNotebookMeta(id: string, patch: Record<string, unknown>): Promise<void>;
  moveNotebook(id: string, patch: { shelf_id?: string | null; parent_id?: string | null }): Promise<void>;
  deleteNotebook(id: string): Promise<void>;
  resolveNotebookId(id: string): Promise<string>;
  createTag(body: { name: string; color?: string | null; icon?: string | null }): Promise<TagRecord>;
  addNoteTag(noteId: string, tagId: string): Promise<void>;
  removeNoteTag(noteId: string, tagId: string): Promise<void>;
  batchAddTag(tagId: string): Promise<void>;

  enterSelectMode(): void;
  exitSelectMode(): void;
  toggleSelectNote(id: string): void;
  selectAll(): void;
  clearSelection(): void;
  batchDelete(): Promise<void>;
  batchMove(notebookId: string): Promise<void>;

  syncPendingOps(): Promise<void>;
}

export type NotesState = NotesData & NotesActions;

export function browserTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

export function initialNotesData(): NotesData {
  return {
    shelves: [],
    notebooks: [],
    tags: [],
    notes: [],
    notesTotal: 0,
    notesLoading: false,
    notesError: null,
    noteCreating: false,
    syncingPending: false,
    hasPending: false,
    conflict: null,
    remoteHeads: {},
    notebookMaxDepth: 5,
    serverTimezone: browserTimeZone(),
    currentShelfId: null,
    currentView: { kind: 'recent' },
    currentNoteId: null,
    currentNote: null,
    contentLoading: false,
    selectedNoteIds: new Set(),
    isSelectMode: false,
  };
}
