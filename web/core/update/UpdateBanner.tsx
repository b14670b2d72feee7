import { type CSSProperties, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../ui/controls';
import { Modal } from '../ui/Modal';
import { copyText } from './clipboard';
import { ExternalLink } from './ExternalLink';
import { type MobileStoreUpdate, useMobileStoreUpdate } from './mobile-store';
import { useUpdateStatus } from './store';
import type { UpdateStatus } from './types';

const BAR: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  gap: 12,
  background: '#0A6E8A',
  color: '#FFFFFF',
  fontSize: 14,
  padding: '8px 16px',
};

const BAR_BUTTON: CSSProperties = {
  padding: '2px 10px',
  fontSize: 12,
  borderRadius: 6,
  border: '1px solid rgba(255, 255, 255, 0.7)',
  background: 'transparent',
  color: '#FFFFFF',
  cursor: 'pointer',
};

const CODE: CSSProperties = {
  display: 'block',
  fontFamily: 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace',
  fontSize: 12.5,
  background: 'var(--surface-sunk)',
  border: '1px solid var(--border)',
  borderRadius: 6,
  padding: '8px 10px',
  whiteSpace: 'pre-wrap',
  overflowWrap: 'anywhere',
};

function UpdateDetails({ status, onIgnore, onClose }: { status: UpdateStatus; onIgnore: () => void; onClose: () => void }) {
  const { t } = useTranslation('panels');
  const hint = status.upgradeHint;
  return (
    <Modal
      open
      onClose={onClose}
      width={520}
      title={t('updateToVersion', { version: status.latest ?? '' })}
      footer={
        <>
          <Button onClick={onIgnore}>{t('ignoreVersion')}</Button>
          <Button variant="primary" onClick={onClose}>
            {t('close')}
          </Button>
        </>
      }
    >
      {status.changelog ? (
        <pre data-testid="update-changelog" style={{ margin: 0, maxHeight: 240, overflow: 'auto', whiteSpace: 'pre-wrap', fontSize: 13, fontFamily: 'inherit' }}>
          {status.changelog}
        </pre>
      ) : null}
      {hint ? (
        <div style={{ marginTop: 12, display: 'flex', flexDirection: 'column', gap: 8, fontSize: 13 }}>
          {hint.text ? <div>{hint.text}</div> : null}
          {hint.kind === 'command' && hint.command ? (
            <div style={{ display: 'flex', gap: 8, alignItems: 'flex-start' }}>
              <code style={{ ...CODE, flex: 1 }}>{hint.command}</code>
              <Button size="sm" onClick={() => void copyText(hint.command ?? '')}>
                {t('copyDownloadUrl')}
              </Button>
            </div>
          ) : null}
          {hint.kind === 'download' && hint.downloadUrl ? <ExternalLink href={hint.downloadUrl}>{t('downloadNewVersion')}</ExternalLink> : null}
          <ExternalLink href={hint.docUrl}>{t('releaseNotes')}</ExternalLink>
        </div>
      ) : null}
    </Modal>
  );
}

/** The update notices above signed-in pages. `mobile` replaces the app's own store check. */
export function UpdateBanner({ mobile }: { mobile?: MobileStoreUpdate } = {}) {
  const { t } = useTranslation('panels');
  const { status, dismiss, dismissed } = useUpdateStatus();
  const storeCheck = useMobileStoreUpdate();
  const app = mobile ?? storeCheck;
  const [detailsOpen, setDetailsOpen] = useState(false);

  const serverNotice = !!status && status.hasUpdate && status.viewerIsAdmin && !dismissed;
  const appNotice = app.hasUpdate && !!app.storeUrl;
  if (!serverNotice && !appNotice) return null;

  return (
    <div data-testid="update-banner">
      {serverNotice && status ? (
        <div role="status" style={BAR}>
          <span style={{ flex: 1, minWidth: 0 }}>{t('newVersionFound', { latest: status.latest ?? '', current: status.current })}</span>
          <button type="button" style={BAR_BUTTON} onClick={() => setDetailsOpen(true)}>
            {t('viewUpdate')}
          </button>
          <button
            type="button"
            aria-label={t('ignoreVersion')}
            title={t('ignoreVersion')}
            style={{ ...BAR_BUTTON, border: 'none' }}
            onClick={() => dismiss()}
          >
            ✕
          </button>
        </div>
      ) : null}
      {serverNotice && status && detailsOpen ? (
        <UpdateDetails
          status={status}
          onClose={() => setDetailsOpen(false)}
          onIgnore={() => {
            dismiss();
            setDetailsOpen(false);
          }}
        />
      ) : null}
      {appNotice ? (
        <div role="status" style={BAR}>
          <span style={{ flex: 1, minWidth: 0 }}>{t('appUpdateAvailable', { version: app.latest ?? '' })}</span>
          <ExternalLink href={app.storeUrl} style={{ color: '#FFFFFF', fontWeight: 600 }}>
            {t('goToStore')}
          </ExternalLink>
        </div>
      ) : null}
    </div>
  );
}
