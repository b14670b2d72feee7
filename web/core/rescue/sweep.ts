// The start-up sweep of rescue copies: each copy is dropped when it is obsolete, or restored into
// the offline cache and queue (and the store) so that the replay sends the words.

import { dispatchAppEvent } from '../platform/events';
import { queuedNoteIds } from '../stores/notes/context';
import { REMOTE_NOTE_REFRESHED_EVENT, type RemoteNoteRefreshedDetail, makeLocalNote } from '../stores/notes/notes-actions';
import { newLocalNoteId } from '../offline/ids';
import { recoveredTitle } from '../stores/notes/replay';
import type { NotesStore } from '../stores/notes/store';
import type { CachedNote, NoteRecord } from '../stores/notes/types';
import { type RescueBase, type RescueStorage, RESCUE_KEY_PREFIX, decideRescue, parseRescueCopy, rescueKeys } from './rescue-copy';

export interface RescueSweepLine {
  noteId: string;
  /** "drop:<reason>", "restore", "restore-as-copy" or "restore-failed". */
  action: string;
}

const isFiniteNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

function baseOf(record: NoteRecord | null | undefined): RescueBase | null {
  if (!record) return null;
  return { content: typeof record.content === 'string' ? record.content : '', updated_at: Number(record.updated_at) || 0 };
}

/** Writes the copy's words into the cached record and the queue (one transaction), then the store. */
async function restore(store: NotesStore, noteId: string, content: string, copyBaseRev: number | undefined, savedAt: number): Promise<void> {
  const ctx = store.context;
  const listed = store.getState().notes.find((note) => note.id === noteId);
  const cachedBefore = await ctx.db.getCachedNote(noteId);
  if (!cachedBefore && !listed) throw new Error('no base note for rescue');
  const data: Record<string, unknown> = { content, updated_at: savedAt };
  let baseRev: number | undefined = copyBaseRev ?? (isFiniteNumber(cachedBefore?.baseRev) ? cachedBefore.baseRev : isFiniteNumber(listed?.baseRev) ? listed.baseRev : undefined);
  if (!isFiniteNumber(baseRev)) baseRev = undefined;
  if (baseRev !== undefined) data.base_rev = baseRev;
  await ctx.db.queueNoteChange({ noteId, op: 'update', data, createdAt: Date.now() }, (cached) => {
    const base = (cached ?? cachedBefore ?? listed) as CachedNote;
    return {
      ...base,
      id: noteId,
      content,
      dirty: true,
      ...(baseRev !== undefined ? { baseRev } : {}),
      // A note still waiting for its creation stays one: its queued creation carries the words.
      syncStatus: cached?.syncStatus === 'pending_create' ? 'pending_create' : 'pending_update',
      serverUpdatedAt: Number(base.serverUpdatedAt) || 0,
      updated_at: savedAt,
    };
  });
  (await queuedNoteIds(ctx)).add(noteId);
  store.getState().updateNoteLocal(noteId, { content, updated_at: savedAt });
  store.setState({ hasPending: true });
  // An editor that opened the note before the sweep loads the restored words.
  if (store.getState().currentNoteId === noteId) {
    const detail: RemoteNoteRefreshedDetail = { noteId, observed: false, applied: false };
    dispatchAppEvent(REMOTE_NOTE_REFRESHED_EVENT, detail);
  }
}

/** The window's editor shows the note and holds edits of its own (they will be saved over the queue). */
function editorHoldsEdits(noteId: string): boolean {
  if (typeof window === 'undefined') return false;
  try {
    return window.__tavrinSnapshotContent?.(noteId)?.status === 'ok' && window.__tavrinHasUnsavedEdits?.() === true;
  } catch {
    return false;
  }
}

/**
 * The note is open and already being edited from words that lack the rescued ones: its next save
 * would replace them in the queue. They become a new note beside it, titled as a recovered copy.
 */
async function restoreAsCopy(store: NotesStore, noteId: string, content: string, savedAt: number): Promise<void> {
  const ctx = store.context;
  const source = (await ctx.db.getCachedNote(noteId).catch(() => null)) ?? store.getState().notes.find((note) => note.id === noteId);
  const title = recoveredTitle(ctx.translate('editor.recoveredCopyTitle', '{{title}} (recovered copy)'), source?.title ?? '', ctx.translate('noteList.untitled', 'Untitled'));
  const id = newLocalNoteId();
  const note = makeLocalNote(id, source?.notebook_id ?? null, title, typeof source?.type === 'string' && source.type !== '' ? source.type : 'note', content, ctx.deps.ownerId?.() ?? null, savedAt);
  const cached: CachedNote = { ...note, syncStatus: 'pending_create', serverUpdatedAt: 0 };
  await ctx.db.putCachedNote(cached);
  await ctx.db.queueNoteOp({ noteId: id, op: 'create', data: { ...cached }, createdAt: Date.now() });
  (await queuedNoteIds(ctx)).add(id);
  ctx.memory.set(id, note);
  store.setState((state) => ({ notes: [note, ...state.notes], hasPending: true }));
}

/**
 * Judges every rescue copy in the storage. Runs once after the first note list fetch of a page
 * (whether it succeeded or not), so that list entries can serve as the base of a copy.
 */
export async function sweepRescueCopies(store: NotesStore, storage: RescueStorage | null = typeof localStorage === 'undefined' ? null : localStorage, now = Date.now()): Promise<RescueSweepLine[]> {
  const lines: RescueSweepLine[] = [];
  if (!storage) return lines;
  try {
    for (const key of rescueKeys(storage)) {
      const noteId = key.slice(RESCUE_KEY_PREFIX.length);
      const copy = parseRescueCopy(storage.getItem(key));
      const cached = await store.context.db.getCachedNote(noteId).catch(() => null);
      const local = baseOf(cached) ?? baseOf(store.getState().notes.find((note) => note.id === noteId));
      const decision = decideRescue(copy, local, now);
      if (decision.action === 'drop') {
        storage.removeItem(key);
        lines.push({ noteId, action: `drop:${decision.reason}` });
        continue;
      }
      try {
        const savedAt = (copy as { savedAt: number }).savedAt;
        const asCopy = store.getState().currentNoteId === noteId && editorHoldsEdits(noteId);
        if (asCopy) await restoreAsCopy(store, noteId, decision.content, savedAt);
        else await restore(store, noteId, decision.content, decision.baseRev, savedAt);
        storage.removeItem(key);
        lines.push({ noteId, action: asCopy ? 'restore-as-copy' : 'restore' });
      } catch (error) {
        console.warn('[rescue] 恢复失败, 保留救援键待下次重试', noteId, error);
        lines.push({ noteId, action: 'restore-failed' });
      }
    }
    if (lines.length > 0) console.debug('[rescue] 扫描结果', lines);
  } catch (error) {
    console.warn('[rescue] 扫描异常', error);
  }
  return lines;
}
