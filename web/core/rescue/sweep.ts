// The start-up sweep of rescue copies: each copy is dropped when it is obsolete, or restored into
// the offline cache and queue (and the store) so that the replay sends the words.

import { dispatchAppEvent } from '../platform/events';
import { queuedNoteIds } from '../stores/notes/context';
import { REMOTE_NOTE_REFRESHED_EVENT, type RemoteNoteRefreshedDetail } from '../stores/notes/notes-actions';
import type { NotesStore } from '../stores/notes/store';
import type { CachedNote, NoteRecord } from '../stores/notes/types';
import { type RescueBase, type RescueStorage, RESCUE_KEY_PREFIX, decideRescue, parseRescueCopy, rescueKeys } from './rescue-copy';

export interface RescueSweepLine {
  noteId: string;
  /** "drop:<reason>", "restore" or "restore-failed". */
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
        await restore(store, noteId, decision.content, decision.baseRev, (copy as { savedAt: number }).savedAt);
        storage.removeItem(key);
        lines.push({ noteId, action: 'restore' });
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
