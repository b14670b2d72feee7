// The server tab: which service the application uses, its version and addresses, and the switch to
// another service (with the offer of a backup first while signed in).
import { Apple, Cloud, HardDrive, type LucideIcon, Server } from 'lucide-react';
import { type ReactNode, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getDirectBaseUrl } from '../../../core/api';
import { Button, Card, PageHeader, SectionLabel, SettingRow } from '../../../core/ui';
import { useAuthStore, useServerInfo } from '../../../core/stores';
import { useUpdateStatus, useUpdateStore } from '../../../core/update';
import { type ServerConfig, type ServerMode, ServiceModeDialog, isServerMode, readServerConfig, switchServerConfig } from '../../connection';
import { SwitchServerDialog } from './SwitchServerDialog';
import { backupFileName, exportEncryptedBackup, saveDownload } from './backup-api';

/** How long the "backup downloaded" line shows before the switch. */
export const SWITCH_AFTER_EXPORT_MS = 1200;
const CHECK_MESSAGE_MS = 3000;

interface ModeDisplay {
  label: (t: (key: string) => string) => string;
  color: string;
  icon: LucideIcon;
}

const MODE_DISPLAY: Record<ServerMode, ModeDisplay> = {
  local: { label: (t) => t('settings.srvModeLocal'), color: '#262220', icon: HardDrive },
  'self-hosted': { label: (t) => t('settings.srvModeSelfHosted'), color: '#0A6E8A', icon: Server },
  icloud: { label: () => 'iCloud', color: '#3B82F6', icon: Apple },
  cloud: { label: (t) => t('settings.srvModeCloud'), color: '#7C3AED', icon: Cloud },
};
// A mode this version does not know shows its own word on a neutral tile.
const UNKNOWN_MODE_COLOR = '#6B7280';

/** LAN addresses worth showing: container networks (172.16.0.0/12) are left out. */
export function visibleLanAddresses(addrs: readonly unknown[] | null | undefined): string[] {
  if (!Array.isArray(addrs)) return [];
  return addrs.filter((a): a is string => typeof a === 'string' && a !== '' && !/^172\.(1[6-9]|2\d|3[01])\./.test(a));
}

/**
 * Where this server is reached: the page's origin when the server serves the page; in the desktop
 * shell the page comes from the app's own scheme, so the address of the server it talks to.
 */
export function accessAddress(): string {
  if (typeof window === 'undefined') return '';
  try {
    const url = new URL(getDirectBaseUrl(), window.location.href);
    if (url.protocol === 'http:' || url.protocol === 'https:') return url.origin;
  } catch {
    // falls back to the page's origin
  }
  return window.location.origin;
}

function InfoRow({ label, hint, children, last, testId }: { label: ReactNode; hint?: ReactNode; children: ReactNode; last?: boolean; testId: string }) {
  return (
    <SettingRow label={label} hint={hint} last={last}>
      <div data-testid={testId} style={{ fontSize: 14, color: 'var(--text-muted)', textAlign: 'end', whiteSpace: 'pre-line' }}>
        {children}
      </div>
    </SettingRow>
  );
}

export function ServerSettingsPage() {
  const { t } = useTranslation();
  const info = useServerInfo();
  const signedIn = useAuthStore((s) => s.user !== null);
  const { status } = useUpdateStatus();
  const check = useUpdateStore((s) => s.check);
  const [config] = useState<ServerConfig | null>(() => readServerConfig());
  const [choosing, setChoosing] = useState(false);
  const [target, setTarget] = useState<ServerConfig | null>(null);
  const [checkMessage, setCheckMessage] = useState('');
  const [checking, setChecking] = useState(false);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  useEffect(() => () => timers.current.forEach((id) => clearTimeout(id)), []);

  const mode: string = config?.mode ?? info.deployment_mode ?? '';
  const display = isServerMode(mode) ? MODE_DISPLAY[mode] : null;
  const modeName = display ? display.label(t) : mode || '—';
  const Icon = display?.icon ?? Server;

  const switchTo = (next: ServerConfig) => {
    setTarget(null);
    setChoosing(false);
    switchServerConfig(next);
  };

  const onSelected = (next: ServerConfig) => {
    setChoosing(false);
    if (signedIn) setTarget(next);
    else switchTo(next);
  };

  const exportAndSwitch = async (password: string) => {
    const next = target;
    const blob = await exportEncryptedBackup({ password });
    saveDownload(blob, backupFileName());
    timers.current.push(
      setTimeout(() => {
        if (next) switchTo(next);
      }, SWITCH_AFTER_EXPORT_MS),
    );
  };

  const runCheck = async () => {
    if (checking) return;
    setChecking(true);
    try {
      const found = await check();
      setCheckMessage(found.hasUpdate && found.latest ? t('settings.srvNewVersionFound', { v: found.latest }) : t('settings.srvUpToDate'));
    } catch {
      setCheckMessage(t('settings.srvCheckFailed'));
    } finally {
      setChecking(false);
      timers.current.push(setTimeout(() => setCheckMessage(''), CHECK_MESSAGE_MS));
    }
  };

  const lan = visibleLanAddresses(info.lan_addrs);
  const storedAddress = config?.mode === 'self-hosted' && config.baseUrl ? config.baseUrl : null;
  const isAdmin = status?.viewerIsAdmin === true;

  return (
    <div data-testid="settings-server">
      <PageHeader title={t('settings.navServer')} subtitle={t('settings.srvSubtitle')} />

      <SectionLabel>{t('settings.srvCurrentMode')}</SectionLabel>
      <Card style={{ padding: '18px 22px', display: 'flex', alignItems: 'center', gap: 16 }}>
        <div
          data-testid="server-mode-tile"
          data-mode={mode}
          style={{ width: 48, height: 48, flex: 'none', borderRadius: 12, background: display?.color ?? UNKNOWN_MODE_COLOR, color: '#fff', display: 'flex', alignItems: 'center', justifyContent: 'center' }}
        >
          <Icon size={24} />
        </div>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div data-testid="server-mode-name" style={{ fontSize: 16, fontWeight: 700 }}>
            {modeName}
          </div>
          <div style={{ fontSize: 13, color: 'var(--text-muted)' }}>{info.brand_name}</div>
        </div>
        <Button data-testid="server-switch" onClick={() => setChoosing(true)}>
          {t('settings.srvSwitch')}
        </Button>
      </Card>

      <SectionLabel>{t('settings.srvInfo')}</SectionLabel>
      <Card>
        <InfoRow label={t('settings.srvVersion')} testId="server-version">
          v{info.version}
        </InfoRow>
        {status?.hasUpdate && !isAdmin ? (
          <InfoRow label={t('settings.srvUpdate')} testId="server-update-contact">
            {t('settings.srvUpdateContactAdmin')}
          </InfoRow>
        ) : null}
        {isAdmin ? (
          <SettingRow label={t('settings.srvCheckUpdate')}>
            <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
              {checkMessage ? (
                <span data-testid="server-check-message" style={{ fontSize: 13, color: 'var(--text-muted)' }}>
                  {checkMessage}
                </span>
              ) : null}
              <Button size="sm" data-testid="server-check-update" disabled={checking} loading={checking} onClick={() => void runCheck()}>
                {t('settings.srvCheckUpdate')}
              </Button>
            </div>
          </SettingRow>
        ) : null}
        <InfoRow label={t('settings.srvDeployMode')} testId="server-deploy-mode">
          {modeName}
        </InfoRow>
        <InfoRow label={t('settings.srvBrand')} testId="server-brand">
          {info.brand_name}
        </InfoRow>
        {storedAddress ? (
          <InfoRow label={t('settings.srvServiceAddr')} testId="server-service-addr" last>
            {storedAddress}
          </InfoRow>
        ) : (
          <>
            <InfoRow label={t('settings.srvWebAddr')} hint={t('settings.srvCurrentOriginHint')} testId="server-web-addr" last={lan.length === 0}>
              {accessAddress()}
            </InfoRow>
            {lan.length > 0 ? (
              <InfoRow label={t('settings.srvLanAltAddrs')} hint={t('settings.srvLanHint')} testId="server-lan-addrs" last>
                {lan.map((a) => `http://${a}`).join('\n')}
              </InfoRow>
            ) : null}
          </>
        )}
      </Card>

      <ServiceModeDialog open={choosing} closable onClose={() => setChoosing(false)} onSelected={onSelected} />
      {target ? <SwitchServerDialog targetConfig={target} onExportAndSwitch={exportAndSwitch} onSkip={() => switchTo(target)} onCancel={() => setTarget(null)} /> : null}
    </div>
  );
}
