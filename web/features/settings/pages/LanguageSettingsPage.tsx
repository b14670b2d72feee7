import { Check } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getErrorMessage, guideApi } from '../../../core/api';
import { Flag, LANGUAGES, type Language, changeLanguage, isSupportedLanguage } from '../../../core/i18n';
import { useAuthStore } from '../../../core/stores';
import { useNotesStore } from '../../../core/stores/notes';
import { Button, Card, PageHeader, SectionLabel, SettingRow, Spinner } from '../../../core/ui';

const nextFrame = (): Promise<void> =>
  new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 16);
  });

/** The interface language: changed, then saved to the profile (a failed save is ignored). */
export async function switchLanguage(code: string, updateProfile: (body: Record<string, unknown>) => Promise<unknown>): Promise<void> {
  await nextFrame();
  await nextFrame();
  await changeLanguage(code);
  try {
    await updateProfile({ language: code });
  } catch {
    // The language still applies on this device.
  }
  await nextFrame();
}

function clockIn(zone: string, now: Date): string {
  try {
    return new Intl.DateTimeFormat('en-GB', { timeZone: zone, hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false }).format(now);
  } catch {
    return '';
  }
}

export function LanguageSettingsPage() {
  const { t, i18n } = useTranslation();
  const updateProfile = useAuthStore((s) => s.updateProfile);
  const timezone = useNotesStore((s) => s.serverTimezone);
  const [switching, setSwitching] = useState(false);
  const [guideBusy, setGuideBusy] = useState(false);
  const [guideResult, setGuideResult] = useState<{ text: string; error: boolean } | null>(null);

  const choose = async (code: string): Promise<void> => {
    if (code === i18n.language || !isSupportedLanguage(code)) return;
    setSwitching(true);
    try {
      await switchLanguage(code, updateProfile);
    } finally {
      setSwitching(false);
    }
  };

  const syncGuides = async (): Promise<void> => {
    setGuideBusy(true);
    setGuideResult(null);
    try {
      const answer = await guideApi.syncLanguage(i18n.language);
      setGuideResult({
        text: answer.recreated ? t('settings.guideSyncRecreated') : t('settings.guideSyncDone', { updated: answer.updated ?? 0, added: answer.added ?? 0 }),
        error: false,
      });
      try {
        await useNotesStore.getState().refreshAll();
      } catch {
        // The guides are already updated on the server.
      }
    } catch (error) {
      setGuideResult({ text: getErrorMessage(error), error: true });
    } finally {
      setGuideBusy(false);
    }
  };

  const grid = (languages: readonly Language[]) => (
    <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(130px, 1fr))', gap: 8, padding: 12 }}>
      {languages.map((lang) => {
        const supported = isSupportedLanguage(lang.code);
        const current = lang.code === i18n.language;
        return (
          <button
            key={lang.code}
            type="button"
            data-testid={`language-${lang.code}`}
            aria-pressed={current}
            disabled={!supported}
            title={supported ? undefined : 'Coming soon'}
            onClick={() => void choose(lang.code)}
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 8,
              padding: '10px 12px',
              borderRadius: 10,
              border: current ? '2px solid var(--accent)' : '1px solid var(--border)',
              background: 'var(--surface)',
              color: 'var(--text)',
              cursor: supported ? 'pointer' : 'not-allowed',
              opacity: supported ? 1 : 0.5,
            }}
          >
            <Flag code={lang.flagCode} />
            <span dir={lang.rtl ? 'rtl' : undefined} style={{ flex: 1, textAlign: 'start' }}>
              {lang.name}
            </span>
            {current ? <Check size={14} color="var(--accent)" /> : null}
          </button>
        );
      })}
    </div>
  );

  return (
    <div data-testid="settings-language">
      <PageHeader title={t('settings.langTimeTitle')} subtitle={t('settings.langTimeSubtitle')} />
      <SectionLabel>{t('settings.interfaceLanguage')}</SectionLabel>
      <Card>{grid(LANGUAGES.filter((l) => l.group !== 'cn-minority'))}</Card>
      <div style={{ height: 16 }} />
      <SectionLabel>{t('settings.minorityLanguage')}</SectionLabel>
      <Card>{grid(LANGUAGES.filter((l) => l.group === 'cn-minority'))}</Card>
      <div style={{ height: 16 }} />
      <Card>
        <SettingRow label={t('settings.guideSyncTitle')} hint={guideResult ? <span style={{ color: guideResult.error ? '#dc2626' : '#16a34a' }}>{guideResult.text}</span> : undefined}>
          <Button variant="secondary" disabled={guideBusy} onClick={() => void syncGuides()}>
            {guideBusy ? <Spinner size={14} /> : null} {t('settings.guideSyncBtn')}
          </Button>
        </SettingRow>
        <SettingRow label={t('settings.serverTimezoneLabel')} last>
          <span data-testid="server-timezone">
            {timezone || '—'} {timezone ? clockIn(timezone, new Date()) : ''}
          </span>
        </SettingRow>
      </Card>
      {switching ? (
        <div
          data-testid="language-switching"
          style={{ position: 'fixed', inset: 0, zIndex: 1000, background: 'rgba(0,0,0,0.35)', display: 'flex', alignItems: 'center', justifyContent: 'center', gap: 10, color: '#fff' }}
        >
          <Spinner size={20} /> {t('settings.langSwitching')}
        </div>
      ) : null}
    </div>
  );
}
