import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AUTH_PROFILE_KEY, getAccessToken, getRefreshToken, setTokens } from '../core/api/tokens';
import { DEFAULT_SERVER_INFO, useServerInfoStore } from '../core/stores/server-info';
import { sessionEnvironment, useAuthStore } from '../core/stores/session';
import { recordRequests, resetPage, uniqueName } from './session';

const b64url = (value: unknown): string => btoa(JSON.stringify(value)).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
/** A token the client reads as expired (the server would refuse it as well). */
const expiredToken = `${b64url({ alg: 'HS256' })}.${b64url({ exp: Math.floor(Date.now() / 1000) - 3600 })}.x`;

let reload: ReturnType<typeof vi.fn>;

/** What a page reload does to the session store: it starts again from storage. */
function freshPage(): void {
  useAuthStore.setState({ user: null, loading: false, initialized: false });
}

beforeEach(() => {
  resetPage();
  freshPage();
  reload = vi.fn();
  sessionEnvironment.reload = reload as () => void;
});

// Sign-in and sign-out schedule a reload; let it land within the test that caused it.
afterEach(() => new Promise((resolve) => setTimeout(resolve, sessionEnvironment.reloadDelayMs + 20)));

async function registerThroughStore(password = 'secret-pass-1') {
  const username = uniqueName('store');
  const user = await useAuthStore.getState().register({ username, password, language: 'en-US' });
  return { username, password, user };
}

describe('session store against the server', () => {
  it('registers, keeps the tokens, and a reload restores the user from /users/me', async () => {
    const { username, user } = await registerThroughStore();
    expect(user).toMatchObject({ username });
    expect(getAccessToken()).not.toBeNull();
    await vi.waitFor(() => expect(reload).toHaveBeenCalledTimes(1));

    freshPage();
    const recorder = recordRequests();
    await useAuthStore.getState().init();
    recorder.stop();
    expect(recorder.sent.map((r) => `${r.method} ${r.url}`)).toEqual(['GET /users/me']);
    expect(useAuthStore.getState()).toMatchObject({ initialized: true, user: { id: user.id, username } });
    expect(JSON.parse(localStorage.getItem(AUTH_PROFILE_KEY) ?? 'null')).toMatchObject({ id: user.id, username });
  });

  it('signs in through the encrypted exchange', async () => {
    const { username, password } = await registerThroughStore();
    resetPage();
    freshPage();
    const recorder = recordRequests();
    const user = await useAuthStore.getState().login(username, password);
    recorder.stop();
    expect(user.username).toBe(username);
    expect(recorder.sent.map((r) => r.url)).toEqual(['/auth/login-challenge', '/auth/login']);
    expect(JSON.stringify(recorder.sent)).not.toContain(password);
    expect(useAuthStore.getState().user?.username).toBe(username);
  });

  it('with an expired access token, refreshes before reading the profile', async () => {
    const { user } = await registerThroughStore();
    const refresh = getRefreshToken() as string;
    setTokens(expiredToken, refresh);
    freshPage();
    const recorder = recordRequests();
    await useAuthStore.getState().init();
    recorder.stop();
    expect(recorder.sent.map((r) => `${r.method} ${r.url}`)).toEqual(['POST /auth/refresh', 'GET /users/me']);
    expect(useAuthStore.getState().user?.id).toBe(user.id);
    expect(getAccessToken()).not.toBe(expiredToken);
  });

  it('signs out: the refresh token is revoked, and a page holding it starts signed out', async () => {
    await registerThroughStore();
    const refresh = getRefreshToken() as string;
    await useAuthStore.getState().logout();
    expect([getAccessToken(), getRefreshToken(), useAuthStore.getState().user]).toEqual([null, null, null]);
    await vi.waitFor(() => expect(reload).toHaveBeenCalledTimes(2));

    setTokens(expiredToken, refresh);
    freshPage();
    await useAuthStore.getState().init();
    expect(useAuthStore.getState()).toMatchObject({ user: null, initialized: true });
    expect(getAccessToken()).toBeNull();
  });

  it('updates the profile and refreshes it', async () => {
    const { user } = await registerThroughStore();
    const updated = await useAuthStore.getState().updateProfile({ notebook_max_depth: 2 });
    expect(updated).toMatchObject({ id: user.id, notebook_max_depth: 2 });
    useAuthStore.setState({ user: { ...updated, notebook_max_depth: 5 } });
    await useAuthStore.getState().refreshUser();
    expect(useAuthStore.getState().user?.notebook_max_depth).toBe(2);
  });

  it('a wrong password reaches the caller and leaves no session', async () => {
    const { username } = await registerThroughStore();
    resetPage();
    freshPage();
    const failure = await useAuthStore.getState().login(username, 'not-the-password').catch((error: unknown) => error);
    expect(failure).toMatchObject({ response: { data: { error: 'INVALID_CREDENTIALS' } } });
    expect([useAuthStore.getState().user, useAuthStore.getState().loading, getAccessToken()]).toEqual([null, false, null]);
  });
});

describe('server info store against the server', () => {
  it('reads /info', async () => {
    useServerInfoStore.setState({ info: null, error: null });
    await useServerInfoStore.getState().refresh();
    const { info, error } = useServerInfoStore.getState();
    expect(error).toBeNull();
    expect(info?.version).not.toBe(DEFAULT_SERVER_INFO.version);
    expect(['self-hosted', 'local', 'cloud', 'icloud']).toContain(info?.deployment_mode);
  });
});
