// Where editor content goes when the server did not take it: the offline cache, the memory cache
// and (for edits waiting to be sent) the operation queue, so that nothing typed is lost.

import { forwardQueuedChange, handOverWords, isLatestHandOver, queuedNoteIds } from '../../stores/notes/context';
import { keepQueuedFields } from '../../offline/records';
import type { NotesStore } from '../../stores/notes/store';
import type { CachedNote, NoteRecord } from '../../stores/notes/types';

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** The freshest record the store knows for a note: the open note, the memory entry, the list entry. */
export function knownNote(store: NotesStore, noteId: string): NoteRecord | undefined {
  const state = store.getState();
  if (state.currentNote?.id === noteId) return state.currentNote;
  return store.context.memory.get(noteId) ?? state.notes.find((note) => note.id === noteId);
}

/** The server revision the note's content was edited from, when known. */
export function baseRevOf(store: NotesStore, noteId: string): number | undefined {
  const rev = knownNote(store, noteId)?.baseRev;
  return isNumber(rev) ? rev : undefined;
}

/** The id the server knows the note by (a note created offline may have reached it meanwhile). */
export function serverNoteId(store: NotesStore, noteId: string): string {
  return store.context.serverIdOf.get(noteId) ?? noteId;
}

/** Whether operations of this note still wait in the queue (a newer save must wait behind them). */
export async function hasQueuedOps(store: NotesStore, noteId: string): Promise<boolean> {
  return (await queuedNoteIds(store.context)).has(noteId);
}

function minimalRecord(noteId: string, now: number): NoteRecord {
  return { id: noteId, notebook_id: null, title: '', content: '', created_at: now, updated_at: now };
}

export interface UnsavedContent {
  content: string;
  baseRev: number | undefined;
  deviceId: string;
  now?: number;
}

/**
 * Keeps content the server has not taken: the cached record becomes a pending update with the
 * base revision, and an update operation is queued (coalesced with one already waiting), so the
 * replay sends it later. The store learns that work is pending.
 */
export async function persistUnsavedContent(store: NotesStore, noteId: string, { content, baseRev, deviceId, now = Date.now() }: UnsavedContent): Promise<void> {
  const ctx = store.context;
  const known = knownNote(store, noteId);
  const handOver = handOverWords(ctx, noteId);
  const data: Record<string, unknown> = { content, updated_at: now, device_id: deviceId };
  if (isNumber(baseRev)) data.base_rev = baseRev;
  const record = await ctx.db.queueNoteChange({ noteId, op: 'update', data, createdAt: now }, (cached) => {
    const base = (cached ?? known ?? minimalRecord(noteId, now)) as CachedNote;
    return {
      ...base,
      id: noteId,
      content,
      updated_at: now,
      dirty: true,
      ...(isNumber(baseRev) ? { baseRev } : {}),
      syncStatus: cached?.syncStatus === 'pending_create' ? 'pending_create' : 'pending_update',
      serverUpdatedAt: Number(base.serverUpdatedAt) || 0,
    };
  });
  (await queuedNoteIds(ctx)).add(noteId);
  // Newer words handed over while this write ran (another save of the note, e.g. from the editor
  // opened next) stay in memory: they are what the note shows, and their own write follows.
  const remembered = ctx.memory.get(noteId);
  if (isLatestHandOver(ctx, noteId, handOver) || !remembered) ctx.memory.set(noteId, { ...(remembered ?? record), content, updated_at: now, dirty: true });
  else ctx.memory.set(noteId, { ...remembered, dirty: true });
  // The replay may have moved the note to its server id while these words were written.
  await forwardQueuedChange(ctx, noteId);
  store.setState({ hasPending: true });
}

/**
 * Keeps the local side of a conflict in the cached record (a pending update, not queued: the
 * merge flow decides what is sent), so it survives a reload until the conflict is resolved.
 * `baseRev` is the revision the words were typed on (the one their refused save named): the kept
 * side carries it, in memory too, so that saving it again meets the merge instead of replacing a
 * newer revision (a merge that finished meanwhile, say) it lacks.
 */
export async function persistConflictedContent(store: NotesStore, noteId: string, content: string, now = Date.now(), baseRev?: number): Promise<void> {
  const ctx = store.context;
  const known = knownNote(store, noteId);
  const typedOn = isNumber(baseRev) ? { baseRev } : {};
  // Read and written in one transaction, so nothing written meanwhile is undone.
  const kept =
    (await ctx.db
      .updateCachedNote(noteId, (cached, queued) => {
        const base = (cached ?? known ?? minimalRecord(noteId, now)) as CachedNote;
        const next: CachedNote = {
          ...base,
          id: noteId,
          content,
          ...typedOn,
          dirty: true,
          conflicted: true,
          updated_at: now,
          syncStatus: cached?.syncStatus === 'pending_create' ? 'pending_create' : 'pending_update',
          serverUpdatedAt: Number(base.serverUpdatedAt) || 0,
        };
        // Words queued while the refused save was on its way are newer: the record keeps them.
        return { ...keepQueuedFields(next, cached, queued), conflicted: true };
      })
      .catch(() => null)) ?? ({ ...(known ?? minimalRecord(noteId, now)), id: noteId, content, ...typedOn, dirty: true, conflicted: true, updated_at: now } as CachedNote);
  const remembered = ctx.memory.get(noteId);
  ctx.memory.set(noteId, { ...(remembered ?? kept), content: kept.content, ...(isNumber(kept.baseRev) ? { baseRev: kept.baseRev } : typedOn), dirty: true, conflicted: true });
}

/**
 * Writes content into the note's existing cache record as a pending update without queuing it
 * (an image just landed in the document; the next save sends it). Nothing when no record exists.
 */
export async function cacheEditorContent(store: NotesStore, noteId: string, content: string, now = Date.now()): Promise<boolean> {
  const db = store.context.db;
  // Read and written in one transaction, so a save answered or queued meanwhile is not undone.
  const stored = await db.updateCachedNote(noteId, (cached) => {
    if (!cached) return null;
    const syncStatus = cached.syncStatus === 'pending_create' ? 'pending_create' : 'pending_update';
    return { ...cached, content, dirty: true, syncStatus, updated_at: now };
  });
  return stored !== null;
}
