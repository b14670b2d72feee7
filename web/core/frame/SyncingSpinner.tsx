// Shown in the editor area while the open note is checked against the server.
import { useTranslation } from 'react-i18next';

export function SyncingSpinner() {
  const { t } = useTranslation();
  return (
    <div data-testid="editor-syncing" style={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center', gap: 8, color: 'var(--text-muted)', fontSize: 13 }}>
      <span
        aria-hidden="true"
        style={{ width: 14, height: 14, borderRadius: '50%', border: '2px solid var(--border-strong)', borderTopColor: 'var(--accent)', animation: 'spin 0.8s linear infinite' }}
      />
      {t('shell.syncingNotes')}
    </div>
  );
}
