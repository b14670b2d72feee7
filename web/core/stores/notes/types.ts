// Records shared by the notes store, the offline cache and every screen that shows notes.

export type SyncStatus = 'synced' | 'pending_create' | 'pending_update' | 'pending_delete';

/** A note as the server sends it, plus the fields only this client keeps. */
export interface NoteRecord {
  id: string;
  notebook_id: string | null;
  title: string;
  type?: string;
  content: string;
  content_path?: string;
  preview?: string | null;
  color?: string | null;
  starred?: number;
  pinned?: number;
  is_deleted?: number;
  deleted_at?: number | null;
  word_count?: number;
  next_remind_at?: number | null;
  author_id?: string;
  owner_id?: string;
  created_at: number;
  updated_at: number;
  rev?: number;
  tags?: string[];
  origin_host?: string;
  /** Local: the server revision the local content is based on. */
  baseRev?: number;
  /** Local: the content holds edits the server has not confirmed. */
  dirty?: boolean;
  syncStatus?: SyncStatus;
  serverUpdatedAt?: number;
  is_orphaned?: number;
  /** Local: the content is the local side of a conflict the merge flow owns. */
  conflicted?: boolean;
  [field: string]: unknown;
}

/** A cached note always carries its sync state. */
export type CachedNote = NoteRecord & { syncStatus: SyncStatus; serverUpdatedAt: number };

export interface NotebookRecord {
  id: string;
  shelf_id: string | null;
  parent_id: string | null;
  name: string;
  icon?: string | null;
  color?: string | null;
  is_smart?: number;
  smart_rules?: unknown;
  is_encrypted?: number;
  sort_order?: number;
  created_at?: number;
  updated_at?: number;
  note_count?: number;
  syncStatus?: SyncStatus;
  serverUpdatedAt?: number;
  [field: string]: unknown;
}

export interface ShelfRecord {
  id: string;
  name: string;
  note_count?: number;
  [field: string]: unknown;
}

export interface TagRecord {
  id: string;
  name: string;
  color?: string | null;
  icon?: string | null;
  [field: string]: unknown;
}

export type View =
  | { kind: 'recent' | 'calendar' | 'shared' | 'starred' | 'trash' }
  | { kind: 'notebook'; notebook_id: string }
  | { kind: 'shelf'; shelf_id: string }
  | { kind: 'tag'; tag_id: string };

export type ViewKind = View['kind'];

export interface ConflictRecord {
  noteId: string;
  headRev: number;
  oursVersionId: string;
  at: number;
}

export type NoteOpKind = 'create' | 'update' | 'delete';

/** A queued note operation; `id` is the queue's own increasing key. */
export interface NoteOp {
  id?: number;
  noteId: string;
  op: NoteOpKind;
  data: Record<string, unknown>;
  createdAt: number;
}

export interface NotebookOp {
  id?: number;
  notebookId: string;
  op: NoteOpKind;
  data: Record<string, unknown>;
  createdAt: number;
}
