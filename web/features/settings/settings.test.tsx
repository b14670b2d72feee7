// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cloudHttp } from '../../core/api';
import { isImageCompressionEnabled } from '../../core/uploads';
import { i18n } from '../../core/i18n';
import { LanguageSettingsPage } from './pages/LanguageSettingsPage';
import { DEFAULT_SERVER_INFO, useAuthStore, useServerInfoStore, useUiPrefsStore } from '../../core/stores';
import { renderAt } from '../auth/test-support';
import { httpFailure } from '../auth/forms.test';
import { SettingsPage } from './SettingsPage';
import { adminUsersApi, formatMinutes, notificationPrefsApi, notificationPrefsBody, parseMinutes, parseNotificationPrefs } from './api';
import { AccountSettingsPage } from './pages/AccountSettingsPage';
import { MembersSettingsPage } from './pages/MembersSettingsPage';
import { NotesEditorSettings } from './pages/NotesSettingsPage';
import { NotificationSettingsPage } from './pages/NotificationSettingsPage';
import { TaskSettingsPage } from './pages/TaskSettingsPage';
import { type SettingsTab, isTabVisible } from './tabs';
import { DEFAULT_TASK_REPORT_SETTINGS, TASK_REPORT_SETTINGS_KEY, readTaskReportSettings } from './task-report-settings';

type Profile = NonNullable<ReturnType<typeof useAuthStore.getState>['user']>;
const ADMIN = { id: 1, username: 'boss', email: null, role: 'admin', language: 'en-US', notebook_max_depth: 5 } as unknown as Profile;
const MEMBER = { ...ADMIN, id: 2, username: 'worker', role: 'user' } as unknown as Profile;

function darkSystem(dark: boolean): void {
  window.matchMedia = ((query: string) => ({
    matches: dark && query.includes('dark'),
    media: query,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    addListener: () => undefined,
    removeListener: () => undefined,
  })) as unknown as typeof window.matchMedia;
}

beforeEach(() => {
  localStorage.clear();
  darkSystem(false);
  useAuthStore.setState({ user: ADMIN, initialized: true, loading: false });
  useServerInfoStore.setState({ info: { ...DEFAULT_SERVER_INFO, deployment_mode: 'self-hosted' } } as never);
  document.documentElement.className = '';
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('tab visibility', () => {
  it.each<[string | undefined, string, SettingsTab, boolean]>([
    ['self-hosted', 'admin', 'members', true],
    ['local', 'admin', 'members', true],
    ['self-hosted', 'user', 'members', false],
    ['cloud', 'admin', 'members', false],
    ['icloud', 'admin', 'members', false],
    ['cloud', 'admin', 'cloudConnect', false],
    ['icloud', 'user', 'cloudConnect', true],
    [undefined, 'admin', 'members', true],
    ['', 'user', 'cloudConnect', true],
    ['cloud', 'user', 'about', true],
  ])('mode %s, role %s: %s shown = %s', (mode, role, tab, shown) => {
    expect(isTabVisible(tab, { deployment_mode: mode as string }, role)).toBe(shown);
  });

  it('a non-admin sent to the members tab gets an empty content column and no members tab', async () => {
    useAuthStore.setState({ user: MEMBER });
    const list = vi.spyOn(adminUsersApi, 'list');
    await renderAt('/settings', <SettingsPage />, { tab: 'members' });
    expect(screen.queryByTestId('settings-tab-members')).toBeNull();
    expect(screen.getByTestId('settings-content-members').textContent).toBe('');
    expect(list).not.toHaveBeenCalled();
  });

  it('a cloud server shows neither the members nor the connection tab', async () => {
    useServerInfoStore.setState({ info: { ...DEFAULT_SERVER_INFO, deployment_mode: 'cloud' } } as never);
    await renderAt('/settings', <SettingsPage />);
    expect(screen.queryByTestId('settings-tab-members')).toBeNull();
    expect(screen.queryByTestId('settings-tab-cloudConnect')).toBeNull();
    expect(screen.getByTestId('settings-tab-about')).toBeTruthy();
  });

  it('opens on the account tab, or the tab of the navigation state; tabs of later features show a placeholder', async () => {
    await renderAt('/settings', <SettingsPage />, { tab: 'storage' });
    expect(screen.getByTestId('settings-pending-storage').textContent).toContain('Storage');
    fireEvent.click(screen.getByTestId('settings-tab-appearance'));
    expect(screen.getByTestId('settings-appearance')).toBeTruthy();
    cleanup();
    await renderAt('/settings', <SettingsPage />);
    expect(screen.getByTestId('settings-account')).toBeTruthy();
    expect(screen.getByTestId('settings-tab-account').getAttribute('aria-current')).toBe('page');
  });

  it('badges the AI tab while the server has AI switched off', async () => {
    await renderAt('/settings', <SettingsPage />);
    expect(screen.getByTestId('settings-ai-badge').textContent).toBe('1');
    cleanup();
    useServerInfoStore.setState({ info: { ...DEFAULT_SERVER_INFO, features: { ...DEFAULT_SERVER_INFO.features, ai_enabled: true } } } as never);
    await renderAt('/settings', <SettingsPage />);
    expect(screen.queryByTestId('settings-ai-badge')).toBeNull();
  });
});

describe('theme', () => {
  it('the header toggle with mode "system" on a dark system switches to light, and back to dark', async () => {
    darkSystem(true);
    useUiPrefsStore.getState().setThemeMode('system');
    await renderAt('/settings', <SettingsPage />);
    fireEvent.click(screen.getByTestId('settings-theme-toggle'));
    expect(useUiPrefsStore.getState().themeMode).toBe('light');
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    fireEvent.click(screen.getByTestId('settings-theme-toggle'));
    expect(useUiPrefsStore.getState().themeMode).toBe('dark');
    expect(document.documentElement.classList.contains('dark')).toBe(true);
  });

  it('the appearance page applies a mode, a skin and the motion switch to the document at once', async () => {
    await renderAt('/settings', <SettingsPage />, { tab: 'appearance' });
    fireEvent.click(screen.getByTestId('theme-dark'));
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    fireEvent.click(screen.getByTestId('skin-autumn'));
    expect(document.documentElement.getAttribute('data-skin')).toBe('autumn');
    fireEvent.click(screen.getByTestId('skin-default'));
    expect(document.documentElement.hasAttribute('data-skin')).toBe(false);
    fireEvent.click(screen.getByRole('switch', { name: 'Skin animations' }));
    expect(document.documentElement.getAttribute('data-skin-motion')).toBe('off');
    expect(useUiPrefsStore.getState()).toMatchObject({ themeMode: 'dark', sidebarSkin: 'default', skinMotion: false });
  });
});

describe('task report settings', () => {
  it.each<[string | null, object]>([
    [null, DEFAULT_TASK_REPORT_SETTINGS],
    ['{not json', DEFAULT_TASK_REPORT_SETTINGS],
    ['[1,2]', DEFAULT_TASK_REPORT_SETTINGS],
    ['{"weekStartDay":0,"weeklyPrompt":"short"}', { ...DEFAULT_TASK_REPORT_SETTINGS, weekStartDay: 0, weeklyPrompt: 'short' }],
  ])('stored %s reads as the merged record', (raw, expected) => {
    if (raw !== null) localStorage.setItem(TASK_REPORT_SETTINGS_KEY, raw);
    expect(readTaskReportSettings()).toEqual(expected);
  });

  it('a custom start of 26 ends on day 25; typing 31 stores 28; only Save writes, and the hint goes with the next edit', async () => {
    const toAi = vi.fn();
    await renderAt('/settings', <TaskSettingsPage onNavigateToAi={toAi} />);
    fireEvent.click(screen.getByTestId('period-custom'));
    expect(screen.getByTestId('month-end').textContent).toBe('to day 25 of next month');
    fireEvent.change(screen.getByTestId('month-start'), { target: { value: '31' } });
    expect(screen.getByTestId('month-end').textContent).toBe('to day 27 of next month');
    expect(localStorage.getItem(TASK_REPORT_SETTINGS_KEY)).toBeNull();
    fireEvent.click(screen.getByTestId('task-save'));
    expect(readTaskReportSettings()).toMatchObject({ monthPeriodType: 'custom', monthCustomStartDay: 28 });
    expect(screen.getByTestId('task-saved').textContent).toBe('Settings saved');
    fireEvent.change(screen.getByTestId('weekly-prompt'), { target: { value: 'x' } });
    expect(screen.queryByTestId('task-saved')).toBeNull();
    fireEvent.click(screen.getByTestId('task-configure-ai'));
    expect(toAi).toHaveBeenCalledTimes(1);
  });
});

describe('notification preferences', () => {
  it.each<[string, number | null]>([
    ['07:30', 450],
    ['7:05', 425],
    ['23:59', 1439],
    ['24:00', null],
    ['7:5', null],
    ['0730', null],
    ['', null],
  ])('time %j is %s minutes', (text, minutes) => {
    expect(parseMinutes(text)).toBe(minutes);
    if (minutes !== null) expect(parseMinutes(formatMinutes(minutes))).toBe(minutes);
  });

  it('reads the snake-case answer: unknown types ignored, missing ones on, a window only with both ends', () => {
    const prefs = parseNotificationPrefs({
      prefs: [{ type: 'mail_new', enabled: 0 }, { type: 'other', enabled: 0 }],
      settings: { global_muted: 1, quiet_start: 60, quiet_end: null },
    });
    expect(prefs).toEqual({ enabled: { todo_reminder: true, mail_new: false, ai_summary: true }, globalMuted: true, quietStart: null, quietEnd: null });
    expect(parseNotificationPrefs(null).enabled.ai_summary).toBe(true);
  });

  it('turning the quiet window on before choosing times saves both as 0 with the browser offset', async () => {
    vi.spyOn(notificationPrefsApi, 'get').mockResolvedValue(parseNotificationPrefs({}));
    const put = vi.spyOn(notificationPrefsApi, 'put').mockResolvedValue();
    await renderAt('/settings', <NotificationSettingsPage />);
    await act(async () => fireEvent.click(screen.getByRole('switch', { name: 'Do not disturb' })));
    expect(put).toHaveBeenCalledWith({
      prefs: [
        { type: 'todo_reminder', enabled: true },
        { type: 'mail_new', enabled: true },
        { type: 'ai_summary', enabled: true },
      ],
      settings: { globalMuted: false, quietStart: 0, quietEnd: 0, tzOffsetMin: -new Date().getTimezoneOffset() },
    });
    expect(notificationPrefsBody(parseNotificationPrefs({}), false, 60).settings).toMatchObject({ quietStart: null, quietEnd: null, tzOffsetMin: 60 });
  });

  it('a failed load leaves the defaults and a failed save is silent', async () => {
    vi.spyOn(notificationPrefsApi, 'get').mockRejectedValue(httpFailure(500, {}));
    vi.spyOn(notificationPrefsApi, 'put').mockRejectedValue(httpFailure(500, {}));
    await renderAt('/settings', <NotificationSettingsPage />);
    const switches = screen.getAllByRole('switch');
    expect(switches.map((s) => s.getAttribute('aria-checked'))).toEqual(['false', 'false', 'true', 'true', 'true']);
    await act(async () => fireEvent.click(switches[0]!));
    await waitFor(() => expect(screen.queryByTestId('notif-saving')).toBeNull());
    expect(switches[0]!.getAttribute('aria-checked')).toBe('true');
  });
});

describe('notes editor preferences', () => {
  it('switching image compression off and cancelling leaves it on; confirming writes "0"; on writes "1"', async () => {
    await renderAt('/settings', <NotesEditorSettings reload={() => undefined} />);
    const compress = () => screen.getByRole('switch', { name: 'Image compression' });
    fireEvent.click(compress());
    fireEvent.click(screen.getByTestId('img-off-cancel'));
    expect(compress().getAttribute('aria-checked')).toBe('true');
    expect(localStorage.getItem('tavrin_image_compress')).toBeNull();
    fireEvent.click(compress());
    fireEvent.click(screen.getByTestId('img-off-confirm'));
    expect(localStorage.getItem('tavrin_image_compress')).toBe('0');
    expect(isImageCompressionEnabled()).toBe(false);
    fireEvent.click(compress());
    expect(localStorage.getItem('tavrin_image_compress')).toBe('1');
    // The uploader reads the same switch.
    expect(isImageCompressionEnabled()).toBe(true);
  });

  it('the collaboration switch writes at once and reloads only after an explicit OK', async () => {
    const reload = vi.fn();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    await renderAt('/settings', <NotesEditorSettings reload={reload} />);
    await act(async () => fireEvent.click(screen.getByRole('switch', { name: 'Collaboration' })));
    expect(localStorage.getItem('tavrin.collabEnabled')).toBe('true');
    expect(reload).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(screen.getByRole('switch', { name: 'Collaboration' })));
    expect(localStorage.getItem('tavrin.collabEnabled')).toBe('false');
    expect(reload).toHaveBeenCalledTimes(1);
    expect(confirm).toHaveBeenCalledTimes(2);
  });
});

describe('members page', () => {
  const rows = [
    { id: 1, username: 'boss', email: '', role: 'admin', created_at: '2026-01-02T03:04:05Z' },
    { id: 2, username: 'worker', email: 'w@example.com', role: 'user', created_at: '2026-01-03T03:04:05Z' },
  ];

  it('an administrator row has no remove button; CANNOT_REMOVE_ADMIN reads "Cannot remove an admin"; declining sends nothing', async () => {
    vi.spyOn(adminUsersApi, 'list').mockResolvedValue(rows);
    const remove = vi.spyOn(adminUsersApi, 'remove').mockRejectedValue(httpFailure(409, { error: 'CANNOT_REMOVE_ADMIN', message: 'nope' }));
    vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    await renderAt('/settings', <MembersSettingsPage />);
    const boss = await screen.findByTestId('member-row-boss');
    expect(boss.querySelector('[data-testid="member-remove"]')).toBeNull();
    const worker = screen.getByTestId('member-row-worker');
    await act(async () => fireEvent.click(worker.querySelector('[data-testid="member-remove"]')!));
    expect(remove).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(worker.querySelector('[data-testid="member-remove"]')!));
    expect(remove).toHaveBeenCalledWith(2);
    expect(worker.querySelector('[data-testid="member-remove-error"]')?.textContent).toBe('Cannot remove an admin');
  });

  it('the create form sends trimmed fields without a length rule and leaves out a blank e-mail', async () => {
    vi.spyOn(adminUsersApi, 'list').mockResolvedValue([]);
    const create = vi.spyOn(adminUsersApi, 'create').mockResolvedValue();
    await renderAt('/settings', <MembersSettingsPage />);
    await screen.findByText('No members yet');
    fireEvent.click(screen.getByTestId('member-add'));
    expect((screen.getByTestId('member-create') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByTestId('member-username'), { target: { value: ' x ' } });
    fireEvent.change(screen.getByTestId('member-password'), { target: { value: ' 123 ' } });
    fireEvent.change(screen.getByTestId('member-email'), { target: { value: '   ' } });
    await act(async () => fireEvent.click(screen.getByTestId('member-create')));
    expect(create).toHaveBeenCalledWith({ username: 'x', password: '123' });
    expect(screen.getByTestId('members-message').textContent).toBe('Member created');
  });

  it('a failed load shows the answer\'s message, else the fallback text', async () => {
    vi.spyOn(adminUsersApi, 'list').mockRejectedValueOnce(httpFailure(403, { error: 'FORBIDDEN', message: 'Administrators only' }));
    await renderAt('/settings', <MembersSettingsPage />);
    expect((await screen.findByTestId('members-load-error')).textContent).toBe('Administrators only');
  });
});

describe('account page', () => {
  it('without a cloud token shows neither the cloud e-mail row nor the delete-account row', async () => {
    await renderAt('/settings', <AccountSettingsPage />);
    expect(screen.queryByText('Account email')).toBeNull();
    expect(screen.queryByTestId('account-delete-cloud')).toBeNull();
    expect(screen.getByTestId('account-admin-badge').textContent).toBe('Admin');
    expect(screen.getByTestId('account-display-name').textContent).toBe('boss');
  });

  it('a new password under 6 characters is refused before any call', async () => {
    await renderAt('/settings', <AccountSettingsPage />);
    fireEvent.click(screen.getByTestId('account-change-password'));
    fireEvent.change(screen.getByTestId('password-old'), { target: { value: 'old-secret' } });
    fireEvent.change(screen.getByTestId('password-new'), { target: { value: '12345' } });
    await act(async () => fireEvent.click(screen.getByTestId('password-confirm')));
    expect(screen.getByTestId('password-error').textContent).toBe('Password must be at least 6 characters');
  });

  it('the deletion phrase in lower case keeps the button disabled; the exact phrase and a code enable it', async () => {
    vi.spyOn(cloudHttp, 'post').mockRejectedValue(httpFailure(503, {}));
    vi.spyOn(cloudHttp, 'get').mockRejectedValue(httpFailure(503, {}));
    localStorage.setItem('tavrin_cloud_token', 'cloud-token');
    localStorage.setItem('tavrin_cloud_account', JSON.stringify({ email: 'me@example.com', phone: null }));
    await renderAt('/settings', <AccountSettingsPage />);
    fireEvent.click(screen.getByTestId('account-delete-cloud'));
    const button = () => screen.getByTestId('cloud-delete-confirm') as HTMLButtonElement;
    fireEvent.change(screen.getByTestId('cloud-delete-phrase'), { target: { value: 'delete' } });
    fireEvent.change(screen.getByTestId('cloud-delete-code'), { target: { value: '123456' } });
    expect(button().disabled).toBe(true);
    fireEvent.change(screen.getByTestId('cloud-delete-phrase'), { target: { value: 'DELETE' } });
    expect(button().disabled).toBe(false);
  });

  it('a deletion answered with CODE_REQUIRED shows the code block for the returned channel and says a code is needed', async () => {
    const post = vi.spyOn(cloudHttp, 'post').mockRejectedValue(httpFailure(400, { error: 'CODE_REQUIRED', channel: 'sms', target_masked: '138****0000' }));
    vi.spyOn(cloudHttp, 'get').mockRejectedValue(httpFailure(503, {}));
    localStorage.setItem('tavrin_cloud_token', 'cloud-token');
    await renderAt('/settings', <AccountSettingsPage />);
    fireEvent.click(screen.getByTestId('account-delete-cloud'));
    fireEvent.change(screen.getByTestId('cloud-delete-phrase'), { target: { value: 'DELETE' } });
    fireEvent.change(screen.getByTestId('cloud-delete-code'), { target: { value: '1' } });
    await act(async () => fireEvent.click(screen.getByTestId('cloud-delete-confirm')));
    expect(post.mock.calls.some(([url, body]) => String(url).endsWith('/auth/account/delete') && (body as { code?: string }).code === '1')).toBe(true);
    expect(screen.getByTestId('cloud-delete-error').textContent).toBe('Enter the verification code to delete the account');
    expect(screen.getByText('A code was sent to the phone 138****0000')).toBeTruthy();
    // Still signed in to the cloud: nothing was cleared.
    expect(localStorage.getItem('tavrin_cloud_token')).toBe('cloud-token');
  });
});

describe('language page', () => {
  afterEach(async () => {
    await i18n.changeLanguage('en-US');
  });

  it('switches the interface language behind an overlay and saves it to the profile; a failed save is ignored', async () => {
    const updateProfile = vi.fn().mockRejectedValue(httpFailure(500, {}));
    useAuthStore.setState({ updateProfile });
    await renderAt('/settings', <LanguageSettingsPage />);
    expect(screen.getByTestId('language-en-US').getAttribute('aria-pressed')).toBe('true');
    expect((screen.getByTestId('language-kk-CN') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fireEvent.click(screen.getByTestId('language-de-DE')));
    await waitFor(() => expect(i18n.language).toBe('de-DE'));
    await waitFor(() => expect(screen.queryByTestId('language-switching')).toBeNull());
    expect(updateProfile).toHaveBeenCalledWith({ language: 'de-DE' });
    expect(screen.getByTestId('language-de-DE').getAttribute('aria-pressed')).toBe('true');
  });
});
