// Changes waiting for the server: a strip while they are replayed, else a button that replays now.
import { useTranslation } from 'react-i18next';

export interface PendingSyncBarProps {
  online: boolean;
  hasPending: boolean;
  syncing: boolean;
  onRetry(): void;
}

export function PendingSyncBar({ online, hasPending, syncing, onRetry }: PendingSyncBarProps) {
  const { t } = useTranslation();
  if (!online || !hasPending) return null;
  if (syncing) {
    return (
      <div data-testid="pending-sync-running" role="status" style={{ background: '#1E40AF', color: '#DBEAFE', padding: '4px 12px', fontSize: 12, flexShrink: 0 }}>
        {'⏫ '}
        {t('shell.syncingOffline')}
      </div>
    );
  }
  return (
    <button
      type="button"
      data-testid="pending-sync-retry"
      onClick={onRetry}
      style={{ background: '#854D0E', color: '#FEF3C7', border: 'none', padding: '4px 12px', fontSize: 12, textAlign: 'left', cursor: 'pointer', flexShrink: 0 }}
    >
      {'⚠️ '}
      {t('shell.pendingSync')}
    </button>
  );
}
