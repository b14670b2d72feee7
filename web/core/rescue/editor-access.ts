// What other windows' code asks of the open editor, through the window functions it installs.

import type { NotesStore } from '../stores/notes/store';

export type EditorSnapshot = { kind: 'content'; content: string; baseRev: number | undefined } | { kind: 'skip' } | { kind: 'unsafe' };

type Host = Pick<Window, '__tavrinFlushSave' | '__tavrinHasUnsavedEdits' | '__tavrinSnapshotContent'>;

const hostWindow = (): Host => (typeof window === 'undefined' ? {} : window);

/** Saves pending edits now, when an editor is there; failures are ignored. */
export async function flushEditorSave(host: Host = hostWindow()): Promise<void> {
  try {
    await host.__tavrinFlushSave?.();
  } catch {
    // The editor keeps its edits and saves them on its own.
  }
}

/** Whether the editor may hold unsaved edits; when it cannot tell, it may. */
export function editorHasUnsavedEdits(host: Host = hostWindow()): boolean {
  const hook = host.__tavrinHasUnsavedEdits;
  if (typeof hook !== 'function') return true;
  try {
    return hook() !== false;
  } catch (error) {
    console.warn('[popout] 读取编辑器未保存标记抛错', error);
    return true;
  }
}

/** The open note's content to hand to another window, or whether to skip it or not trust it. */
export function snapshotEditorContent(noteId: string, store: Pick<NotesStore, 'getState'>, host: Host = hostWindow()): EditorSnapshot {
  let answer: ReturnType<NonNullable<Host['__tavrinSnapshotContent']>> | { status: 'unavailable' } = { status: 'unavailable' };
  const hook = host.__tavrinSnapshotContent;
  if (typeof hook === 'function') {
    try {
      answer = hook(noteId) ?? { status: 'unavailable' };
    } catch (error) {
      console.warn('[popout] 读取编辑器快照抛错', error);
      answer = { status: 'unavailable' };
    }
  }
  if (answer.status === 'ok') return { kind: 'content', content: answer.content, baseRev: answer.baseRev };
  if (answer.status === 'refused') {
    if (answer.reason === 'seed-not-loaded') return { kind: 'skip' };
    console.warn('[popout] 内容闸拒绝了这份快照, 本次不写不传', answer.reason);
    return { kind: 'unsafe' };
  }
  const open = store.getState().currentNote;
  if (open && open.id === noteId) {
    const baseRev = typeof open.baseRev === 'number' && Number.isFinite(open.baseRev) ? open.baseRev : undefined;
    return { kind: 'content', content: typeof open.content === 'string' ? open.content : '', baseRev };
  }
  return { kind: 'skip' };
}
