import { type FormEvent, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, TextInput } from '../../core/ui';
import { accountApi } from './account-api';
import { type FormMessage, checkNewPassword, tokenFailure } from './forms';
import { useNavigate, useRouteParam } from './navigation';
import { AuthCard, ErrorBox, SuccessLine, fieldColumn } from './parts';

export const RESET_REDIRECT_MS = 2000;

export function ResetPasswordPage({ reset = accountApi.resetPassword }: { reset?: (token: string, password: string) => Promise<void> }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const token = useRouteParam('token');
  const [password, setPassword] = useState('');
  const [again, setAgain] = useState('');
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState(false);
  const [message, setMessage] = useState<FormMessage | null>(null);
  const missing: FormMessage | null = token ? null : { key: 'auth.linkInvalidOrCorrupt' };

  useEffect(() => {
    if (!done) return undefined;
    const timer = setTimeout(() => navigate('/login', { replace: true }), RESET_REDIRECT_MS);
    return () => clearTimeout(timer);
  }, [done]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || !token) return;
    const problem = checkNewPassword(password, again);
    if (problem) {
      setMessage(problem);
      return;
    }
    setMessage(null);
    setBusy(true);
    try {
      await reset(token, password);
      setDone(true);
    } catch (error) {
      setMessage(tokenFailure(error, 'reset'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <AuthCard testId="reset-page">
      <h1 style={{ margin: 0, fontSize: 20 }}>{t('auth.setNewPassword')}</h1>
      {done ? (
        <div data-testid="reset-done" style={{ display: 'grid', gap: 6 }}>
          <SuccessLine>{t('auth.passwordResetDone')}</SuccessLine>
          <div style={{ fontSize: 12, color: 'var(--text-muted)' }}>{t('auth.redirectingToLogin')}</div>
        </div>
      ) : (
        <form onSubmit={(event) => void submit(event)} style={fieldColumn} noValidate>
          <TextInput
            data-testid="reset-password"
            type="password"
            required
            autoFocus
            autoComplete="new-password"
            placeholder={t('auth.newPasswordPlaceholder6')}
            value={password}
            onChange={(event) => setPassword(event.target.value)}
            block
          />
          <TextInput
            data-testid="reset-password-again"
            type="password"
            required
            autoComplete="new-password"
            placeholder={t('auth.confirmNewPasswordPlaceholder')}
            value={again}
            onChange={(event) => setAgain(event.target.value)}
            block
          />
          <ErrorBox message={missing ?? message} testId="reset-error" />
          <Button type="submit" variant="primary" block loading={busy} disabled={!token} data-testid="reset-submit">
            {busy ? t('app.saving') : t('auth.resetPasswordTitle')}
          </Button>
        </form>
      )}
    </AuthCard>
  );
}
