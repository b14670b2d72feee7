import { Folder } from 'lucide-react';
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { flattenNotebookTree } from '../../content/notebook-tree';
import type { NotebookRecord } from '../../stores/notes/types';
import { Button } from '../../ui/controls';
import { Modal } from '../../ui/Modal';

export interface RestoreTargetDialogProps {
  open: boolean;
  notebooks: readonly NotebookRecord[];
  onChoose(notebookId: string): void;
  onCancel(): void;
}

/** Asks where a trashed note goes when its own notebook no longer exists. */
export function RestoreTargetDialog({ open, notebooks, onChoose, onCancel }: RestoreTargetDialogProps) {
  const { t } = useTranslation();
  const flat = useMemo(() => flattenNotebookTree(notebooks), [notebooks]);
  return (
    <Modal open={open} onClose={onCancel} title={t('noteList.restoreTargetTitle')} footer={<Button onClick={onCancel}>{t('app.cancel')}</Button>}>
      <p style={{ margin: '0 0 12px', fontSize: 13, color: 'var(--text-muted)' }}>{t('noteList.restoreTargetHint')}</p>
      {flat.length === 0 ? (
        <p style={{ margin: 0, fontSize: 13, color: 'var(--text-subtle)' }}>{t('noteList.restoreTargetEmpty')}</p>
      ) : (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
          {flat.map(({ notebook, depth }) => (
            <button
              key={String(notebook.id)}
              type="button"
              onClick={() => onChoose(String(notebook.id))}
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 8,
                padding: `8px 10px 8px ${10 + depth * 16}px`,
                border: '1px solid var(--border)',
                borderRadius: 8,
                background: 'var(--surface)',
                color: 'var(--text)',
                fontSize: 13,
                textAlign: 'left',
                cursor: 'pointer',
              }}
            >
              {notebook.icon ? <span aria-hidden>{notebook.icon}</span> : <Folder size={15} color={notebook.color || 'var(--accent)'} />}
              <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{notebook.name}</span>
            </button>
          ))}
        </div>
      )}
    </Modal>
  );
}
