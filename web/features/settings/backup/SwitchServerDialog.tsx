// Asked before switching service while signed in: this server's data is not carried over, so the
// dialog offers an encrypted backup download first.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { ServerConfig } from '../../connection';
import { Button, DANGER, Modal, SUCCESS, TextInput } from '../../../core/ui';
import { MIN_BACKUP_PASSWORD, failureText } from './backup-api';

export interface SwitchServerDialogProps {
  targetConfig: ServerConfig;
  /** Exports with the password and then switches; rejects when the export failed. */
  onExportAndSwitch: (password: string) => Promise<void>;
  onSkip: () => void;
  onCancel: () => void;
}

export function SwitchServerDialog({ targetConfig, onExportAndSwitch, onSkip, onCancel }: SwitchServerDialogProps) {
  const { t } = useTranslation();
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const [running, setRunning] = useState(false);
  const [exported, setExported] = useState(false);

  const target =
    targetConfig.mode === 'self-hosted' ? targetConfig.baseUrl : targetConfig.mode === 'cloud' ? t('settings.srvModeCloud') : targetConfig.mode;

  const run = async () => {
    if (running) return;
    if (password.length < MIN_BACKUP_PASSWORD) {
      setError(t('auth.errPasswordTooShort'));
      return;
    }
    setRunning(true);
    setError('');
    try {
      await onExportAndSwitch(password);
      setExported(true);
    } catch (failure) {
      setError(failureText(failure, t('settings.migExportFailed')));
      setRunning(false);
    }
  };

  return (
    <Modal
      open
      width={480}
      title={t('settings.migSwitchServer')}
      onClose={() => {
        if (!running) onCancel();
      }}
      footer={
        exported ? null : (
          <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, flexWrap: 'wrap' }}>
            <Button data-testid="switch-cancel" disabled={running} onClick={onCancel}>
              {t('app.cancel')}
            </Button>
            <Button data-testid="switch-skip" disabled={running} onClick={onSkip}>
              {t('settings.migSkipExport')}
            </Button>
            <Button variant="primary" data-testid="switch-export" disabled={running || password.length < MIN_BACKUP_PASSWORD} onClick={() => void run()}>
              {t('settings.migExportAndSwitch')}
            </Button>
          </div>
        )
      }
    >
      <div data-testid="switch-server-dialog">
        {exported ? (
          <div data-testid="switch-exported" style={{ color: SUCCESS, fontSize: 14 }}>
            {t('settings.migExportedSwitching')}
          </div>
        ) : (
          <>
            <p style={{ margin: '0 0 8px', fontSize: 14 }}>{t('settings.migAboutToSwitch', { target })}</p>
            <p style={{ margin: '0 0 14px', fontSize: 13.5, color: 'var(--text-muted)' }}>{t('settings.migNoAutoMigrate')}</p>
            <TextInput
              block
              autoFocus
              type="password"
              data-testid="switch-password"
              label={t('settings.migExportPwLabel')}
              placeholder={t('settings.migExportPwPlaceholder')}
              value={password}
              autoComplete="new-password"
              onChange={(e) => {
                setPassword(e.target.value);
                setError('');
              }}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void run();
              }}
            />
            {error ? (
              <div data-testid="switch-error" role="alert" style={{ color: DANGER, fontSize: 13, marginTop: 8 }}>
                {error}
              </div>
            ) : null}
          </>
        )}
      </div>
    </Modal>
  );
}
