import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { getCloudToken } from '../../core/api';
import { readServerConfig, resolveEntryRoute, switchServerConfig, writeServerConfig } from '../connection';
import { useNavigate } from '../auth/navigation';
import { StartLayout } from './StartLayout';

/** Local mode: leaving another server ends its session; a first choice is stored silently. Answers where to go. */
export function chooseLocalMode(): string {
  const local = { mode: 'local' as const, baseUrl: '' };
  if (readServerConfig()?.baseUrl) switchServerConfig(local);
  else writeServerConfig(local);
  return getCloudToken() ? resolveEntryRoute() : '/start/cloud';
}

const HOVER_STYLE = '.onb-mode-card { transition: transform 150ms, box-shadow 150ms; } .onb-mode-card:hover { transform: translateY(-3px); box-shadow: 0 8px 24px rgba(0,0,0,0.08); }';

function ModeCard({ title, desc, onClick, disabled, badge, testId }: { title: string; desc?: string; onClick?: () => void; disabled?: boolean; badge?: ReactNode; testId: string }) {
  return (
    <button
      type="button"
      data-testid={testId}
      className={disabled ? undefined : 'onb-mode-card'}
      disabled={disabled}
      onClick={onClick}
      style={{
        textAlign: 'start',
        display: 'grid',
        gap: 8,
        padding: 20,
        borderRadius: 16,
        border: '1px solid var(--border)',
        background: 'var(--surface)',
        color: 'var(--text)',
        cursor: disabled ? 'not-allowed' : 'pointer',
        opacity: disabled ? 0.6 : 1,
        font: 'inherit',
      }}
    >
      <div style={{ display: 'flex', justifyContent: 'space-between', gap: 8, alignItems: 'center' }}>
        <strong style={{ fontSize: 16 }}>{title}</strong>
        {badge}
      </div>
      {desc ? <span style={{ fontSize: 13, color: 'var(--text-muted)' }}>{desc}</span> : null}
    </button>
  );
}

export function StartPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  return (
    <StartLayout variant="center">
      <style>{HOVER_STYLE}</style>
      <div data-testid="start-page" style={{ display: 'grid', gap: 8, textAlign: 'center', margin: '24px 0' }}>
        <h1 style={{ margin: 0, fontSize: 26 }}>{t('auth.chooseMode')}</h1>
        <div style={{ color: 'var(--text-muted)' }}>{t('auth.chooseModeHint')}</div>
      </div>
      <div style={{ display: 'grid', gap: 16, gridTemplateColumns: 'repeat(auto-fit, minmax(280px, 1fr))' }}>
        <ModeCard testId="start-mode-local" title={t('auth.modeLocalTitle')} onClick={() => navigate(chooseLocalMode())} />
        <ModeCard testId="start-mode-server" title={t('auth.modeServerTitle')} desc={t('auth.modeServerDesc')} onClick={() => navigate('/start/server')} />
        <ModeCard
          testId="start-mode-cloud"
          title={t('auth.modeCloudTitle')}
          desc={t('auth.modeCloudDesc')}
          disabled
          badge={<span style={{ fontSize: 11, padding: '2px 8px', borderRadius: 999, background: 'var(--surface-sunk)' }}>{t('auth.comingSoon')}</span>}
        />
      </div>
    </StartLayout>
  );
}
