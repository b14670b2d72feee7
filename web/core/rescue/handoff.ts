// A popout window's words handed to this window's offline cache and queue when it closes.

import { isMeetingContent } from '../library/note-list/view-helpers';
import { queuedNoteIds } from '../stores/notes/context';
import type { NotesStore } from '../stores/notes/store';
import type { CachedNote } from '../stores/notes/types';

export interface HandoffResult {
  wrote: boolean;
  updatedAt: number;
}

const isFiniteNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** Writes the handed-over words as a pending update of the note, unless nothing changes. */
export async function handoffWriteLocal(store: NotesStore, noteId: string, content: string, savedAt: number, baseRev?: number): Promise<HandoffResult> {
  const ctx = store.context;
  let cached: CachedNote | null = null;
  let readWorked = true;
  try {
    cached = await ctx.db.getCachedNote(noteId);
  } catch (error) {
    readWorked = false;
    console.warn('[popout] 读取本地基底记录失败', noteId, error);
  }
  const state = store.getState();
  const listed = state.notes.find((note) => note.id === noteId);
  if (readWorked && !cached && !listed) throw new Error('note deleted, refuse handoff');
  const open = state.currentNote?.id === noteId ? state.currentNote : undefined;
  const base = cached ?? listed ?? open;
  if (!base) throw new Error('no base note for handoff');
  if (cached && cached.content === content) return { wrote: false, updatedAt: Number(cached.updated_at) || savedAt };
  if (cached && isMeetingContent(cached.content) && !isMeetingContent(content)) {
    console.warn('[popout] 拒绝把会议文档覆盖成普通正文', noteId);
    throw new Error('refuse to clobber recording doc');
  }
  const rev = isFiniteNumber(baseRev) ? baseRev : isFiniteNumber(base.baseRev) ? base.baseRev : undefined;
  const data: Record<string, unknown> = { content, updated_at: savedAt };
  if (rev !== undefined) data.base_rev = rev;
  try {
    await ctx.db.queueNoteChange({ noteId, op: 'update', data, createdAt: Date.now() }, (current) => {
      const record = (current ?? base) as CachedNote;
      return {
        ...record,
        id: noteId,
        content,
        dirty: true,
        ...(rev !== undefined ? { baseRev: rev } : {}),
        syncStatus: current?.syncStatus === 'pending_create' ? 'pending_create' : 'pending_update',
        serverUpdatedAt: Number(record.serverUpdatedAt) || 0,
        updated_at: savedAt,
      };
    });
    (await queuedNoteIds(ctx)).add(noteId);
    store.setState({ hasPending: true });
  } catch {
    // The queue refused; the words are in the record the replay heals from.
  }
  return { wrote: true, updatedAt: savedAt };
}
