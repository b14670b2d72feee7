import { useTranslation } from 'react-i18next';
import { useServerInfo } from '../../../core/stores';
import { PageHeader } from '../../../core/ui';
import { UpdateSection } from '../../../core/update';

export function AboutSettingsPage() {
  const { t } = useTranslation();
  const info = useServerInfo();
  const version = info.version && info.version !== 'unknown' ? info.version : null;
  return (
    <div data-testid="settings-about">
      <PageHeader title={t('settings.about')} />
      <div style={{ display: 'flex', alignItems: 'center', gap: 16, marginBottom: 24 }}>
        <div style={{ width: 64, height: 64, borderRadius: 16, background: 'var(--accent)', color: '#fff', display: 'flex', alignItems: 'center', justifyContent: 'center', fontSize: 30, fontWeight: 800 }}>T</div>
        <div>
          <div style={{ fontSize: 22, fontWeight: 800 }}>Tavrin</div>
          <div data-testid="about-version" style={{ color: 'var(--text-muted)' }}>
            v{version ?? '—'}
          </div>
          <div style={{ color: 'var(--text-muted)', fontSize: 13 }}>{t('settings.aboutTagline')}</div>
          {info.icp ? <div style={{ color: 'var(--text-muted)', fontSize: 12 }}>{info.icp}</div> : null}
        </div>
      </div>
      <UpdateSection currentVersion={version ?? undefined} />
    </div>
  );
}
