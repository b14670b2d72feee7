import { type FormEvent, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { type CloudChannel, centralAuthApi, finishAuth, withColdStartRetry } from '../../core/api';
import { Button, TextInput } from '../../core/ui';
import { switchServerConfig } from '../connection';
import type { FormMessage } from '../auth/forms';
import { useNavigate, useRouteParam } from '../auth/navigation';
import { AgreementCheckbox, ErrorBox } from '../auth/parts';
import { StartLayout } from './StartLayout';
import {
  CODE_MAX,
  type CloudMode,
  RESEND_SECONDS,
  checkCloudSubmit,
  checkSendCode,
  cloudFailure,
  initialChannel,
  needsCode,
  needsPassword,
  parseCloudMode,
  requiredFilled,
  showsChannelSwitch,
} from './cloud-form';

export interface CloudDeps {
  client: typeof centralAuthApi;
  retry: <T>(call: () => Promise<T>) => Promise<T>;
  finish: (token: string) => Promise<unknown>;
}

const DEFAULT_DEPS: CloudDeps = { client: centralAuthApi, retry: withColdStartRetry, finish: finishAuth };

const linkButton = { border: 'none', background: 'none', color: 'var(--accent)', cursor: 'pointer', font: 'inherit', padding: 0, fontSize: 13 } as const;

export function CloudAccountPage({ deps = DEFAULT_DEPS }: { deps?: CloudDeps }) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const language = i18n.resolvedLanguage ?? i18n.language;
  const queryMode = useRouteParam('mode');
  const [mode, setMode] = useState<CloudMode>(() => parseCloudMode(queryMode));
  const [channel, setChannel] = useState<CloudChannel>(() => initialChannel(language));
  const [identity, setIdentity] = useState('');
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [agreed, setAgreed] = useState(false);
  const [message, setMessage] = useState<FormMessage | null>(null);
  const [sending, setSending] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [countdown, setCountdown] = useState(0);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => setMode(parseCloudMode(queryMode)), [queryMode]);

  useEffect(() => {
    if (language !== 'zh-CN') {
      setChannel('email');
      return undefined;
    }
    setChannel('sms');
    let left = false;
    deps.client.regionHint().then(
      (hint) => {
        if (!left && (hint?.prefer === 'sms' || hint?.prefer === 'email')) setChannel(hint.prefer);
      },
      () => undefined,
    );
    return () => {
      left = true;
    };
  }, [language, deps]);

  useEffect(() => {
    if (countdown <= 0) return undefined;
    const timer = setTimeout(() => setCountdown((n) => n - 1), 1000);
    return () => clearTimeout(timer);
  }, [countdown]);

  const changeMode = (next: CloudMode) => {
    setMode(next);
    setCode('');
    setPassword('');
    setMessage(null);
  };
  const changeChannel = (next: CloudChannel) => {
    setChannel(next);
    changeMode('password');
  };

  const sendCode = async () => {
    if (sending || countdown > 0) return;
    const problem = checkSendCode(channel, identity);
    if (problem) {
      setMessage(problem);
      return;
    }
    const target = identity.trim();
    setMessage(null);
    setSending(true);
    try {
      if (mode === 'reset') await deps.retry(() => deps.client.sendResetCode(channel, target));
      else if (mode === 'register') await deps.retry(() => deps.client.registerSendCode(channel, target));
      else await deps.retry(() => deps.client.sendOtp(channel, target));
      if (alive.current) setCountdown(RESEND_SECONDS);
    } catch (error) {
      if (alive.current) setMessage(cloudFailure(error));
    } finally {
      if (alive.current) setSending(false);
    }
  };

  const fields = { mode, identity, code, password, agreed };
  const canSubmit = agreed && requiredFilled(fields) && !submitting;

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (submitting) return;
    const problem = checkCloudSubmit(fields);
    if (problem === 'silent') return;
    if (problem) {
      setMessage(problem);
      return;
    }
    const target = identity.trim();
    const otp = code.trim();
    setMessage(null);
    setSubmitting(true);
    try {
      const answer = await deps.retry(() => {
        switch (mode) {
          case 'password':
            return deps.client.passwordLogin(channel, target, password);
          case 'reset':
            return deps.client.passwordReset(channel, target, otp, password);
          case 'register':
            return deps.client.register(channel, target, otp, password);
          default:
            return deps.client.verifyOtp(channel, target, otp);
        }
      });
      await deps.finish(answer.token);
      switchServerConfig({ mode: 'local', baseUrl: '' });
      navigate('/start/local-account');
    } catch (error) {
      if (alive.current) setMessage(cloudFailure(error));
    } finally {
      if (alive.current) setSubmitting(false);
    }
  };

  const isPhone = channel === 'sms';
  const title = mode === 'reset' ? t('auth.resetPasswordTitle') : mode === 'register' ? t('auth.registerTitle') : t('auth.loginTitle');
  const subtitle = mode === 'reset' ? t('auth.resetPasswordSubtitle') : mode === 'register' ? t('auth.registerHint') : null;
  const newPassword = mode === 'register' || mode === 'reset';
  const submitLabel = { password: t('auth.signIn'), reset: t('auth.resetAndSignIn'), register: t('auth.registerBtn'), code: t('auth.loginOrRegister') }[mode];

  return (
    <StartLayout>
      <div data-testid="cloud-account-page" style={{ display: 'grid', gap: 14 }}>
        <button type="button" data-testid="cloud-back" onClick={() => navigate('/start')} style={{ ...linkButton, justifySelf: 'start' }}>
          ← {t('auth.back')}
        </button>
        <h1 style={{ margin: 0, fontSize: 22 }}>{title}</h1>
        {subtitle ? <div style={{ color: 'var(--text-muted)', fontSize: 13 }}>{subtitle}</div> : null}
        {showsChannelSwitch(language, mode) ? (
          <div role="tablist" data-testid="cloud-channel-switch" style={{ display: 'flex', gap: 4, padding: 4, borderRadius: 10, background: 'var(--surface-sunk)' }}>
            {(['sms', 'email'] as const).map((value) => (
              <button
                key={value}
                type="button"
                role="tab"
                aria-selected={channel === value}
                data-testid={`cloud-channel-${value}`}
                onClick={() => changeChannel(value)}
                style={{ flex: 1, padding: '8px 0', border: 'none', borderRadius: 8, cursor: 'pointer', font: 'inherit', background: channel === value ? 'var(--surface)' : 'transparent' }}
              >
                {value === 'sms' ? t('auth.tabPhone') : t('auth.tabEmail')}
              </button>
            ))}
          </div>
        ) : null}
        <form onSubmit={(event) => void submit(event)} style={{ display: 'grid', gap: 10 }} noValidate>
          <div style={{ display: 'grid', gap: 4 }}>
            {needsPassword(mode) ? <label style={{ fontSize: 12, color: 'var(--text-muted)' }}>{isPhone ? t('auth.phoneNumberLabel') : t('auth.emailAddressLabel')}</label> : null}
            <div style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
              {isPhone ? <span style={{ fontSize: 14, color: 'var(--text-muted)' }}>+86</span> : null}
              <TextInput
                data-testid="cloud-identity"
                type={isPhone ? 'tel' : 'email'}
                inputMode={isPhone ? 'numeric' : 'email'}
                autoComplete={isPhone ? 'tel' : 'email'}
                placeholder={isPhone ? t('auth.phonePlaceholder') : t('auth.emailPlaceholder')}
                value={identity}
                onChange={(event) => setIdentity(event.target.value)}
                block
              />
            </div>
          </div>
          {needsCode(mode) ? (
            <div style={{ display: 'flex', gap: 8, alignItems: 'flex-end' }}>
              <TextInput
                data-testid="cloud-code"
                label={t('auth.otpCode')}
                inputMode="numeric"
                autoComplete="one-time-code"
                maxLength={CODE_MAX}
                value={code}
                onChange={(event) => setCode(event.target.value)}
                block
              />
              <Button data-testid="cloud-send-code" onClick={() => void sendCode()} loading={sending} disabled={countdown > 0}>
                {countdown > 0 ? t('auth.resendIn', { n: countdown }) : t('auth.getOtp')}
              </Button>
            </div>
          ) : null}
          {needsPassword(mode) ? (
            <div style={{ display: 'grid', gap: 4 }}>
              <label style={{ fontSize: 12, color: 'var(--text-muted)' }}>{newPassword ? t('auth.newPasswordLabel') : t('auth.passwordLabel')}</label>
              <div style={{ display: 'flex', gap: 6 }}>
                <TextInput
                  data-testid="cloud-password"
                  type={showPassword ? 'text' : 'password'}
                  autoComplete={newPassword ? 'new-password' : 'current-password'}
                  placeholder={newPassword ? t('auth.newPasswordPlaceholder') : t('auth.passwordPlaceholder')}
                  value={password}
                  onChange={(event) => setPassword(event.target.value)}
                  block
                />
                <button type="button" data-testid="cloud-password-toggle" onClick={() => setShowPassword((v) => !v)} style={linkButton}>
                  {showPassword ? t('auth.hidePassword') : t('auth.showPassword')}
                </button>
              </div>
            </div>
          ) : null}
          <div style={{ display: 'flex', gap: 12, flexWrap: 'wrap' }}>
            {mode === 'password' ? (
              <>
                <button type="button" data-testid="cloud-to-register" style={linkButton} onClick={() => changeMode('register')}>
                  {t('auth.noAccountSignUp')}
                </button>
                <button type="button" data-testid="cloud-to-code" style={linkButton} onClick={() => changeMode('code')}>
                  {t('auth.signInWithCode')}
                </button>
                <button type="button" data-testid="cloud-to-reset" style={linkButton} onClick={() => changeMode('reset')}>
                  {t('auth.forgotPassword')}
                </button>
              </>
            ) : null}
            {mode === 'register' ? (
              <button type="button" data-testid="cloud-to-password" style={linkButton} onClick={() => changeMode('password')}>
                {t('auth.backToSignIn')}
              </button>
            ) : null}
            {mode === 'code' ? (
              <button type="button" data-testid="cloud-to-password" style={linkButton} onClick={() => changeMode('password')}>
                {t('auth.usePassword')}
              </button>
            ) : null}
          </div>
          <AgreementCheckbox checked={agreed} onChange={setAgreed} />
          <ErrorBox message={message} testId="cloud-error" />
          <Button type="submit" variant="primary" block loading={submitting} disabled={!canSubmit} data-testid="cloud-submit">
            {submitLabel}
          </Button>
        </form>
        {mode === 'reset' ? (
          <button type="button" data-testid="cloud-to-password" style={linkButton} onClick={() => changeMode('password')}>
            {t('auth.backToSignIn')}
          </button>
        ) : (
          <button type="button" data-testid="cloud-skip" style={linkButton} onClick={() => navigate('/start/local-account')}>
            {t('auth.useLocalAccountDirect')}
          </button>
        )}
      </div>
    </StartLayout>
  );
}
