// The editor column of the notes module: the note header bar above the open note's view
// (editor, empty or loading state, meeting placeholder). The view waits until the open note
// has been checked against the server, so the editor never seeds from a stale copy.
import { NoteHeaderBar } from '../editor/conflict';
import { NoteView } from '../editor/session';
import { SyncingSpinner } from './SyncingSpinner';

export function EditorColumn({ ready = true, header = true }: { ready?: boolean; header?: boolean }) {
  return (
    <div data-testid="editor-column" style={{ flex: 1, minWidth: 0, minHeight: 0, display: 'flex', flexDirection: 'column', background: 'var(--surface)' }}>
      {header && <NoteHeaderBar />}
      {ready ? <NoteView /> : <SyncingSpinner />}
    </div>
  );
}
