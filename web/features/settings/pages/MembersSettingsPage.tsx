import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getErrorCode, getErrorData } from '../../../core/api';
import { Button, Card, PageHeader, Spinner, TextInput, confirmAction } from '../../../core/ui';
import { type MemberRecord, adminUsersApi } from '../api';

export const ACTION_MESSAGE_MS = 3000;
export const RESET_CLOSE_MS = 2000;
export const MIN_MEMBER_PASSWORD = 6;

/** The answer's `message`, else (when asked) its `error`, else the failure's own message, else the fallback. */
export function failureText(error: unknown, fallback: string, withCode = false): string {
  const body = (getErrorData(error) ?? null) as { message?: unknown; error?: unknown } | null;
  if (body && typeof body === 'object') {
    if (typeof body.message === 'string' && body.message !== '') return body.message;
    if (withCode && typeof body.error === 'string' && body.error !== '') return body.error;
  }
  if (error instanceof Error && error.message) return error.message;
  return fallback;
}

interface RowState {
  resetOpen: boolean;
  password: string;
  busy: boolean;
  error: string;
  success: string;
  removing: boolean;
  removeError: string;
}

const EMPTY_ROW: RowState = { resetOpen: false, password: '', busy: false, error: '', success: '', removing: false, removeError: '' };

function formatDate(value: string): string {
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? value : date.toLocaleDateString('zh-CN');
}

export function MembersSettingsPage() {
  const { t } = useTranslation();
  const [members, setMembers] = useState<MemberRecord[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState('');
  const [message, setMessage] = useState('');
  const [rows, setRows] = useState<Record<number, RowState>>({});
  const [formOpen, setFormOpen] = useState(false);
  const [form, setForm] = useState({ username: '', password: '', email: '' });
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState('');
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      for (const timer of timers.current) clearTimeout(timer);
    };
  }, []);
  const later = (ms: number, run: () => void): void => {
    timers.current.push(setTimeout(() => alive.current && run(), ms));
  };

  const load = useCallback(async () => {
    setLoading(true);
    setLoadError('');
    try {
      const list = await adminUsersApi.list();
      if (!alive.current) return;
      setMembers(list);
      setRows({});
    } catch (error) {
      if (alive.current) setLoadError(failureText(error, t('settings.members.loadFailed')));
    } finally {
      if (alive.current) setLoading(false);
    }
  }, [t]);
  useEffect(() => {
    void load();
  }, [load]);

  const flash = (text: string): void => {
    setMessage(text);
    later(ACTION_MESSAGE_MS, () => setMessage((m) => (m === text ? '' : m)));
  };
  const row = (id: number): RowState => rows[id] ?? EMPTY_ROW;
  const patchRow = (id: number, change: Partial<RowState>): void => setRows((all) => ({ ...all, [id]: { ...(all[id] ?? EMPTY_ROW), ...change } }));

  const create = async (): Promise<void> => {
    setCreating(true);
    setCreateError('');
    try {
      const body: { username: string; password: string; email?: string } = { username: form.username.trim(), password: form.password.trim() };
      if (form.email.trim() !== '') body.email = form.email.trim();
      await adminUsersApi.create(body);
      setForm({ username: '', password: '', email: '' });
      setFormOpen(false);
      flash(t('settings.members.createSuccess'));
      await load();
    } catch (error) {
      setCreateError(failureText(error, t('settings.members.createFailed'), true));
    } finally {
      setCreating(false);
    }
  };

  const reset = async (member: MemberRecord): Promise<void> => {
    const password = row(member.id).password;
    if (password.length < MIN_MEMBER_PASSWORD) {
      patchRow(member.id, { error: t('settings.members.newPasswordPlaceholder') });
      return;
    }
    patchRow(member.id, { busy: true, error: '', success: '' });
    try {
      await adminUsersApi.resetPassword(member.id, password);
      patchRow(member.id, { busy: false, password: '', success: t('settings.members.resetPasswordSuccess') });
      later(RESET_CLOSE_MS, () => patchRow(member.id, { success: '', resetOpen: false }));
    } catch (error) {
      patchRow(member.id, { busy: false, error: failureText(error, t('settings.members.resetFailed')) });
    }
  };

  const remove = async (member: MemberRecord): Promise<void> => {
    if (!(await confirmAction(t('settings.members.removeConfirm', { name: member.username })))) return;
    patchRow(member.id, { removing: true, removeError: '' });
    try {
      await adminUsersApi.remove(member.id);
      flash(t('settings.members.removeSuccess'));
      await load();
    } catch (error) {
      const text = getErrorCode(error) === 'CANNOT_REMOVE_ADMIN' ? t('settings.members.cannotRemoveAdmin') : failureText(error, t('settings.members.removeFailed'));
      patchRow(member.id, { removing: false, removeError: text });
    }
  };

  const columns = '1fr 1fr 80px 120px 160px';

  return (
    <div data-testid="settings-members">
      <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        <PageHeader title={t('settings.members.title')} />
        {message ? <span data-testid="members-message" style={{ color: '#16a34a', fontSize: 13, marginBottom: 20 }}>{message}</span> : null}
      </div>
      {formOpen ? (
        <Card>
          <div data-testid="member-form" style={{ display: 'flex', flexDirection: 'column', gap: 8, padding: 16 }}>
            <label>
              {t('settings.members.username')} *
              <TextInput data-testid="member-username" value={form.username} onChange={(e) => setForm({ ...form, username: e.target.value })} />
            </label>
            <label>
              {t('settings.members.password')} *
              <TextInput data-testid="member-password" type="password" placeholder={t('settings.members.passwordPlaceholder')} value={form.password} onChange={(e) => setForm({ ...form, password: e.target.value })} />
            </label>
            <label>
              {t('settings.members.emailOptional')}
              <TextInput data-testid="member-email" placeholder="name@example.com" value={form.email} onChange={(e) => setForm({ ...form, email: e.target.value })} />
            </label>
            {createError ? <span data-testid="member-create-error" style={{ color: '#dc2626', fontSize: 13 }}>{createError}</span> : null}
            <span style={{ display: 'flex', gap: 8 }}>
              <Button data-testid="member-create" disabled={creating || form.username.trim() === '' || form.password.trim() === ''} onClick={() => void create()}>
                {creating ? <Spinner size={14} /> : null} {t('settings.members.confirmCreate')}
              </Button>
              <Button variant="secondary" onClick={() => setFormOpen(false)}>
                {t('app.cancel')}
              </Button>
            </span>
          </div>
        </Card>
      ) : (
        <Button data-testid="member-add" onClick={() => setFormOpen(true)}>
          {t('settings.members.add')}
        </Button>
      )}
      <div style={{ height: 16 }} />
      {loading ? (
        <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <Spinner size={16} /> {t('app.loading')}
        </div>
      ) : loadError ? (
        <div data-testid="members-load-error" style={{ color: '#dc2626' }}>
          {loadError}
        </div>
      ) : members.length === 0 ? (
        <div>{t('settings.members.empty')}</div>
      ) : (
        <Card>
          <div role="table" data-testid="members-table">
            <div role="row" style={{ display: 'grid', gridTemplateColumns: columns, gap: 8, padding: '10px 16px', fontSize: 12, fontWeight: 700, color: 'var(--text-muted)' }}>
              <span>{t('settings.members.username')}</span>
              <span>{t('settings.members.email')}</span>
              <span>{t('settings.members.role')}</span>
              <span>{t('settings.members.registeredAt')}</span>
              <span />
            </div>
            {members.map((member) => {
              const state = row(member.id);
              return (
                <div key={member.id} role="row" data-testid={`member-row-${member.username}`} style={{ borderTop: '1px solid var(--border)', padding: '10px 16px' }}>
                  <div style={{ display: 'grid', gridTemplateColumns: columns, gap: 8, alignItems: 'center', fontSize: 13 }}>
                    <span>
                      {member.username}{' '}
                      {member.role === 'admin' ? <span style={{ fontSize: 11, padding: '1px 6px', borderRadius: 6, background: 'var(--surface-sunk)' }}>{t('settings.members.admin')}</span> : null}
                    </span>
                    <span>{member.email || '—'}</span>
                    <span>{member.role}</span>
                    <span>{formatDate(member.created_at)}</span>
                    <span style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
                      <Button size="sm" variant="secondary" data-testid="member-reset" onClick={() => patchRow(member.id, { resetOpen: !state.resetOpen })}>
                        {t('settings.members.resetPassword')}
                      </Button>
                      {member.role !== 'admin' ? (
                        <Button size="sm" variant="danger" data-testid="member-remove" disabled={state.removing} onClick={() => void remove(member)}>
                          {t('settings.members.remove')}
                        </Button>
                      ) : null}
                    </span>
                  </div>
                  {state.removeError ? <div data-testid="member-remove-error" style={{ color: '#dc2626', fontSize: 12, marginTop: 4 }}>{state.removeError}</div> : null}
                  {state.resetOpen ? (
                    <div data-testid="member-reset-line" style={{ display: 'flex', alignItems: 'center', gap: 8, marginTop: 8, flexWrap: 'wrap' }}>
                      <span style={{ fontSize: 13 }}>{t('settings.members.resetPasswordTitle', { name: member.username })}</span>
                      <TextInput
                        data-testid="member-new-password"
                        type="password"
                        style={{ width: 220 }}
                        placeholder={t('settings.members.newPasswordPlaceholder')}
                        value={state.password}
                        onChange={(e) => patchRow(member.id, { password: e.target.value })}
                      />
                      <Button size="sm" data-testid="member-reset-confirm" disabled={state.busy || state.password.length < MIN_MEMBER_PASSWORD} onClick={() => void reset(member)}>
                        {t('app.confirm')}
                      </Button>
                      <Button size="sm" variant="secondary" onClick={() => patchRow(member.id, { resetOpen: false, password: '', error: '', success: '' })}>
                        {t('app.cancel')}
                      </Button>
                      {state.error ? <span style={{ color: '#dc2626', fontSize: 12 }}>{state.error}</span> : null}
                      {state.success ? <span data-testid="member-reset-success" style={{ color: '#16a34a', fontSize: 12 }}>{state.success}</span> : null}
                    </div>
                  ) : null}
                </div>
              );
            })}
          </div>
        </Card>
      )}
    </div>
  );
}
