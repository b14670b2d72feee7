// Cache work that needs the server: downloads, reconciling a cached view with a complete server
// list, and marking a note deleted while the server cannot be told.

import { getErrorStatus } from '../api/errors';
import { noteApi } from '../api/clients/notes';
import type { CachedNote, NoteRecord, View } from '../stores/notes/types';
import type { OfflineDb } from './db';
import type { NoteMemoryCache } from './memory-cache';
import { fromServerNote } from './records';

export interface CacheContext {
  db: OfflineDb;
  memory: NoteMemoryCache;
}

export const RECONCILE_LIMIT = 20;

/**
 * GET the note and write it to the cache as synced, unless local work waits: then the note is
 * what the cache kept. Memory and the answer follow the cache, so an open or a later save never
 * starts from words older than the queued ones.
 */
export async function downloadNote(ctx: CacheContext, id: string): Promise<NoteRecord> {
  const answer = fromServerNote(await noteApi.get(id));
  const downloaded = { ...answer, content: typeof answer.content === 'string' ? answer.content : '' } as NoteRecord;
  if (typeof downloaded.rev === 'number') downloaded.baseRev = downloaded.rev;
  downloaded.dirty = false;
  const cached: CachedNote = { ...downloaded, syncStatus: 'synced', serverUpdatedAt: Number(downloaded.updated_at) || 0, dirty: false };
  // Without a cache (refused or gone) the download is all there is.
  const note: NoteRecord = await ctx.db.putDownloadedNote(cached).catch(() => downloaded);
  ctx.memory.set(note.id, note);
  return note;
}

/**
 * After a complete server list of a notebook or the trash: cached synced notes the answer lacks
 * are checked one by one (at most 20): gone on the server → removed from the cache; moved or
 * (un)deleted → the cached record follows.
 */
export async function reconcileCachedListView(
  ctx: CacheContext,
  view: View,
  cachedList: readonly CachedNote[],
  answer: { items: readonly { id: unknown }[]; total?: number },
): Promise<void> {
  if (view.kind !== 'notebook' && view.kind !== 'trash') return;
  if (answer.items.length < (Number(answer.total) || 0)) return;
  const present = new Set(answer.items.map((item) => String(item.id)));
  const candidates = cachedList.filter(
    (note) => note.syncStatus === 'synced' && !present.has(note.id) && note.type !== 'todo' && (view.kind !== 'notebook' || note.notebook_id === view.notebook_id),
  );
  for (const note of candidates.slice(0, RECONCILE_LIMIT)) {
    let meta: Awaited<ReturnType<typeof noteApi.getMeta>>;
    try {
      meta = await noteApi.getMeta(note.id);
    } catch (error) {
      if (getErrorStatus(error) === 404) await ctx.db.deleteCachedNote(note.id).catch(() => undefined);
      continue;
    }
    // Checked and written in one transaction: a note edited meanwhile keeps its local work.
    await ctx.db
      .updateCachedNote(note.id, (cached, queued) => {
        if (!cached || cached.syncStatus !== 'synced' || queued.length > 0) return null;
        const next: CachedNote = { ...cached };
        let changed = false;
        const deleted = typeof meta.is_deleted === 'boolean' ? Number(meta.is_deleted) : meta.is_deleted;
        if (typeof deleted === 'number' && deleted !== Number(cached.is_deleted ?? 0)) {
          next.is_deleted = deleted;
          next.deleted_at = meta.deleted_at ?? null;
          changed = true;
        }
        if (meta.notebook_id !== undefined && meta.notebook_id !== null && String(meta.notebook_id) !== cached.notebook_id) {
          next.notebook_id = String(meta.notebook_id);
          changed = true;
        }
        return changed ? next : null;
      })
      .catch(() => undefined);
  }
}

/** The note stays in the cache as deleted and a delete waits in the queue. */
export async function markNoteDeletedLocally(ctx: CacheContext, id: string, fallback?: NoteRecord): Promise<void> {
  try {
    let neverSent = false;
    // Read and marked in one transaction, so words saved meanwhile stay in the record.
    await ctx.db.updateCachedNote(id, (stored) => {
      const cached = stored ?? (fallback ? ({ ...fallback, syncStatus: 'synced', serverUpdatedAt: 0 } as CachedNote) : null);
      neverSent = cached?.syncStatus === 'pending_create';
      return cached && !neverSent ? { ...cached, is_deleted: 1, syncStatus: 'pending_delete' } : null;
    });
    // A note that never reached the server simply goes (its queued create goes with it).
    if (neverSent) await ctx.db.deleteCachedNote(id).catch(() => undefined);
  } catch {
    // The queued delete below is what matters.
  }
  await ctx.db.queueNoteOp({ noteId: id, op: 'delete', data: {}, createdAt: Date.now() }).catch(() => undefined);
}
