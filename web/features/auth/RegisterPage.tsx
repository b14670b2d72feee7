import { type FormEvent, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { systemApi } from '../../core/api';
import { useAuthStore } from '../../core/stores';
import { Button, TextInput } from '../../core/ui';
import { type FormMessage, authFailure, checkRegister } from './forms';
import { useNavigate } from './navigation';
import { AgreementCheckbox, AuthCard, ErrorBox, HashLink, LogoTile, fieldColumn } from './parts';

export function RegisterPage() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const loading = useAuthStore((state) => state.loading);
  const [disabled, setDisabled] = useState(false);
  const [username, setUsername] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [agreed, setAgreed] = useState(false);
  const [message, setMessage] = useState<FormMessage | null>(null);

  useEffect(() => {
    let left = false;
    systemApi.info().then(
      (info) => {
        if (!left && info.enable_registration === false) setDisabled(true);
      },
      () => undefined,
    );
    return () => {
      left = true;
    };
  }, []);

  if (disabled) {
    return (
      <AuthCard testId="register-page">
        <div data-testid="register-disabled" style={{ textAlign: 'center' }}>
          {t('auth.registrationDisabled')}
        </div>
        <HashLink to="/login" testId="register-login-link">{t('auth.login')}</HashLink>
      </AuthCard>
    );
  }

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (loading) return;
    const problem = checkRegister({ agreed, username, email, password });
    if (problem) {
      setMessage(problem);
      return;
    }
    setMessage(null);
    const trimmedEmail = email.trim();
    try {
      await useAuthStore.getState().register({
        username,
        password,
        ...(trimmedEmail ? { email: trimmedEmail } : {}),
        language: i18n.resolvedLanguage ?? i18n.language,
      });
      if (useAuthStore.getState().user) navigate('/', { replace: true });
    } catch (error) {
      setMessage(authFailure(error));
    }
  };

  return (
    <AuthCard testId="register-page">
      <div style={{ display: 'grid', justifyItems: 'center', gap: 8, textAlign: 'center' }}>
        <LogoTile size={48} />
        <h1 style={{ margin: 0, fontSize: 20 }}>{t('auth.welcome')}</h1>
        <div style={{ fontSize: 13, color: 'var(--text-muted)' }}>{t('auth.registerSubtitle')}</div>
      </div>
      <form onSubmit={(event) => void submit(event)} style={fieldColumn} noValidate>
        <TextInput
          data-testid="register-username"
          label={t('auth.username')}
          hint={t('auth.usernameRules')}
          autoComplete="username"
          autoFocus
          required
          value={username}
          onChange={(event) => setUsername(event.target.value)}
          block
        />
        <TextInput
          data-testid="register-email"
          type="email"
          label={`${t('auth.email')} (${t('app.no')})`}
          autoComplete="email"
          value={email}
          onChange={(event) => setEmail(event.target.value)}
          block
        />
        <TextInput
          data-testid="register-password"
          type="password"
          label={t('auth.password')}
          hint={t('auth.passwordTooShort')}
          autoComplete="new-password"
          required
          value={password}
          onChange={(event) => setPassword(event.target.value)}
          block
        />
        <AgreementCheckbox checked={agreed} onChange={setAgreed} />
        <ErrorBox message={message} testId="register-error" />
        <Button type="submit" variant="primary" block loading={loading} disabled={!agreed} data-testid="register-submit">
          {t('auth.register')}
        </Button>
      </form>
      <div style={{ fontSize: 13, textAlign: 'center' }}>
        {t('auth.hasAccount')} <HashLink to="/login" testId="register-login-link">{t('auth.login')}</HashLink>
      </div>
    </AuthCard>
  );
}
