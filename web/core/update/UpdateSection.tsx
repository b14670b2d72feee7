import { type CSSProperties, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../ui/controls';
import { updateAction } from './action';
import { copyText } from './clipboard';
import { type MobileStoreUpdate, useMobileStoreUpdate } from './mobile-store';
import { openExternal } from './open-external';
import { useUpdateStatus, useUpdateStore } from './store';

const COPIED_MS = 1500;

const CODE: CSSProperties = {
  margin: 0,
  fontFamily: 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace',
  fontSize: 12.5,
  background: 'var(--surface-sunk)',
  border: '1px solid var(--border)',
  borderRadius: 6,
  padding: '8px 10px',
  whiteSpace: 'pre-wrap',
  overflowWrap: 'anywhere',
};

/** The update panel of the About settings page. `mobile` replaces the app's own store check. */
export function UpdateSection({ currentVersion, mobile }: { currentVersion?: string; mobile?: MobileStoreUpdate }) {
  const { t } = useTranslation();
  const { status } = useUpdateStatus();
  const check = useUpdateStore((s) => s.check);
  const storeCheck = useMobileStoreUpdate();
  const app = mobile ?? storeCheck;
  const [checking, setChecking] = useState(false);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);

  useEffect(
    () => () => {
      mounted.current = false;
      if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    },
    [],
  );

  const action = updateAction(status, app.hasUpdate ? app.storeUrl : undefined);
  const current = currentVersion || status?.current;
  const latest = status?.latest ?? (app.hasUpdate ? app.latest : undefined);

  const runCheck = async () => {
    setChecking(true);
    try {
      await check();
    } catch {
      // A failed check leaves the panel as it was.
    } finally {
      if (mounted.current) setChecking(false);
    }
  };

  const copyCommand = async (command: string) => {
    if (!(await copyText(command)) || !mounted.current) return;
    setCopied(true);
    if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <section data-testid="update-section" style={{ display: 'flex', flexDirection: 'column', gap: 10, fontSize: 14, color: 'var(--text)' }}>
      <h3 style={{ margin: 0, fontSize: 15, fontWeight: 600 }}>{t('settings.updateTitle')}</h3>
      <div style={{ color: 'var(--text-muted)' }}>
        {t('settings.updateCurrent')}
        {current ? `: v${current}` : ': —'}
      </div>
      {action.kind === 'upToDate' ? (
        <div style={{ color: 'var(--ok)' }}>{t('settings.updateUpToDate')}</div>
      ) : (
        <div
          data-testid="update-available"
          style={{ border: '1px solid var(--border)', borderRadius: 10, padding: 14, display: 'flex', flexDirection: 'column', gap: 10, background: 'var(--surface-alt)' }}
        >
          <div style={{ fontWeight: 600 }}>
            {t('settings.updateAvailable')}
            {latest ? ` · v${latest}` : ''}
          </div>
          {status?.changelog ? <pre style={{ ...CODE, fontFamily: 'inherit', background: 'transparent', border: 'none', padding: 0, maxHeight: 240, overflow: 'auto' }}>{status.changelog}</pre> : null}
          {action.kind === 'download' && action.url ? (
            <div>
              <Button variant="primary" onClick={() => void openExternal(action.url)}>
                {t('settings.updateGoDownload')}
              </Button>
            </div>
          ) : null}
          {action.kind === 'contactAdmin' ? <div style={{ color: 'var(--text-muted)' }}>{t('settings.srvUpdateContactAdmin')}</div> : null}
          {action.kind === 'command' ? (
            <>
              {action.text ? <div>{action.text}</div> : null}
              <pre style={CODE}>{action.command}</pre>
              <div style={{ display: 'flex', gap: 8 }}>
                <Button onClick={() => void copyCommand(action.command)}>{copied ? t('settings.updateCopied') : t('settings.updateCopyCommand')}</Button>
                {action.docUrl ? <Button onClick={() => void openExternal(action.docUrl)}>{t('settings.updateViewDoc')}</Button> : null}
              </div>
            </>
          ) : null}
          {action.kind === 'doc' ? (
            <>
              {action.text ? <div>{action.text}</div> : null}
              {action.docUrl ? (
                <div>
                  <Button onClick={() => void openExternal(action.docUrl)}>{t('settings.updateViewDoc')}</Button>
                </div>
              ) : null}
            </>
          ) : null}
        </div>
      )}
      {status?.viewerIsAdmin ? (
        <div>
          <Button onClick={() => void runCheck()} loading={checking}>
            {checking ? t('settings.updateChecking') : t('settings.updateCheck')}
          </Button>
        </div>
      ) : null}
    </section>
  );
}
