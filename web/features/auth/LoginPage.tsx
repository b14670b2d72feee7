import { type FormEvent, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getDesktopSidecarBase, systemApi, type ServerInfo } from '../../core/api';
import { useAuthStore } from '../../core/stores';
import { Button, TextInput } from '../../core/ui';
import { readServerConfig } from '../connection';
import { CaptchaBox, useCaptcha } from './captcha';
import { type FormMessage, authFailure, captchaAnswerValue, captchaReaction, checkLogin } from './forms';
import { isInsecureOrigin } from './legal';
import { nextRoute, useLocation, useNavigate } from './navigation';
import { AgreementCheckbox, AuthCard, ErrorBox, HashLink, LogoTile, PRODUCT_NAME, fieldColumn } from './parts';

/** The server's info for the footer; falls back to the desktop's own server when the client call fails. */
export function useLoginServerInfo(): Partial<ServerInfo> | null {
  const [info, setInfo] = useState<Partial<ServerInfo> | null>(null);
  useEffect(() => {
    let left = false;
    void (async () => {
      try {
        const answer = await systemApi.info();
        if (!left) setInfo(answer);
      } catch (error) {
        console.warn('[LoginPage] server info failed', error);
        const base = getDesktopSidecarBase();
        if (!base) return;
        try {
          const response = await fetch(`${base}/info`, { headers: { Accept: 'application/json' } });
          if (!response.ok) return;
          const body = (await response.json()) as { version?: unknown };
          if (!left && typeof body?.version === 'string') setInfo({ version: body.version });
        } catch {
          // The footer shows the product name alone.
        }
      }
    })();
    return () => {
      left = true;
    };
  }, []);
  return info;
}

function ServerLine() {
  const { t } = useTranslation();
  const config = readServerConfig();
  if (config) return <span data-testid="login-server-line">{`${t('auth.serverConnected')}: ${config.baseUrl}`}</span>;
  if (getDesktopSidecarBase()) return <span data-testid="login-server-line">{t('auth.serverLocal')}</span>;
  return <span data-testid="login-server-line">{t('auth.serverDisconnected')}</span>;
}

export function LoginPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const loading = useAuthStore((state) => state.loading);
  const info = useLoginServerInfo();
  const captcha = useCaptcha();
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [agreed, setAgreed] = useState(false);
  const [message, setMessage] = useState<FormMessage | null>(null);
  const captchaPending = captcha.captcha !== null;
  const canSubmit = agreed && !loading && (!captchaPending || captcha.answer.trim() !== '');

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (loading) return;
    const problem = checkLogin({ agreed, username, password });
    if (problem) {
      setMessage(problem);
      return;
    }
    if (captchaPending && captcha.answer.trim() === '') return;
    setMessage(null);
    const pending = captcha.captcha;
    try {
      await useAuthStore.getState().login(username, password, pending ? { id: pending.id, answer: captchaAnswerValue(captcha.answer) ?? Number.NaN } : null);
      captcha.drop();
      if (useAuthStore.getState().user) navigate(nextRoute(location.state), { replace: true });
    } catch (error) {
      const reaction = captchaReaction(error);
      if (reaction !== null || pending) void captcha.load();
      setMessage(reaction === null ? authFailure(error) : { key: reaction === 'required' ? 'auth.captchaRequired' : 'auth.captchaInvalid' });
    }
  };

  const insecure = typeof window !== 'undefined' && isInsecureOrigin(window.location);
  const registration = info?.enable_registration === true;

  return (
    <AuthCard testId="login-page">
      <div style={{ display: 'grid', justifyItems: 'center', gap: 8, textAlign: 'center' }}>
        <LogoTile size={48} />
        <h1 style={{ margin: 0, fontSize: 20 }}>{t('auth.welcome')}</h1>
        <div style={{ fontSize: 13, color: 'var(--text-muted)' }}>{t('auth.localAccountNotice')}</div>
      </div>
      {insecure ? (
        <div data-testid="login-insecure-warning" role="alert" style={{ background: '#FEF3C7', color: '#92400E', border: '1px solid #F59E0B', borderRadius: 8, padding: '8px 12px', fontSize: 12 }}>
          {t('auth.insecureOriginWarning')}
        </div>
      ) : null}
      <form onSubmit={(event) => void submit(event)} style={fieldColumn} noValidate>
        <TextInput
          data-testid="login-username"
          label={t('auth.username')}
          autoComplete="username"
          autoFocus={!captchaPending}
          required
          value={username}
          onChange={(event) => setUsername(event.target.value)}
          block
        />
        <TextInput
          data-testid="login-password"
          type="password"
          label={t('auth.password')}
          autoComplete="current-password"
          required
          value={password}
          onChange={(event) => setPassword(event.target.value)}
          block
        />
        <CaptchaBox state={captcha} prompt={t('auth.captchaPrompt')} refreshLabel={t('auth.captchaRefresh')} />
        <AgreementCheckbox checked={agreed} onChange={setAgreed} />
        <ErrorBox message={message} testId="login-error" />
        <Button type="submit" variant="primary" block loading={loading} disabled={!canSubmit} data-testid="login-submit">
          {t('auth.login')}
        </Button>
      </form>
      <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: 13, flexWrap: 'wrap', gap: 8 }}>
        <HashLink to="/forgot-password" testId="login-forgot-link">{`${t('auth.forgotPassword')}?`}</HashLink>
        {registration ? (
          <span>
            {t('auth.noAccount')} <HashLink to="/register" testId="login-register-link">{t('auth.register')}</HashLink>
          </span>
        ) : null}
      </div>
      <footer style={{ display: 'grid', gap: 4, justifyItems: 'center', fontSize: 11, color: 'var(--text-muted)', textAlign: 'center' }}>
        <div>
          <ServerLine /> ·{' '}
          <a href="#/start" data-testid="login-switch-server" onClick={(event) => {
            event.preventDefault();
            navigate('/start');
          }} style={{ color: 'var(--accent)' }}>
            {t('auth.switchServer')}
          </a>
        </div>
        <div data-testid="login-version">
          {info?.version ? `${PRODUCT_NAME} v${info.version}` : PRODUCT_NAME}
          {info?.icp ? ` · ${info.icp}` : ''}
        </div>
      </footer>
    </AuthCard>
  );
}
