import { useTranslation } from 'react-i18next';
import { Button, DANGER_STRONG, Modal } from '../ui';

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  message: string;
  /** Text of the red button. */
  confirmLabel: string;
  onCancel: () => void;
  onConfirm: () => void;
}

/** A question before an irreversible deletion: cancel, or the red button. */
export function ConfirmDialog({ open, title, message, confirmLabel, onCancel, onConfirm }: ConfirmDialogProps) {
  const { t } = useTranslation();
  return (
    <Modal
      open={open}
      onClose={onCancel}
      title={title}
      width={400}
      footer={
        <>
          <Button data-testid="confirm-cancel" onClick={onCancel}>
            {t('app.cancel')}
          </Button>
          <Button data-testid="confirm-ok" variant="danger" style={{ background: DANGER_STRONG }} onClick={onConfirm}>
            {confirmLabel}
          </Button>
        </>
      }
    >
      <p style={{ margin: 0, fontSize: 13, color: 'var(--text-muted)' }}>{message}</p>
    </Modal>
  );
}
