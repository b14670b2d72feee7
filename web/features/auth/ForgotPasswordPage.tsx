import { type FormEvent, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, SUCCESS, TextInput } from '../../core/ui';
import { accountApi } from './account-api';
import { type FormMessage, checkForgotEmail, forgotFailure } from './forms';
import { AuthCard, ErrorBox, HashLink, fieldColumn } from './parts';

export function ForgotPasswordPage({ send = accountApi.forgotPassword }: { send?: (email: string) => Promise<void> }) {
  const { t } = useTranslation();
  const [email, setEmail] = useState('');
  const [busy, setBusy] = useState(false);
  const [sent, setSent] = useState(false);
  const [message, setMessage] = useState<FormMessage | null>(null);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const checked = checkForgotEmail(email);
    if (checked === null) return;
    if ('message' in checked) {
      setMessage(checked.message);
      return;
    }
    setMessage(null);
    setBusy(true);
    try {
      await send(checked.email);
      setSent(true);
    } catch (error) {
      setMessage(forgotFailure(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <AuthCard testId="forgot-page">
      <HashLink to="/login" testId="forgot-back">{`← ${t('auth.backToSignIn')}`}</HashLink>
      {sent ? (
        <div data-testid="forgot-sent" style={{ display: 'grid', gap: 8, justifyItems: 'center', textAlign: 'center' }}>
          <div aria-hidden="true" style={{ color: SUCCESS, fontSize: 32 }}>✓</div>
          <strong>{t('auth.emailSent')}</strong>
          <div style={{ fontSize: 13 }}>{t('auth.forgotSentLine1')}</div>
          <div style={{ fontSize: 13 }}>{t('auth.forgotSentLine2')}</div>
          <div style={{ fontSize: 12, color: 'var(--text-muted)' }}>{t('auth.linkValidOneHour')}</div>
        </div>
      ) : (
        <>
          <h1 style={{ margin: 0, fontSize: 20 }}>{t('auth.forgotPasswordTitle')}</h1>
          <div style={{ fontSize: 13, color: 'var(--text-muted)' }}>{t('auth.forgotPasswordSubtitle')}</div>
          <form onSubmit={(event) => void submit(event)} style={fieldColumn} noValidate>
            <TextInput
              data-testid="forgot-email"
              type="email"
              required
              autoFocus
              autoComplete="email"
              placeholder={t('auth.emailAddressLabel')}
              value={email}
              onChange={(event) => setEmail(event.target.value)}
              block
            />
            <ErrorBox message={message} testId="forgot-error" />
            <Button type="submit" variant="primary" block loading={busy} data-testid="forgot-submit">
              {busy ? t('auth.sending') : t('auth.sendResetLink')}
            </Button>
          </form>
        </>
      )}
    </AuthCard>
  );
}
