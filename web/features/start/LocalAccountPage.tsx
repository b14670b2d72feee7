import { type FormEvent, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useAuthStore } from '../../core/stores';
import { Button, TextInput } from '../../core/ui';
import { CaptchaBox, useCaptcha } from '../auth/captcha';
import { type FormMessage, authFailure, captchaAnswerValue, captchaReaction } from '../auth/forms';
import { useNavigate } from '../auth/navigation';
import { ErrorBox } from '../auth/parts';
import { StartLayout } from './StartLayout';
import { type ExistingUser, type LocalTab, canSubmitLocal, checkLocal, existingUsersOf, localDateTime } from './local-account';

export function LocalAccountPage() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const busy = useAuthStore((state) => state.loading);
  const captcha = useCaptcha();
  const [tab, setTab] = useState<LocalTab>('login');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [email, setEmail] = useState('');
  const [message, setMessage] = useState<FormMessage | null>(null);
  const [existing, setExisting] = useState<ExistingUser[]>([]);
  const language = i18n.resolvedLanguage ?? i18n.language;
  const enabled = canSubmitLocal(username, password, busy);

  const switchTab = (next: LocalTab) => {
    setTab(next);
    setMessage(null);
    setExisting([]);
  };
  const edit = (setter: (value: string) => void) => (value: string) => {
    setter(value);
    setMessage(null);
  };

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (!enabled) return;
    const problem = checkLocal(tab, username, password, email);
    if (problem) {
      setMessage(problem);
      return;
    }
    setMessage(null);
    setExisting([]);
    const store = useAuthStore.getState();
    const pending = tab === 'login' ? captcha.captcha : null;
    try {
      if (tab === 'create') {
        const trimmedEmail = email.trim();
        await store.register({ username: username.trim(), password, ...(trimmedEmail ? { email: trimmedEmail } : {}), language });
      } else {
        await store.login(username.trim(), password, pending ? { id: pending.id, answer: captchaAnswerValue(captcha.answer) ?? Number.NaN } : null);
        captcha.drop();
      }
    } catch (error) {
      const reaction = captchaReaction(error);
      if (reaction !== null || captcha.captcha) void captcha.load();
      setMessage(authFailure(error));
      setExisting(existingUsersOf(error));
    }
  };

  const tabButton = (value: LocalTab, label: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={tab === value}
      data-testid={`local-tab-${value}`}
      onClick={() => switchTab(value)}
      style={{
        flex: 1,
        padding: '8px 0',
        border: 'none',
        borderRadius: 8,
        cursor: 'pointer',
        font: 'inherit',
        background: tab === value ? 'var(--surface)' : 'transparent',
        color: tab === value ? 'var(--text)' : 'var(--text-muted)',
        fontWeight: tab === value ? 600 : 400,
      }}
    >
      {label}
    </button>
  );

  return (
    <StartLayout>
      <div data-testid="local-account-page" style={{ display: 'grid', gap: 14 }}>
        <button type="button" data-testid="local-back" onClick={() => navigate('/start')} style={{ justifySelf: 'start', border: 'none', background: 'none', color: 'var(--accent)', cursor: 'pointer', font: 'inherit', padding: 0 }}>
          ← {t('auth.localSwitchDeployment')}
        </button>
        <h1 style={{ margin: 0, fontSize: 22 }}>{t('auth.localAccountTitle')}</h1>
        <div style={{ color: 'var(--text-muted)', fontSize: 13 }}>{t('auth.localAccountSubtitle')}</div>
        <div role="tablist" style={{ display: 'flex', gap: 4, padding: 4, borderRadius: 10, background: 'var(--surface-sunk)' }}>
          {tabButton('login', t('auth.localTabLogin'))}
          {tabButton('create', t('auth.localTabCreate'))}
        </div>
        <form onSubmit={(event) => void submit(event)} style={{ display: 'grid', gap: 10 }} noValidate>
          <TextInput
            data-testid="local-username"
            label={t('auth.localUsername')}
            autoComplete="username"
            autoFocus
            value={username}
            onChange={(event) => edit(setUsername)(event.target.value)}
            block
          />
          <TextInput
            data-testid="local-password"
            type="password"
            label={t('auth.localPassword')}
            autoComplete={tab === 'create' ? 'new-password' : 'current-password'}
            value={password}
            onChange={(event) => edit(setPassword)(event.target.value)}
            block
          />
          {tab === 'create' ? (
            <TextInput
              data-testid="local-email"
              type="email"
              label={t('auth.localEmailOptional')}
              autoComplete="email"
              value={email}
              onChange={(event) => edit(setEmail)(event.target.value)}
              block
            />
          ) : null}
          {tab === 'login' ? <CaptchaBox state={captcha} prompt={t('auth.captchaPrompt')} refreshLabel={t('auth.captchaRefresh')} onEnter={() => void submit()} /> : null}
          <ErrorBox message={message} testId="local-error" />
          {existing.length > 0 ? (
            <div data-testid="local-existing-users" style={{ fontSize: 13, display: 'grid', gap: 4 }}>
              <strong>{t('auth.localExistingUsersTitle')}</strong>
              {existing.map((user) => (
                <div key={`${user.username}-${user.createdAt}`} style={{ display: 'flex', justifyContent: 'space-between', gap: 8 }}>
                  <span>{user.username}</span>
                  <span style={{ color: 'var(--text-muted)' }}>{localDateTime(user.createdAt, language)}</span>
                </div>
              ))}
            </div>
          ) : null}
          <Button type="submit" variant="primary" block loading={busy} disabled={!enabled} data-testid="local-submit">
            {tab === 'create' ? t('auth.localCreateSubmit') : t('auth.localLoginSubmit')}
          </Button>
        </form>
      </div>
    </StartLayout>
  );
}
