import type { NoteRecord } from '../../stores/notes/types';
import type { CollabStatusBadgeProps } from './CollabStatusBadge';
import { FactsLine } from './FactsLine';
import { TagBar } from './TagBar';
import { TitleField } from './TitleField';

export interface NoteEditorHeaderProps {
  note: NoteRecord;
  /** The note's co-editing connection, when there is one. */
  collab?: CollabStatusBadgeProps | null;
}

/** Title, facts and tags above the rich-text editor. */
export function NoteEditorHeader({ note, collab }: NoteEditorHeaderProps) {
  return (
    <div data-testid="note-editor-header" style={{ display: 'flex', flexDirection: 'column', gap: 6, padding: '16px 32px 8px' }}>
      <TitleField noteId={note.id} title={note.title ?? ''} />
      <FactsLine note={note} collab={collab} />
      <TagBar noteId={note.id} noteTags={(note.tags ?? []).map(String)} />
    </div>
  );
}
