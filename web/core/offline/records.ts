// Reading records back from the cache and the queue, and merging server list items into it.
// Stored data may come from older versions of this client or be damaged: nothing here throws.

import type { CachedNote, NoteOp, NoteOpKind, NotebookOp, SyncStatus } from '../stores/notes/types';

export type ServerNote = Record<string, unknown> & { id: string | number };

const STATUSES = new Set<SyncStatus>(['synced', 'pending_create', 'pending_update', 'pending_delete']);
const OP_KINDS = new Set<NoteOpKind>(['create', 'update', 'delete']);

const isObject = (value: unknown): value is Record<string, unknown> => value !== null && typeof value === 'object' && !Array.isArray(value);

/** Content kept as text; a structured value from an older client is kept as its JSON. */
function contentText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === undefined || value === null) return '';
  try {
    return JSON.stringify(value) ?? '';
  } catch {
    return '';
  }
}

/** A cached note as this client expects it, or null for something that is not a note at all. */
export function normaliseCachedNote(row: unknown): CachedNote | null {
  if (!isObject(row)) return null;
  // Records this client wrote are already in shape: no copy (lists read thousands of them).
  if (
    typeof row.id === 'string' && row.id !== '' && typeof row.content === 'string' && typeof row.title === 'string' &&
    STATUSES.has(row.syncStatus as SyncStatus) && typeof row.updated_at === 'number' && typeof row.created_at === 'number' &&
    typeof row.serverUpdatedAt === 'number' && (row.notebook_id === null || typeof row.notebook_id === 'string')
  ) {
    return row as CachedNote;
  }
  const id = row.id;
  if ((typeof id !== 'string' || id === '') && typeof id !== 'number') return null;
  const status = STATUSES.has(row.syncStatus as SyncStatus) ? (row.syncStatus as SyncStatus) : row.dirty ? 'pending_update' : 'synced';
  return {
    ...row,
    id: String(id),
    notebook_id: row.notebook_id === undefined || row.notebook_id === null ? null : String(row.notebook_id),
    title: typeof row.title === 'string' ? row.title : '',
    content: contentText(row.content),
    created_at: Number(row.created_at) || 0,
    updated_at: Number(row.updated_at) || 0,
    syncStatus: status,
    serverUpdatedAt: Number(row.serverUpdatedAt) || 0,
  } as CachedNote;
}

export function normaliseNoteOp(row: unknown): NoteOp | null {
  if (!isObject(row) || typeof row.id !== 'number' || !OP_KINDS.has(row.op as NoteOpKind)) return null;
  if (typeof row.noteId !== 'string' && typeof row.noteId !== 'number') return null;
  return { id: row.id, noteId: String(row.noteId), op: row.op as NoteOpKind, data: isObject(row.data) ? row.data : {}, createdAt: Number(row.createdAt) || 0 };
}

export function normaliseNotebookOp(row: unknown): NotebookOp | null {
  if (!isObject(row) || typeof row.id !== 'number' || !OP_KINDS.has(row.op as NoteOpKind)) return null;
  if (typeof row.notebookId !== 'string' && typeof row.notebookId !== 'number') return null;
  return { id: row.id, notebookId: String(row.notebookId), op: row.op as NoteOpKind, data: isObject(row.data) ? row.data : {}, createdAt: Number(row.createdAt) || 0 };
}

/** A server note with text ids, as every local comparison expects them. */
export function fromServerNote(item: ServerNote): Record<string, unknown> & { id: string } {
  const out: Record<string, unknown> & { id: string } = { ...item, id: String(item.id) };
  if (item.notebook_id !== undefined && item.notebook_id !== null) out.notebook_id = String(item.notebook_id);
  return out;
}

/**
 * The cache record for a server list item, or null when the cached record holds unsynced work
 * (never overwritten by a list). Content: the item's when it has one; emptied when the server
 * changed the note since the cached copy; else the cached content and its base revision.
 */
export function mergeServerNote(cached: CachedNote | null, item: ServerNote): CachedNote | null {
  if (cached && cached.syncStatus !== 'synced') return null;
  const server = fromServerNote(item);
  const serverUpdatedAt = Number(server.updated_at) || 0;
  let content: string;
  let baseRev: number | undefined;
  if (typeof server.content === 'string') {
    content = server.content;
    baseRev = typeof server.rev === 'number' ? server.rev : undefined;
  } else if (cached && cached.content !== '' && serverUpdatedAt > (cached.serverUpdatedAt || 0)) {
    content = '';
  } else {
    content = cached?.content ?? '';
    baseRev = cached?.baseRev;
  }
  const record = { ...server, content, syncStatus: 'synced', serverUpdatedAt, dirty: false } as CachedNote;
  if (baseRev !== undefined) record.baseRev = baseRev;
  else delete record.baseRev;
  return record;
}

/** The same fields with the same values (lists and objects compared by their JSON). */
export function sameRecord(a: Record<string, unknown>, b: Record<string, unknown>): boolean {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => {
    const x = a[key];
    const y = b[key];
    if (x === y) return true;
    return typeof x === 'object' && x !== null && typeof y === 'object' && y !== null && JSON.stringify(x) === JSON.stringify(y);
  });
}

/** A record written while operations of its note still wait in the queue keeps an unsynced state. */
export function unsyncedWhileQueued(next: CachedNote, cached: CachedNote | null): CachedNote {
  const status = cached && cached.syncStatus !== 'synced' ? cached.syncStatus : 'pending_update';
  return { ...next, syncStatus: status, ...(cached?.dirty ? { dirty: true } : {}) };
}

// Bookkeeping of a queued operation, not fields of the note.
const OP_BOOKKEEPING = new Set(['updated_at', 'base_rev', 'device_id', 'client_id']);
// What goes with queued content: the state of the words waiting to be sent.
const CONTENT_STATE = ['dirty', 'baseRev', 'conflicted'] as const;

/**
 * `next` with the cached values of every field a queued create or update of the note still
 * carries: those are newer than anything answered for an earlier request, and the record must
 * show what the queue will send.
 */
export function keepQueuedFields(next: CachedNote, cached: CachedNote | null, queued: readonly NoteOp[]): CachedNote {
  if (!cached || queued.length === 0) return next;
  const out: Record<string, unknown> = { ...next };
  const held = cached as unknown as Record<string, unknown>;
  for (const op of queued) {
    if (op.op === 'delete') continue;
    for (const field of Object.keys(op.data)) {
      if (OP_BOOKKEEPING.has(field) || !(field in held)) continue;
      out[field] = held[field];
      if (field === 'content') {
        for (const state of CONTENT_STATE) {
          if (state in held) out[state] = held[state];
          else delete out[state];
        }
      }
    }
  }
  return out as unknown as CachedNote;
}
