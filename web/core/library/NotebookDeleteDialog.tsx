import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, DANGER_STRONG, Modal } from '../ui';

export interface NotebookDeleteDialogProps {
  name: string;
  /** Sub-notebooks at every depth that go along. */
  descendants: number;
  onCancel: () => void;
  /** skipNextTime: the box was ticked (only offered without sub-notebooks). */
  onConfirm: (skipNextTime: boolean) => void;
}

export function NotebookDeleteDialog({ name, descendants, onCancel, onConfirm }: NotebookDeleteDialogProps) {
  const { t } = useTranslation();
  const [skip, setSkip] = useState(false);
  return (
    <Modal
      open
      onClose={onCancel}
      title={t('sidebar.deleteNotebookTitle', { name })}
      width={400}
      footer={
        <>
          <Button data-testid="confirm-cancel" onClick={onCancel}>
            {t('app.cancel')}
          </Button>
          <Button data-testid="confirm-ok" variant="danger" style={{ background: DANGER_STRONG }} onClick={() => onConfirm(descendants === 0 && skip)}>
            {t('app.delete')}
          </Button>
        </>
      }
    >
      <p data-testid="delete-notebook-text" style={{ margin: 0, fontSize: 13, color: 'var(--text-muted)' }}>
        {descendants > 0 ? t('sidebar.deleteNotebookWithChildren', { count: descendants }) : t('sidebar.deleteNotebookHint')}
      </p>
      {descendants === 0 ? (
        <label style={{ display: 'flex', alignItems: 'center', gap: 6, marginTop: 12, fontSize: 12, color: 'var(--text-muted)', cursor: 'pointer' }}>
          <input type="checkbox" data-testid="delete-notebook-skip" checked={skip} onChange={(e) => setSkip(e.target.checked)} />
          {t('sidebar.deleteNotebookSkipNextTime')}
        </label>
      ) : null}
    </Modal>
  );
}
