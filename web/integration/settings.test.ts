// The settings pages against the real stand-in server over HTTP: an administrator creates,
// resets and removes a member through the members page, the member signs in with what the page
// set; push preferences and the account name survive a new visit.
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { createElement } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { api, authApi, getErrorStatus } from '../core/api';
import { clearTokens, setTokens } from '../core/api/tokens';
import { sessionEnvironment, useAuthStore } from '../core/stores';
import { renderAt } from '../features/auth/test-support';
import { adminUsersApi } from '../features/settings/api';
import { AccountSettingsPage } from '../features/settings/pages/AccountSettingsPage';
import { MembersSettingsPage } from '../features/settings/pages/MembersSettingsPage';
import { NotificationSettingsPage } from '../features/settings/pages/NotificationSettingsPage';
import { uniqueName } from './session';
import { type StandInServer, startStandInServer } from './stand-in-server';

let server: StandInServer;
let admin: { username: string; password: string };

beforeAll(async () => {
  // Its own server: the first account there is the administrator.
  server = await startStandInServer({ TAVRIN_WEB_DIST: '' });
  window.__TAVRIN_API_BASE__ = server.origin;
  admin = { username: uniqueName('admin'), password: 'admin-secret' };
  await authApi.register({ ...admin, language: 'en-US' });
});
afterAll(() => server?.stop());
beforeEach(() => {
  localStorage.clear();
  clearTokens();
  window.__TAVRIN_API_BASE__ = server.origin;
  sessionEnvironment.reload = () => undefined;
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function signInAs(username: string, password: string) {
  const answer = await authApi.login(username, password);
  setTokens(answer.access_token, answer.refresh_token);
  useAuthStore.setState({ user: answer.user, initialized: true, loading: false });
  return answer.user;
}

const type = (id: string, value: string, within?: HTMLElement) =>
  fireEvent.change((within ? within.querySelector(`[data-testid="${id}"]`) : screen.getByTestId(id)) as HTMLInputElement, { target: { value } });

describe('members page', () => {
  it('creates a member who can then sign in, resets their password and removes them', async () => {
    await signInAs(admin.username, admin.password);
    await renderAt('/settings', createElement(MembersSettingsPage));
    await screen.findByTestId('members-table');
    const adminRow = screen.getByTestId(`member-row-${admin.username}`);
    expect(adminRow.querySelector('[data-testid="member-remove"]')).toBeNull();

    const name = uniqueName('member');
    fireEvent.click(screen.getByTestId('member-add'));
    type('member-username', `  ${name}  `);
    type('member-password', 'member-secret');
    await act(async () => fireEvent.click(screen.getByTestId('member-create')));
    await screen.findByTestId(`member-row-${name}`);
    expect(screen.getByTestId('members-message').textContent).toBe('Member created');

    // The member signs in with what the form set, and is not an administrator.
    const member = await authApi.login(name, 'member-secret');
    expect(member.user.role).not.toBe('admin');
    setTokens(member.access_token, member.refresh_token);
    expect(getErrorStatus(await api.get('/admin/users').catch((e: unknown) => e))).toBe(403);
    await signInAs(admin.username, admin.password);

    // Reset: five characters cannot be confirmed; six can, and the member signs in with them.
    const row = screen.getByTestId(`member-row-${name}`);
    fireEvent.click(row.querySelector('[data-testid="member-reset"]')!);
    type('member-new-password', '12345', row);
    expect((row.querySelector('[data-testid="member-reset-confirm"]') as HTMLButtonElement).disabled).toBe(true);
    type('member-new-password', 'fresh-secret', row);
    await act(async () => fireEvent.click(row.querySelector('[data-testid="member-reset-confirm"]')!));
    await waitFor(() => expect(row.querySelector('[data-testid="member-reset-success"]')?.textContent).toBe('Password reset'));
    expect((await authApi.login(name, 'fresh-secret')).user.username).toBe(name);

    // Remove: declining sends nothing; confirming removes the member and their sign-in.
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    await act(async () => fireEvent.click(row.querySelector('[data-testid="member-remove"]')!));
    expect((await adminUsersApi.list()).some((m) => m.username === name)).toBe(true);
    await act(async () => fireEvent.click(screen.getByTestId(`member-row-${name}`).querySelector('[data-testid="member-remove"]')!));
    await waitFor(() => expect(screen.queryByTestId(`member-row-${name}`)).toBeNull());
    expect(confirm).toHaveBeenCalledTimes(2);
    expect(confirm.mock.calls[0]![0]).toContain(name);
    expect(getErrorStatus(await authApi.login(name, 'fresh-secret').catch((e: unknown) => e))).toBeGreaterThanOrEqual(400);
  });

  it('a taken name is reported beside the form and the form stays open', async () => {
    await signInAs(admin.username, admin.password);
    await renderAt('/settings', createElement(MembersSettingsPage));
    await screen.findByTestId('members-table');
    fireEvent.click(screen.getByTestId('member-add'));
    type('member-username', admin.username);
    type('member-password', 'whatever-secret');
    await act(async () => fireEvent.click(screen.getByTestId('member-create')));
    expect((await screen.findByTestId('member-create-error')).textContent).toBe('Username already taken');
    expect(screen.getByTestId('member-form')).toBeTruthy();
  });

  it('a member who is not an administrator sees the server\'s refusal, not a list', async () => {
    const name = uniqueName('plain');
    await authApi.register({ username: name, password: 'plain-secret', language: 'en-US' });
    await signInAs(name, 'plain-secret');
    await renderAt('/settings', createElement(MembersSettingsPage));
    expect((await screen.findByTestId('members-load-error')).textContent).toBe('Administrators only');
  });
});

describe('preferences kept on the server', () => {
  it('push switches and the quiet window are saved at once and shown on the next visit', async () => {
    const name = uniqueName('prefs');
    await authApi.register({ username: name, password: 'prefs-secret', language: 'en-US' });
    await signInAs(name, 'prefs-secret');
    const first = await renderAt('/settings', createElement(NotificationSettingsPage));
    const switches = () => screen.getAllByRole('switch') as HTMLButtonElement[];
    await waitFor(() => expect(switches()).toHaveLength(5));
    // Order: mute all, quiet window, then the three types.
    await act(async () => fireEvent.click(switches()[3]!));
    await act(async () => fireEvent.click(switches()[1]!));
    await waitFor(() => expect(screen.queryByTestId('notif-saving')).toBeNull());
    const stored = (await api.get('/notifications/prefs')).data;
    expect(stored.prefs).toContainEqual({ type: 'mail_new', enabled: 0 });
    // Turned on before any time was chosen: both ends are midnight.
    expect(stored.settings).toMatchObject({ quiet_start: 0, quiet_end: 0, global_muted: 0 });
    first.unmount();

    await renderAt('/settings', createElement(NotificationSettingsPage));
    await waitFor(() => expect(switches()[3]!.getAttribute('aria-checked')).toBe('false'));
    expect(switches()[1]!.getAttribute('aria-checked')).toBe('true');
    expect((screen.getByTestId('quiet-start') as HTMLInputElement).value).toBe('00:00');
  });

  it('renaming the account on leaving the field saves it; a taken name keeps the old one', async () => {
    const name = uniqueName('rename');
    await authApi.register({ username: name, password: 'rename-secret', language: 'en-US' });
    await signInAs(name, 'rename-secret');
    vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    await renderAt('/settings', createElement(AccountSettingsPage));
    const field = screen.getByTestId('account-username') as HTMLInputElement;
    fireEvent.change(field, { target: { value: `${name}-new` } });
    await act(async () => fireEvent.blur(field));
    await screen.findByTestId('account-saved');
    expect(useAuthStore.getState().user?.username).toBe(`${name}-new`);
    expect((await authApi.login(`${name}-new`, 'rename-secret')).user.username).toBe(`${name}-new`);

    fireEvent.change(field, { target: { value: admin.username } });
    await act(async () => fireEvent.blur(field));
    await waitFor(() => expect(window.alert).toHaveBeenCalledWith('Username already taken'));
    expect(field.value).toBe(`${name}-new`);
  });
});
