// Building blocks shared by the sign-in and start pages.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router-dom';
import { DANGER, SUCCESS } from '../../core/ui';
import { agreementLinks } from './legal';
import { type FormMessage, messageText } from './forms';

export const PRODUCT_NAME = 'Tavrin';

export function LogoTile({ size = 40 }: { size?: number }) {
  return (
    <div
      aria-hidden="true"
      style={{
        width: size,
        height: size,
        borderRadius: size / 4,
        background: 'linear-gradient(135deg, #0A6E8A, #155E75)',
        display: 'grid',
        placeItems: 'center',
        flex: 'none',
      }}
    >
      <svg width={size * 0.55} height={size * 0.55} viewBox="0 0 24 24" fill="none" stroke="#FFFFFF" strokeWidth="2" strokeLinecap="round">
        <path d="M5 6h14M12 6v13M8 19h8" />
      </svg>
    </div>
  );
}

/** The centred card of the sign-in pages (at most 380 px wide). */
export function AuthCard({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <div style={{ minHeight: '100vh', display: 'grid', placeItems: 'center', padding: 16, background: 'var(--surface-alt)', boxSizing: 'border-box' }}>
      <div
        data-testid={testId}
        style={{
          width: '100%',
          maxWidth: 380,
          background: 'var(--surface)',
          border: '1px solid var(--border)',
          borderRadius: 16,
          padding: 28,
          boxSizing: 'border-box',
          display: 'grid',
          gap: 14,
        }}
      >
        {children}
      </div>
    </div>
  );
}

export function ErrorBox({ message, testId = 'auth-error' }: { message: FormMessage | null; testId?: string }) {
  const { t } = useTranslation();
  if (!message) return null;
  return (
    <div
      role="alert"
      data-testid={testId}
      style={{ color: DANGER, background: 'rgba(239, 68, 68, 0.08)', border: `1px solid ${DANGER}`, borderRadius: 8, padding: '8px 12px', fontSize: 13, overflowWrap: 'anywhere' }}
    >
      {messageText(message, t)}
    </div>
  );
}

export function SuccessLine({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <div data-testid={testId} style={{ color: SUCCESS, fontSize: 13 }}>
      {children}
    </div>
  );
}

/** External links open in a new window without opener or referrer. */
export function ExternalAnchor({ href, children, testId }: { href: string; children: ReactNode; testId?: string }) {
  return (
    <a href={href} target="_blank" rel="noopener noreferrer" data-testid={testId} style={{ color: 'var(--accent)' }}>
      {children}
    </a>
  );
}

export function AgreementCheckbox({ checked, onChange }: { checked: boolean; onChange: (checked: boolean) => void }) {
  const { t, i18n } = useTranslation();
  const links = agreementLinks(i18n.resolvedLanguage ?? i18n.language);
  return (
    <label style={{ display: 'flex', alignItems: 'flex-start', gap: 8, fontSize: 12, color: 'var(--text-muted)', lineHeight: 1.5 }}>
      <input type="checkbox" data-testid="auth-agree" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      <span>
        {t('auth.agreePrefix')}
        <ExternalAnchor href={links.terms} testId="auth-terms-link">
          {t('auth.userAgreement')}
        </ExternalAnchor>
        {t('auth.and')}
        <ExternalAnchor href={links.privacy} testId="auth-privacy-link">
          {t('auth.privacyPolicy')}
        </ExternalAnchor>
      </span>
    </label>
  );
}

export function HashLink({ to, children, testId }: { to: string; children: ReactNode; testId?: string }) {
  return (
    <Link to={to} data-testid={testId} style={{ color: 'var(--accent)', textDecoration: 'none' }}>
      {children}
    </Link>
  );
}

export const fieldColumn = { display: 'grid', gap: 10 } as const;
