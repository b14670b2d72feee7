import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { LanguageMenu } from '../../core/i18n';
import { useMediaQuery } from '../../core/ui';
import { helpLink } from '../auth/legal';
import { ExternalAnchor, LogoTile, PRODUCT_NAME } from '../auth/parts';

export const HERO_QUERY = '(min-width: 900px)';

/** The language menu of the start pages. */
export function StartLanguageMenu() {
  return <LanguageMenu />;
}

export function StartLayout({ children, variant = 'split' }: { children: ReactNode; variant?: 'split' | 'center' }) {
  const { t, i18n } = useTranslation();
  const wide = useMediaQuery(HERO_QUERY);
  const features = [
    [t('auth.featNote'), '📝'],
    [t('auth.featTask'), '✅'],
    [t('auth.featMail'), '✉️'],
  ] as const;
  return (
    <div style={{ minHeight: '100vh', display: 'flex', flexDirection: 'column', background: 'var(--surface-alt)', color: 'var(--text)' }}>
      <header style={{ height: 64, flex: 'none', display: 'flex', alignItems: 'center', justifyContent: 'space-between', padding: '0 20px', boxSizing: 'border-box' }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
          <LogoTile size={32} />
          <strong style={{ fontSize: 16 }}>{PRODUCT_NAME}</strong>
        </div>
        <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
          <StartLanguageMenu />
          <ExternalAnchor href={helpLink(i18n.resolvedLanguage ?? i18n.language)} testId="start-help">
            {t('auth.help')}
          </ExternalAnchor>
        </div>
      </header>
      {variant === 'center' ? (
        <main style={{ flex: 1, width: '100%', maxWidth: 1080, margin: '0 auto', padding: 24, boxSizing: 'border-box' }}>{children}</main>
      ) : (
        <main style={{ flex: 1, display: 'flex', alignItems: 'stretch' }}>
          {wide ? (
            <section data-testid="start-hero" style={{ flex: 1, display: 'grid', alignContent: 'center', gap: 14, padding: 48 }}>
              <LogoTile size={56} />
              <strong style={{ fontSize: 28 }}>{PRODUCT_NAME}</strong>
              <div style={{ fontSize: 16, color: 'var(--text-muted)' }}>{t('auth.tagline')}</div>
              {features.map(([text, icon]) => (
                <div key={icon} style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
                  <span aria-hidden="true">{icon}</span>
                  {text}
                </div>
              ))}
            </section>
          ) : null}
          <section style={{ flex: 1, display: 'grid', placeItems: 'center', padding: 16 }}>
            <div
              style={{
                width: '100%',
                maxWidth: 440,
                borderRadius: 24,
                background: 'var(--surface)',
                border: '1px solid var(--border)',
                padding: 28,
                boxSizing: 'border-box',
                display: 'grid',
                gap: 14,
              }}
            >
              {children}
            </div>
          </section>
        </main>
      )}
    </div>
  );
}
