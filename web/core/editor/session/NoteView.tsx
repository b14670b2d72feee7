// The editor area of the open note: an empty or loading state, the editor of the note's type, or
// the rich-text editor (mounted afresh for every note).

import type { ComponentType } from 'react';
import { isMeetingNote } from '../../library/note-list/view-helpers';
import { useNotesStore } from '../../stores/notes';
import type { NotesStore } from '../../stores/notes/store';
import { EmptyNoteState, NoteLoadingView, RecordingNotePlaceholder } from '../header';
import { CollabEditorGate } from './CollabEditorGate';

export interface NoteViewProps {
  readOnly?: boolean;
  popoutMode?: boolean;
  /** The notes store (the page's own by default). */
  store?: NotesStore;
}

export interface NoteTypeViewProps {
  noteId: string;
  readOnly: boolean;
  popoutMode: boolean;
}

/** Notes with a content format of their own (mind maps, to-do lists); their editors live elsewhere. */
export type NoteTypeWithView = 'mindmap' | 'todo';

const typeViews = new Map<NoteTypeWithView, ComponentType<NoteTypeViewProps>>();

/** Registers the editor of a note type (called once by the module that provides it). */
export function registerNoteTypeView(type: NoteTypeWithView, view: ComponentType<NoteTypeViewProps> | null): void {
  if (view) typeViews.set(type, view);
  else typeViews.delete(type);
}

export function NoteView({ readOnly = false, popoutMode = false, store = useNotesStore }: NoteViewProps) {
  const noteId = store((s) => s.currentNote?.id ?? null);
  const creating = store((s) => s.noteCreating);
  const loading = store((s) => s.contentLoading);
  const type = store((s) => s.currentNote?.type ?? '');
  const meeting = store((s) => (s.currentNote ? isMeetingNote(s.currentNote) : false));
  const title = store((s) => s.currentNote?.title ?? '');
  const createdAt = store((s) => s.currentNote?.created_at ?? 0);
  const preview = store((s) => s.currentNote?.preview ?? null);

  if (creating || noteId === null) return <EmptyNoteState />;
  if (loading) return <NoteLoadingView note={{ title, created_at: createdAt, preview }} />;
  if (type === 'mindmap' || type === 'todo') {
    const View = typeViews.get(type);
    // Never the rich-text editor: its save would replace the note's own format.
    return View ? <View key={noteId} noteId={noteId} readOnly={readOnly} popoutMode={popoutMode} /> : <div data-testid="note-type-unavailable" style={{ flex: 1 }} />;
  }
  if (meeting) return <RecordingNotePlaceholder />;
  return <CollabEditorGate key={noteId} noteId={noteId} readOnly={readOnly} popoutMode={popoutMode} store={store} />;
}
