import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getErrorStatus } from '../../api/errors';
import { noteApi } from '../../api/clients/notes';
import { parseNoteContent } from '../../content/envelope';
import { docToMarkdown } from '../../content/markdown';
import { formatServerDateTime, useNotesStore } from '../../stores/notes';
import { confirmAction } from '../../ui/confirm';
import { Button, Spinner } from '../../ui/controls';
import { Modal } from '../../ui/Modal';
import { fetchVersionContent } from './conflict-api';
import { latestOnly } from './load-state';
import { type VersionItem, readVersionList, versionLabel } from './version-label';

export const VERSION_DIALOG_WIDTH = 720;

export interface VersionHistoryDialogProps {
  noteId: string;
  open: boolean;
  onClose: () => void;
}

/** The readable text of any stored content form. */
export function contentText(content: string): string {
  const parsed = parseNoteContent(content);
  if (parsed.json) return docToMarkdown(parsed.json);
  if (parsed.html) {
    const doc = new DOMParser().parseFromString(parsed.html, 'text/html');
    return (doc.body.textContent ?? '').trim();
  }
  return parsed.markdown;
}

type ListState = { kind: 'loading' } | { kind: 'error' } | { kind: 'ready'; items: VersionItem[] };
type Preview = { kind: 'none' } | { kind: 'loading' } | { kind: 'gone' } | { kind: 'error' } | { kind: 'text'; text: string };

/** The stored versions of a note: pick one to read it, and restore it as the current content. */
export function VersionHistoryDialog({ noteId, open, onClose }: VersionHistoryDialogProps) {
  const { t, i18n } = useTranslation();
  const [list, setList] = useState<ListState>({ kind: 'loading' });
  const [selected, setSelected] = useState<string | null>(null);
  const [preview, setPreview] = useState<Preview>({ kind: 'none' });
  const [restoring, setRestoring] = useState(false);
  const [restoreFailed, setRestoreFailed] = useState(false);
  const loadVersion = useMemo(() => latestOnly(fetchVersionContent), []);

  useEffect(() => {
    if (!open) return;
    let live = true;
    setList({ kind: 'loading' });
    setSelected(null);
    setPreview({ kind: 'none' });
    setRestoreFailed(false);
    noteApi.getVersions(noteId).then(
      (answer) => {
        if (!live) return;
        try {
          setList({ kind: 'ready', items: readVersionList(answer) });
        } catch {
          setList({ kind: 'error' });
        }
      },
      () => live && setList({ kind: 'error' }),
    );
    return () => {
      live = false;
      loadVersion.cancel();
    };
  }, [open, noteId, loadVersion]);

  const select = async (id: string): Promise<void> => {
    setSelected(id);
    setPreview({ kind: 'loading' });
    try {
      const answer = await loadVersion(noteId, id);
      if (!answer.stale) setPreview({ kind: 'text', text: contentText(answer.value) });
    } catch (error) {
      setPreview(getErrorStatus(error) === 410 ? { kind: 'gone' } : { kind: 'error' });
    }
  };

  const restore = async (): Promise<void> => {
    if (selected === null) return;
    if (!(await confirmAction(t('version.restoreConfirm')))) return;
    setRestoring(true);
    setRestoreFailed(false);
    try {
      await noteApi.restoreVersion(noteId, selected);
    } catch {
      setRestoreFailed(true);
      setRestoring(false);
      return;
    }
    // The restored text replaces what every window shows, also in a co-edited note.
    const notes = useNotesStore.getState();
    if (notes.currentNoteId === noteId) await notes.revalidateNote(noteId, { force: true, authoritative: true }).catch(() => undefined);
    await useNotesStore.getState().refreshAll().catch(() => undefined);
    setRestoring(false);
    onClose();
  };

  let listBody;
  if (list.kind === 'loading') listBody = <Spinner />;
  else if (list.kind === 'error') listBody = <div data-testid="versions-error">{t('version.loadError')}</div>;
  else if (list.items.length === 0) listBody = <div data-testid="versions-empty">{t('version.empty')}</div>;
  else
    listBody = (
      <div role="listbox" aria-label={t('version.title')}>
        {list.items.map((item) => (
          <button
            key={item.id}
            type="button"
            role="option"
            aria-selected={item.id === selected}
            data-testid="version-item"
            onClick={() => void select(item.id)}
            style={{
              display: 'block',
              width: '100%',
              textAlign: 'left',
              padding: '8px 10px',
              marginBottom: 4,
              border: 'none',
              borderRadius: 6,
              cursor: 'pointer',
              color: 'var(--text)',
              background: item.id === selected ? 'var(--selected)' : 'transparent',
            }}
          >
            <div style={{ fontSize: 13 }}>{versionLabel(item.comment, t)}</div>
            <div style={{ fontSize: 11, color: 'var(--text-muted)' }}>{formatServerDateTime(item.created_at, i18n.language)}</div>
          </button>
        ))}
      </div>
    );

  let previewBody;
  switch (preview.kind) {
    case 'none':
      previewBody = <div style={{ color: 'var(--text-muted)' }}>{t('version.selectPrompt')}</div>;
      break;
    case 'loading':
      previewBody = <Spinner />;
      break;
    case 'gone':
      previewBody = <div data-testid="version-gone">{t('version.gone')}</div>;
      break;
    case 'error':
      previewBody = <div data-testid="version-error">{t('errors.networkError')}</div>;
      break;
    default:
      previewBody = (
        <div data-testid="version-preview" style={{ whiteSpace: 'pre-wrap', wordBreak: 'break-word', fontSize: 13 }}>
          {preview.text}
        </div>
      );
  }

  return (
    <Modal
      open={open}
      onClose={onClose}
      title={t('version.title')}
      width={VERSION_DIALOG_WIDTH}
      footer={
        <>
          {restoreFailed ? (
            <span role="alert" style={{ color: '#B91C1C', fontSize: 13, marginRight: 'auto', alignSelf: 'center' }}>
              {t('version.restoreFailed')}
            </span>
          ) : null}
          <Button onClick={onClose}>{t('app.cancel')}</Button>
          <Button variant="primary" data-testid="version-restore" disabled={selected === null} loading={restoring} onClick={() => void restore()}>
            {t('version.restore')}
          </Button>
        </>
      }
    >
      <div style={{ display: 'flex', gap: 12, minHeight: 320 }}>
        <div style={{ width: 240, flex: 'none', overflowY: 'auto', borderRight: '1px solid var(--border)', paddingRight: 8 }}>{listBody}</div>
        <div style={{ flex: '1 1 auto', minWidth: 0, overflowY: 'auto' }}>{previewBody}</div>
      </div>
    </Modal>
  );
}
