// Decides how a note's editor gets its document: shared with other windows and people when
// co-editing is switched on and the note is small enough, else a local one.

import { ANONYMOUS_USER, COLLAB_MAX_CONTENT_LENGTH, isCollabSwitchedOn, useCollaboration } from '../../collab';
import { useAuthStore } from '../../stores/session';
import { useNotesStore } from '../../stores/notes';
import type { NotesStore } from '../../stores/notes/store';
import type { NotesState } from '../../stores/notes/state';
import { Spinner } from '../../ui/controls';
import { NoteEditor } from './NoteEditor';

export interface CollabEditorGateProps {
  noteId: string;
  readOnly?: boolean;
  popoutMode?: boolean;
  /** The notes store (the page's own by default). */
  store?: NotesStore;
}

/** Whether the note's content in the store is small enough to be co-edited without lag. */
export function withinCollabLimit(state: NotesState, noteId: string): boolean {
  const listed = state.notes.find((note) => note.id === noteId)?.content;
  const open = state.currentNote?.id === noteId ? state.currentNote.content : undefined;
  const length = Math.max(typeof listed === 'string' ? listed.length : 0, typeof open === 'string' ? open.length : 0);
  return length <= COLLAB_MAX_CONTENT_LENGTH;
}

export function CollabEditorGate({ noteId, readOnly = false, popoutMode = false, store = useNotesStore }: CollabEditorGateProps) {
  // A boolean: the gate re-decides only when the note crosses the limit, not on every keystroke.
  const smallEnough = store((state) => withinCollabLimit(state, noteId));
  const userName = useAuthStore((state) => state.user?.username) || ANONYMOUS_USER;
  const collab = useCollaboration(noteId, userName, isCollabSwitchedOn() && smallEnough);

  if (!collab.doc) {
    return (
      <div data-testid="editor-preparing" style={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center', gap: 8, color: 'var(--text-muted)', fontSize: 13 }}>
        <Spinner size={16} />
        <span>正在准备编辑器…</span>
      </div>
    );
  }
  return (
    <NoteEditor
      noteId={noteId}
      collabDoc={collab.doc}
      collabProvider={collab.provider}
      collabUser={collab.user}
      collabStatus={collab.status}
      readOnly={readOnly}
      popoutMode={popoutMode}
      store={store}
    />
  );
}
