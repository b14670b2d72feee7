import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, DANGER, SUCCESS, Spinner } from '../../core/ui';
import { accountApi } from './account-api';
import { type FormMessage, messageText, tokenFailure } from './forms';
import { useNavigate, useRouteParam } from './navigation';
import { AuthCard } from './parts';

type State = { kind: 'running' } | { kind: 'done' } | { kind: 'failed'; reason: FormMessage };

export function VerifyEmailPage({ confirm = accountApi.confirmEmail }: { confirm?: (token: string) => Promise<void> }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const token = useRouteParam('token');
  const [state, setState] = useState<State>({ kind: 'running' });

  useEffect(() => {
    if (!token) {
      setState({ kind: 'failed', reason: { key: 'auth.missingTokenLinkCorrupt' } });
      return undefined;
    }
    let left = false;
    setState({ kind: 'running' });
    confirm(token).then(
      () => !left && setState({ kind: 'done' }),
      (error: unknown) => !left && setState({ kind: 'failed', reason: tokenFailure(error, 'verify') }),
    );
    return () => {
      left = true;
    };
  }, [token, confirm]);

  return (
    <AuthCard testId="verify-email-page">
      {state.kind === 'running' ? (
        <div data-testid="verify-running" style={{ display: 'flex', gap: 8, alignItems: 'center', justifyContent: 'center' }}>
          <Spinner /> {t('auth.verifyingEmail')}
        </div>
      ) : state.kind === 'done' ? (
        <div data-testid="verify-done" style={{ display: 'grid', gap: 10, justifyItems: 'center', textAlign: 'center' }}>
          <div aria-hidden="true" style={{ color: SUCCESS, fontSize: 32 }}>✓</div>
          <strong>{t('auth.emailVerified')}</strong>
          <div style={{ fontSize: 13, color: 'var(--text-muted)' }}>{t('auth.emailVerifiedDesc')}</div>
          <Button variant="primary" onClick={() => navigate('/')} data-testid="verify-home">
            {t('auth.backToHome')}
          </Button>
        </div>
      ) : (
        <div data-testid="verify-failed" style={{ display: 'grid', gap: 10, justifyItems: 'center', textAlign: 'center' }}>
          <div aria-hidden="true" style={{ color: DANGER, fontSize: 32 }}>✕</div>
          <strong>{t('auth.verifyFailed')}</strong>
          <div data-testid="verify-reason" style={{ fontSize: 13, overflowWrap: 'anywhere' }}>
            {messageText(state.reason, t)}
          </div>
          <Button onClick={() => navigate('/login')} data-testid="verify-login">
            {t('auth.backToSignIn')}
          </Button>
        </div>
      )}
    </AuthCard>
  );
}
