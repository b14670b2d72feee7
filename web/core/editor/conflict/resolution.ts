import { getErrorData } from '../../api/errors';
import { dispatchAppEvent } from '../../platform/events';
import { REMOTE_NOTE_REFRESHED_EVENT, type RemoteNoteRefreshedDetail } from '../../stores/notes/notes-actions';
import type { NotesStore } from '../../stores/notes/store';
import type { ConflictRecord } from '../../stores/notes/types';
import { emitSaveStatus } from '../session/save-status';
import { answerRev } from './conflict-api';
import { settleFalseConflict } from './false-conflict';

// What the page does once a conflict is settled, and how a refused save enters conflict handling.

type Store = Pick<NotesStore, 'getState' | 'setState'>;

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/**
 * The local side of a conflict this device kept for the note (a cached record marked conflicted),
 * or null. It is the newest copy of the user's words and, until a merge, sent nowhere.
 */
export async function localConflictedCopy(store: Pick<NotesStore, 'context'>, noteId: string): Promise<string | null> {
  const id = store.context.serverIdOf.get(noteId) ?? noteId;
  const cached = await store.context.db.getCachedNote(id).catch(() => null);
  return cached?.conflicted === true && typeof cached.content === 'string' ? cached.content : null;
}

/** Forgets the store's conflict when it is this note's (another note's stays pending). */
export function clearConflictOf(store: Store, noteId: string): void {
  if (store.getState().conflict?.noteId === noteId) store.getState().clearConflict();
}

/**
 * After the server took a merge: the merged content becomes the note's local copy (no longer a
 * kept conflict side), an open editor is told to load it, and the status shows "saved". When the
 * editor saw the refresh but could not take it (a save of its own was pending), the open note
 * keeps the record it had, so what is on screen stays what the store holds.
 *
 * `mergedFrom` is the kept local copy the merge offered as this device's side (null: none). A
 * save refused meanwhile may have kept a newer copy: that one stays, still conflicted, to be
 * merged with the new head in turn.
 */
export function finishMerge(store: Store, noteId: string, content: string, answer: unknown, mergedFrom?: string | null): void {
  const before = store.getState().currentNote;
  if (mergedFrom !== undefined && before?.id === noteId && before.conflicted === true && typeof before.content === 'string' && before.content !== mergedFrom) return;
  clearConflictOf(store, noteId);
  const rev = answerRev(answer);
  const updatedAt = answer !== null && typeof answer === 'object' ? (answer as { updated_at?: unknown }).updated_at : undefined;
  store.getState().updateNoteLocal(
    noteId,
    { content, conflicted: false, ...(rev !== undefined ? { rev } : {}), ...(isNumber(updatedAt) ? { updated_at: updatedAt } : {}) },
    { persist: true, ...(mergedFrom !== undefined ? { mergedFrom } : {}) },
  );
  const detail: RemoteNoteRefreshedDetail = { noteId, observed: false, applied: false, authoritative: true };
  dispatchAppEvent(REMOTE_NOTE_REFRESHED_EVENT, detail);
  if (detail.observed && !detail.applied && before?.id === noteId && store.getState().currentNoteId === noteId) {
    store.setState({ currentNote: before });
  }
  emitSaveStatus('saved');
}

export interface SaveConflictInput {
  noteId: string;
  /** The content the server refused. */
  content: string;
  /** The 409 failure; its body carries `head_rev` and `ours_version_id`. */
  error: unknown;
}

export type SaveConflictOutcome =
  /** Same blocks as the server head: the content now counts as saved at `rev` (when known). */
  | { kind: 'settled'; rev?: number; serverCleared: boolean }
  /** A real conflict, recorded in the store for the merge dialog. */
  | { kind: 'conflict'; record: ConflictRecord };

/** The conflict record of a refused save. */
export function conflictRecordOf(noteId: string, error: unknown, now = Date.now()): ConflictRecord {
  const body = getErrorData(error);
  const fields = body !== null && typeof body === 'object' ? (body as { head_rev?: unknown; ours_version_id?: unknown }) : {};
  return {
    noteId,
    headRev: isNumber(fields.head_rev) ? fields.head_rev : 0,
    oursVersionId: typeof fields.ours_version_id === 'string' ? fields.ours_version_id : '',
    at: now,
  };
}

/**
 * A save answered 409: settles a false conflict (the content is stored as saved at the aligned
 * revision) or records the conflict in the store. The caller keeps its content and shows the
 * status ("saved" or "conflict").
 */
export async function handleSaveConflict(store: Store, { noteId, content, error }: SaveConflictInput): Promise<SaveConflictOutcome> {
  let result: Awaited<ReturnType<typeof settleFalseConflict>> = { handled: false, serverCleared: false };
  try {
    result = await settleFalseConflict(noteId, content);
  } catch (failure) {
    console.warn('[false-conflict] 探测失败, 按常规冲突处理', failure);
  }
  if (result.handled) {
    const rev = result.alignedRev;
    store.getState().updateNoteLocal(noteId, { content, conflicted: false, ...(rev !== undefined ? { rev } : {}) }, { persist: true });
    clearConflictOf(store, noteId);
    console.info('[auto-save] 409 是假冲突(内容与服务端 head 相同), 已按已保存处理; 服务端记录清理=', result.serverCleared, noteId);
    return { kind: 'settled', ...(rev !== undefined ? { rev } : {}), serverCleared: result.serverCleared };
  }
  const record = conflictRecordOf(noteId, error);
  store.getState().setConflict(record);
  return { kind: 'conflict', record };
}
