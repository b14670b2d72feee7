import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  type CloudAccount,
  authApi,
  cacheCloudAccount,
  centralAuthApi,
  clearCloudAuth,
  cloudErrorCode,
  finishAuth,
  getCachedCloudAccount,
  getCloudToken,
  getErrorData,
  getErrorMessage,
} from '../../../core/api';
import { getEntryRules } from '../../../core/app';
import { useAuthStore } from '../../../core/stores';
import { Button, Card, Modal, PageHeader, SettingRow, TextInput, showNotice } from '../../../core/ui';
import { useNavigate } from 'react-router-dom';

export const RESEND_SECONDS = 60;
export const SAVED_MS = 2000;

type T = (key: string, values?: Record<string, unknown>) => string;

/** A countdown of whole seconds that stops when the component goes. */
function useCountdown(): [number, () => void] {
  const [left, setLeft] = useState(0);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearInterval(timer.current);
  }, []);
  const start = (): void => {
    if (timer.current) clearInterval(timer.current);
    setLeft(RESEND_SECONDS);
    timer.current = setInterval(() => {
      setLeft((n) => {
        if (n <= 1 && timer.current) {
          clearInterval(timer.current);
          timer.current = null;
        }
        return Math.max(0, n - 1);
      });
    }, 1000);
  };
  return [left, start];
}

export function bindErrorText(error: unknown, t: T): string {
  const code = cloudErrorCode(error);
  if (code === 'EMAIL_EXISTS') return t('settings.errEmailExists');
  if (code === 'RESEND_TOO_SOON') return t('auth.errResendTooSoon');
  if (code === 'CODE_INVALID') return t('auth.errCodeInvalid');
  return code ? `${t('app.error')} (${code})` : t('app.error');
}

const CODE_INVALID_LIKE = new Set(['CODE_MISMATCH', 'CODE_EXPIRED', 'CODE_NOT_FOUND', 'CODE_INVALID', 'TOO_MANY_ATTEMPTS']);

export function deleteErrorText(error: unknown, t: T): string {
  const code = cloudErrorCode(error);
  if (code === 'RESEND_TOO_SOON') return t('auth.errResendTooSoon');
  if (code === 'SMS_DAILY_LIMIT') return t('settings.deleteAccountSmsLimit');
  if (code === 'CODE_REQUIRED') return t('settings.deleteAccountCodeRequired');
  if (code && CODE_INVALID_LIKE.has(code)) return t('auth.errCodeInvalid');
  return code ? `${t('app.error')} (${code})` : t('app.error');
}

export function CloudEmailBinding({ profile, onBound }: { profile: CloudAccount | null; onBound: (profile: CloudAccount) => void }) {
  const { t } = useTranslation();
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [binding, setBinding] = useState(false);
  const [error, setError] = useState('');
  const [left, startCountdown] = useCountdown();
  if (!profile) return null;
  if (profile.email) {
    return (
      <span style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        {profile.email}
        <span style={{ fontSize: 11, padding: '1px 6px', borderRadius: 6, background: 'rgba(22,163,74,0.12)', color: '#16a34a' }}>{t('settings.emailVerified')}</span>
      </span>
    );
  }
  const send = async (): Promise<void> => {
    const token = getCloudToken();
    if (email.trim() === '' || !token) return;
    setError('');
    try {
      await centralAuthApi.sendEmailBindCode(email.trim(), token);
      startCountdown();
    } catch (e) {
      setError(bindErrorText(e, t));
    }
  };
  const bind = async (): Promise<void> => {
    const token = getCloudToken();
    if (!token) return;
    setBinding(true);
    setError('');
    try {
      const answer = (await centralAuthApi.bindEmail(email.trim(), code.trim(), token)) as { account?: CloudAccount } | undefined;
      const account = answer?.account ? { email: answer.account.email ?? null, phone: answer.account.phone ?? null } : { ...profile, email: email.trim() };
      cacheCloudAccount(account);
      onBound(account);
    } catch (e) {
      setError(bindErrorText(e, t));
    } finally {
      setBinding(false);
    }
  };
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 6, alignItems: 'flex-end' }}>
      <span style={{ fontSize: 12, color: 'var(--text-muted)' }}>{t('settings.emailUnboundHint')}</span>
      <span style={{ display: 'flex', gap: 6 }}>
        <TextInput value={email} onChange={(e) => setEmail(e.target.value)} placeholder={t('settings.emailBindPlaceholder')} />
        <Button variant="secondary" disabled={left > 0} onClick={() => void send()}>
          {left > 0 ? t('auth.resendIn', { n: left }) : t('auth.getOtp')}
        </Button>
      </span>
      <span style={{ display: 'flex', gap: 6 }}>
        <TextInput value={code} inputMode="numeric" maxLength={8} onChange={(e) => setCode(e.target.value)} placeholder={t('auth.otpCode')} />
        <Button disabled={binding || code.trim() === ''} onClick={() => void bind()}>
          {t('settings.bindEmail')}
        </Button>
      </span>
      {error ? <span style={{ color: '#dc2626', fontSize: 12 }}>{error}</span> : null}
    </div>
  );
}

function DeleteCloudAccountModal({ open, onClose, onDeleted }: { open: boolean; onClose: () => void; onDeleted: () => Promise<void> }) {
  const { t } = useTranslation();
  const phrase = t('settings.deleteConfirmPhrase');
  const [typed, setTyped] = useState('');
  const [code, setCode] = useState('');
  const [channel, setChannel] = useState<'sms' | 'email' | null | undefined>(undefined);
  const [target, setTarget] = useState('');
  const [running, setRunning] = useState(false);
  const [error, setError] = useState('');
  const [left, startCountdown] = useCountdown();

  useEffect(() => {
    if (open) {
      setTyped('');
      setCode('');
      setError('');
    }
  }, [open]);

  const send = async (): Promise<void> => {
    const token = getCloudToken();
    if (!token) {
      setError(t('settings.deleteAccountNoToken'));
      return;
    }
    setError('');
    try {
      const answer = await centralAuthApi.sendDeleteAccountCode(token);
      setChannel(answer?.channel ?? null);
      setTarget(answer?.target_masked ?? '');
      if (answer?.channel) startCountdown();
    } catch (e) {
      setError(deleteErrorText(e, t));
    }
  };
  const codeNeeded = channel !== null;
  const canDelete = typed === phrase && !running && (!codeNeeded || code.trim() !== '');
  const remove = async (): Promise<void> => {
    const token = getCloudToken();
    if (!token) {
      setError(t('settings.deleteAccountNoToken'));
      return;
    }
    setRunning(true);
    setError('');
    try {
      await centralAuthApi.deleteSelfAccount(token, code.trim() || undefined);
      clearCloudAuth();
      await onDeleted();
    } catch (e) {
      if (cloudErrorCode(e) === 'CODE_REQUIRED') {
        const body = (getErrorData(e) ?? {}) as { channel?: 'sms' | 'email'; target_masked?: string };
        setChannel(body.channel ?? 'email');
        setTarget(body.target_masked ?? '');
      }
      setError(deleteErrorText(e, t));
    } finally {
      setRunning(false);
    }
  };
  return (
    <Modal
      open={open}
      onClose={() => {
        if (!running) onClose();
      }}
      title={t('settings.deleteAccountTitle')}
      footer={
        <>
          <Button variant="secondary" disabled={running} onClick={onClose}>
            {t('app.cancel')}
          </Button>
          <Button variant="danger" data-testid="cloud-delete-confirm" disabled={!canDelete} onClick={() => void remove()}>
            {running ? t('app.loading') : t('settings.deleteBtn')}
          </Button>
        </>
      }
    >
      <p>{t('settings.deleteAccountDesc')}</p>
      <p style={{ color: '#dc2626' }}>{t('settings.deleteAccountConfirmHint', { phrase })}</p>
      <TextInput data-testid="cloud-delete-phrase" value={typed} placeholder={phrase} onChange={(e) => setTyped(e.target.value)} />
      {codeNeeded ? (
        <div style={{ marginTop: 12 }}>
          <p style={{ fontSize: 13 }}>
            {channel === 'sms'
              ? t('settings.deleteAccountCodeSentSms', { target })
              : channel === 'email'
                ? t('settings.deleteAccountCodeSentEmail', { target })
                : t('settings.deleteAccountCodeHint')}
          </p>
          <span style={{ display: 'flex', gap: 6 }}>
            <TextInput data-testid="cloud-delete-code" value={code} inputMode="numeric" maxLength={8} onChange={(e) => setCode(e.target.value)} placeholder={t('auth.otpCode')} />
            <Button variant="secondary" disabled={left > 0} onClick={() => void send()}>
              {left > 0 ? t('auth.resendIn', { n: left }) : t('auth.getOtp')}
            </Button>
          </span>
        </div>
      ) : null}
      {error ? <p data-testid="cloud-delete-error" style={{ color: '#dc2626', fontSize: 13 }}>{error}</p> : null}
    </Modal>
  );
}

function ChangePasswordModal({ open, onClose, username }: { open: boolean; onClose: () => void; username: string }) {
  const { t } = useTranslation();
  const [oldPassword, setOld] = useState('');
  const [newPassword, setNew] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const confirm = async (): Promise<void> => {
    if (newPassword.length < 6) {
      setError(t('auth.passwordTooShort'));
      return;
    }
    setBusy(true);
    setError('');
    try {
      await authApi.changePassword(oldPassword, newPassword);
      setOld('');
      setNew('');
      onClose();
      showNotice(t('app.saved'));
    } catch (e) {
      setError(getErrorMessage(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      open={open}
      onClose={onClose}
      title={t('settings.accountChangePassword')}
      footer={
        <>
          <Button variant="secondary" onClick={onClose}>
            {t('app.cancel')}
          </Button>
          <Button data-testid="password-confirm" disabled={busy} onClick={() => void confirm()}>
            {t('app.confirm')}
          </Button>
        </>
      }
    >
      <div style={{ fontSize: 12, color: 'var(--text-muted)' }}>{t('settings.localAccountSection')}</div>
      <div style={{ fontWeight: 700, marginBottom: 12 }}>{username}</div>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
        <TextInput data-testid="password-old" type="password" value={oldPassword} placeholder={t('auth.oldPassword')} aria-label={t('auth.oldPassword')} onChange={(e) => setOld(e.target.value)} />
        <TextInput data-testid="password-new" type="password" value={newPassword} placeholder={t('auth.newPassword')} aria-label={t('auth.newPassword')} onChange={(e) => setNew(e.target.value)} />
      </div>
      {error ? <p data-testid="password-error" style={{ color: '#dc2626', fontSize: 13 }}>{error}</p> : null}
    </Modal>
  );
}

export function AccountSettingsPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const user = useAuthStore((s) => s.user);
  const updateProfile = useAuthStore((s) => s.updateProfile);
  const logout = useAuthStore((s) => s.logout);
  const [cloud, setCloud] = useState<CloudAccount | null>(getCachedCloudAccount);
  const [name, setName] = useState(user?.username ?? '');
  const [saved, setSaved] = useState(false);
  const [passwordOpen, setPasswordOpen] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cloudToken = getCloudToken();

  useEffect(() => {
    const token = getCloudToken();
    if (!token) return;
    let live = true;
    finishAuth(token)
      .then((account) => {
        if (live) setCloud(account);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => setName(user?.username ?? ''), [user?.username, user?.email]);
  useEffect(() => () => {
    if (savedTimer.current) clearTimeout(savedTimer.current);
  }, []);

  const display = cloud?.phone || cloud?.email || user?.username || '—';

  const saveName = async (): Promise<void> => {
    if (!user || name.trim() === user.username) return;
    try {
      await updateProfile({ username: name.trim(), email: user.email ? user.email : null });
      setSaved(true);
      if (savedTimer.current) clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setSaved(false), SAVED_MS);
    } catch (error) {
      setName(user.username);
      showNotice(getErrorMessage(error));
    }
  };
  const leave = async (): Promise<void> => {
    await logout();
    navigate(getEntryRules().resolveEntryRoute(), { replace: true });
  };

  return (
    <div data-testid="settings-account">
      <PageHeader title={t('settings.navAccount')} />
      <Card>
        <div style={{ display: 'flex', alignItems: 'center', gap: 16, padding: 16 }}>
          <div style={{ width: 60, height: 60, borderRadius: 16, background: 'var(--accent)', color: '#fff', display: 'flex', alignItems: 'center', justifyContent: 'center', fontSize: 26, fontWeight: 800 }}>
            {display.charAt(0).toUpperCase()}
          </div>
          <div data-testid="account-display-name" style={{ fontSize: 22, fontWeight: 800 }}>
            {display}
          </div>
        </div>
        {cloud ? (
          <SettingRow label={t('settings.cloudAccountEmail')} hint={cloud.email ? undefined : t('settings.emailUsedFor')} last>
            <CloudEmailBinding profile={cloud} onBound={setCloud} />
          </SettingRow>
        ) : null}
      </Card>
      <div style={{ fontSize: 12.5, fontWeight: 700, color: 'var(--text-muted)', margin: '20px 0 8px' }}>{t('settings.localAccountSection')}</div>
      <Card>
        <SettingRow
          label={
            <span style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
              {t('settings.accountUsername')}
              {user?.role === 'admin' ? <span data-testid="account-admin-badge" style={{ fontSize: 11, padding: '1px 6px', borderRadius: 6, background: 'var(--surface-sunk)' }}>{t('settings.adminBadge')}</span> : null}
            </span>
          }
          hint={saved ? <span data-testid="account-saved" style={{ color: '#16a34a' }}>{t('settings.accountSavedSuccess')}</span> : undefined}
        >
          <TextInput data-testid="account-username" value={name} onChange={(e) => setName(e.target.value)} onBlur={() => void saveName()} />
        </SettingRow>
        <SettingRow label={t('settings.accountChangePassword')} last>
          <Button variant="secondary" data-testid="account-change-password" onClick={() => setPasswordOpen(true)}>
            {t('settings.accountChangePassword')}
          </Button>
        </SettingRow>
      </Card>
      <div style={{ fontSize: 12.5, fontWeight: 700, color: '#dc2626', margin: '20px 0 8px' }}>{t('settings.dangerZone')}</div>
      <Card>
        <SettingRow label={t('settings.signOutTitle')} hint={t('settings.signOutDesc')} last={!cloudToken}>
          <Button variant="secondary" data-testid="account-logout" onClick={() => void leave()}>
            {t('auth.logout')}
          </Button>
        </SettingRow>
        {cloudToken ? (
          <SettingRow label={t('settings.deleteAccountTitle')} hint={t('settings.deleteAccountDesc')} last>
            <Button variant="danger" data-testid="account-delete-cloud" onClick={() => setDeleteOpen(true)}>
              {t('settings.deleteBtn')}
            </Button>
          </SettingRow>
        ) : null}
      </Card>
      <ChangePasswordModal open={passwordOpen} onClose={() => setPasswordOpen(false)} username={user?.username ?? ''} />
      <DeleteCloudAccountModal open={deleteOpen} onClose={() => setDeleteOpen(false)} onDeleted={leave} />
    </div>
  );
}
