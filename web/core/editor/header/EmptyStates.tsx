import { requestTitleFocus } from './title-focus';
import { Mic, NotebookPen } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { formatServerDateTime, useNotesStore } from '../../stores/notes';
import type { NoteRecord } from '../../stores/notes/types';
import { showNotice } from '../../ui/confirm';
import { Spinner } from '../../ui/controls';

const centered = {
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  justifyContent: 'center',
  gap: 10,
  height: '100%',
  minHeight: 240,
  padding: 24,
  boxSizing: 'border-box',
  color: 'var(--text-muted)',
  textAlign: 'center',
} as const;

/** The editor area with no note open: a note being created, or an invitation to pick or make one. */
export function EmptyNoteState() {
  const { t } = useTranslation();
  const creating = useNotesStore((s) => s.noteCreating);
  const view = useNotesStore((s) => s.currentView);
  const createNote = useNotesStore((s) => s.createNote);

  if (creating) {
    return (
      <div data-testid="empty-note-state" style={centered}>
        <Spinner size={20} />
        <div>{t('editor.creatingNote')}</div>
      </div>
    );
  }

  const onNew = (): void => {
    if (view.kind !== 'notebook') {
      showNotice(t('editor.selectNotebookFirst'));
      return;
    }
    createNote(view.notebook_id)
      .then((note) => requestTitleFocus(note.id))
      .catch((error: unknown) => console.warn('[EmptyNoteState] note creation failed', error));
  };

  return (
    <div data-testid="empty-note-state" style={centered}>
      <NotebookPen size={40} strokeWidth={1.5} color="var(--text-subtle)" />
      <div style={{ fontSize: 16, fontWeight: 600, color: 'var(--text)' }}>{t('editor.emptyTitle')}</div>
      <div style={{ fontSize: 13, maxWidth: 360 }}>{t('editor.emptyHint')}</div>
      <button
        type="button"
        onClick={onNew}
        style={{ display: 'inline-flex', gap: 4, marginTop: 6, padding: '6px 14px', border: 'none', borderRadius: 6, background: 'var(--accent)', color: '#FFFFFF', fontSize: 13, cursor: 'pointer' }}
      >
        <span>{t('app.new')}</span>
        <span>{t('noteTypes.note')}</span>
      </button>
    </div>
  );
}

export interface NoteLoadingViewProps {
  note: Pick<NoteRecord, 'title' | 'created_at' | 'preview'>;
}

/** A note whose body is still on its way: what the list already knows, and a spinner. */
export function NoteLoadingView({ note }: NoteLoadingViewProps) {
  const { t, i18n } = useTranslation();
  const title = typeof note.title === 'string' && note.title.trim() !== '' ? note.title : t('share.untitled');
  return (
    <div data-testid="note-loading-view" style={{ padding: '24px 32px', display: 'flex', flexDirection: 'column', gap: 10 }}>
      <div style={{ fontSize: 24, fontWeight: 700, color: 'var(--text)' }}>{title}</div>
      {note.created_at ? <div style={{ fontSize: 12, color: 'var(--text-muted)' }}>{formatServerDateTime(note.created_at, i18n.language || 'zh-CN')}</div> : null}
      {note.preview ? <div style={{ fontSize: 14, color: 'var(--text-muted)', whiteSpace: 'pre-wrap' }}>{note.preview}</div> : null}
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginTop: 12, color: 'var(--text-muted)', fontSize: 13 }}>
        <Spinner size={16} />
        {t('editor.loadingContent')}
      </div>
    </div>
  );
}

/** A meeting note opened in the note editor: it belongs to the meeting view. */
export function RecordingNotePlaceholder() {
  const { t } = useTranslation();
  return (
    <div data-testid="recording-note-placeholder" style={centered}>
      <Mic size={36} strokeWidth={1.5} color="var(--text-subtle)" />
      <div style={{ fontSize: 14, maxWidth: 420 }}>{t('editor.recordingNotSupported')}</div>
    </div>
  );
}

