// @vitest-environment jsdom
import type { AxiosAdapter } from 'axios';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api, setEntryRouteResolver } from '../api/http';
import { fakeAdapter, type Handler, type Reply } from '../api/test-adapter';
import { AUTH_PROFILE_KEY, getAccessToken, getRefreshToken, setTokens } from '../api/tokens';
import { AUTH_CLEARED_EVENT, dispatchAppEvent } from '../platform/events';
import { loadCachedProfile, saveCachedProfile, sessionEnvironment, useAuthStore } from './session';
import { registerSessionHooks, resetSessionHooks } from './session-hooks';

const originalAdapter = api.defaults.adapter;
const b64url = (value: unknown): string => btoa(JSON.stringify(value)).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
const jwt = (expSeconds: number): string => `${b64url({ alg: 'HS256' })}.${b64url({ exp: expSeconds })}.sig`;
const fresh = (): string => jwt(Date.now() / 1000 + 3600);
const expired = (): string => jwt(Date.now() / 1000 - 60);

const alice = { id: 7, username: 'alice', notebook_max_depth: 3 };

function serve(handler: Handler) {
  const fake = fakeAdapter(handler);
  api.defaults.adapter = fake.adapter as AxiosAdapter;
  return fake.seen;
}

const calls = (seen: { method: string; url: string }[]) => seen.map((r) => `${r.method} ${r.url}`);

let hooks: { setOfflineOwnerId: ReturnType<typeof vi.fn>; setNotebookMaxDepth: ReturnType<typeof vi.fn> };
let reload: ReturnType<typeof vi.fn>;

beforeEach(() => {
  localStorage.clear();
  window.location.hash = '';
  setEntryRouteResolver(() => '/login');
  useAuthStore.setState({ user: null, loading: false, initialized: false });
  hooks = { setOfflineOwnerId: vi.fn(), setNotebookMaxDepth: vi.fn() };
  registerSessionHooks(hooks);
  reload = vi.fn();
  sessionEnvironment.reload = reload as () => void;
});

afterEach(() => {
  vi.useRealTimers();
  resetSessionHooks();
  api.defaults.adapter = originalAdapter;
  setEntryRouteResolver(null);
});

describe('init', () => {
  it('without a stored token ends signed out at once', async () => {
    const seen = serve(() => ({ status: 500 }));
    await useAuthStore.getState().init();
    expect(useAuthStore.getState()).toMatchObject({ user: null, initialized: true });
    expect(seen).toHaveLength(0);
  });

  it('restores the user, caches the profile and tells the offline cache and notes store', async () => {
    setTokens(fresh(), 'r1');
    const seen = serve((r) => (r.url === '/users/me' ? { status: 200, body: alice } : { status: 404 }));
    await useAuthStore.getState().init();
    expect(useAuthStore.getState()).toMatchObject({ user: alice, initialized: true });
    expect(calls(seen)).toEqual(['GET /users/me']);
    expect(loadCachedProfile()).toEqual(alice);
    expect(hooks.setOfflineOwnerId).toHaveBeenLastCalledWith(7);
    expect(hooks.setNotebookMaxDepth).toHaveBeenLastCalledWith(3);
  });

  it('refreshes an expired access token before asking for the profile', async () => {
    setTokens(expired(), 'r1');
    const next = fresh();
    const seen = serve((r) => {
      if (r.url === '/auth/refresh') return { status: 200, body: { access_token: next, refresh_token: 'r2' } };
      return r.authorization === `Bearer ${next}` ? { status: 200, body: alice } : { status: 401 };
    });
    await useAuthStore.getState().init();
    expect(calls(seen)).toEqual(['POST /auth/refresh', 'GET /users/me']);
    expect(seen[0]?.body).toEqual({ refresh_token: 'r1' });
    expect(useAuthStore.getState().user).toEqual(alice);
    expect([getAccessToken(), getRefreshToken()]).toEqual([next, 'r2']);
  });

  it.each<[string, Handler, string[]]>([
    ['a 403 from the profile', (r) => (r.url === '/users/me' ? { status: 403, body: { error: 'FORBIDDEN' } } : { status: 500 }), ['GET /users/me']],
    [
      'a 401 whose refresh answers 401',
      (r) => (r.url === '/auth/refresh' ? { status: 401, body: { error: 'INVALID_REFRESH' } } : { status: 401 }),
      ['GET /users/me', 'POST /auth/refresh'],
    ],
  ])('%s signs out after one attempt', async (_name, handler, expected) => {
    setTokens(fresh(), 'r1');
    saveCachedProfile(alice);
    const seen = serve(handler);
    await useAuthStore.getState().init();
    expect(calls(seen)).toEqual(expected);
    expect(useAuthStore.getState()).toMatchObject({ user: null, initialized: true });
    expect([getAccessToken(), getRefreshToken(), localStorage.getItem(AUTH_PROFILE_KEY)]).toEqual([null, null, null]);
  });

  it.each<[string, Reply]>([
    ['no network', 'network'],
    ['a starting server', { status: 503 }],
  ])('with %s, keeps the cached profile after 12 attempts about 7.7 s apart', async (_name, reply) => {
    vi.useFakeTimers();
    setTokens(fresh(), 'r1');
    saveCachedProfile(alice);
    const seen = serve(() => reply);
    const started = Date.now();
    let done = false;
    void useAuthStore
      .getState()
      .init()
      .then(() => {
        done = true;
      });
    await vi.advanceTimersByTimeAsync(7699);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    expect(Date.now() - started).toBe(7700);
    expect(seen).toHaveLength(12);
    expect(useAuthStore.getState()).toMatchObject({ user: alice, initialized: true });
    expect(getAccessToken()).not.toBeNull();
    expect(hooks.setOfflineOwnerId).toHaveBeenLastCalledWith(7);
  });

  it('offline without a cached profile removes the tokens', async () => {
    vi.useFakeTimers();
    setTokens(fresh(), 'r1');
    serve(() => 'network');
    const finished = useAuthStore.getState().init();
    await vi.advanceTimersByTimeAsync(8000);
    await finished;
    expect(useAuthStore.getState()).toMatchObject({ user: null, initialized: true });
    expect(getAccessToken()).toBeNull();
  });

  it('a server that recovers within the attempts restores the user', async () => {
    vi.useFakeTimers();
    setTokens(fresh(), 'r1');
    let count = 0;
    serve(() => (++count < 3 ? { status: 502 } : { status: 200, body: alice }));
    const finished = useAuthStore.getState().init();
    await vi.advanceTimersByTimeAsync(1400);
    await finished;
    expect(count).toBe(3);
    expect(useAuthStore.getState().user).toEqual(alice);
  });

  it('runs one restoration however often it is called', async () => {
    setTokens(fresh(), 'r1');
    const seen = serve(() => ({ status: 200, body: alice }));
    await Promise.all([useAuthStore.getState().init(), useAuthStore.getState().init()]);
    await useAuthStore.getState().init();
    expect(seen).toHaveLength(1);
  });
});

describe('sign-in, sign-out and profile', () => {
  const loginServer: Handler = (r) => {
    if (r.url === '/auth/login-challenge') return { status: 404 };
    if (r.url === '/auth/login') {
      const body = r.body as { password?: string };
      return body.password === 'right' ? { status: 200, body: { access_token: 'A1', refresh_token: 'R1', user: alice } } : { status: 401, body: { error: 'INVALID_CREDENTIALS' } };
    }
    if (r.url === '/auth/register') return { status: 200, body: { access_token: 'A2', refresh_token: 'R2', user: { id: 8, username: 'bob' } } };
    return { status: 404 };
  };

  it('login stores the tokens, switches the offline data to the new user, sets the user and reloads 50 ms later', async () => {
    vi.useFakeTimers();
    serve(loginServer);
    saveCachedProfile({ id: 1, username: 'old' });
    const pending = useAuthStore.getState().login('alice', 'right');
    expect(useAuthStore.getState().loading).toBe(true);
    await expect(pending).resolves.toEqual(alice);
    expect(useAuthStore.getState()).toMatchObject({ user: alice, loading: false });
    expect([getAccessToken(), getRefreshToken(), loadCachedProfile()]).toEqual(['A1', 'R1', null]);
    expect(hooks.setOfflineOwnerId.mock.calls).toEqual([[null], [7]]);
    await vi.advanceTimersByTimeAsync(49);
    expect(reload).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('a failed login reaches the caller and leaves no session', async () => {
    vi.useFakeTimers();
    serve(loginServer);
    await expect(useAuthStore.getState().login('alice', 'wrong')).rejects.toMatchObject({ response: { status: 401 } });
    expect(useAuthStore.getState()).toMatchObject({ user: null, loading: false });
    expect(getAccessToken()).toBeNull();
    await vi.advanceTimersByTimeAsync(100);
    expect(reload).not.toHaveBeenCalled();
  });

  it('the previous owner\'s offline data is let go before the new tokens are stored', async () => {
    vi.useFakeTimers();
    serve(loginServer);
    setTokens('old-access', 'old-refresh');
    const tokensAtOwnerChange: (string | null)[] = [];
    hooks.setOfflineOwnerId.mockImplementation(() => tokensAtOwnerChange.push(getAccessToken()));
    await useAuthStore.getState().register({ username: 'bob', password: 'secret1' });
    expect(useAuthStore.getState().user).toEqual({ id: 8, username: 'bob' });
    expect(hooks.setOfflineOwnerId.mock.calls).toEqual([[null], [8]]);
    // Owner unset while the old tokens are still stored; the new owner only with its own tokens.
    expect(tokensAtOwnerChange).toEqual(['old-access', 'A2']);
    await vi.advanceTimersByTimeAsync(50);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it.each<[string, Reply]>([
    ['accepted', { status: 200, body: {} }],
    ['failing', 'network'],
  ])('logout with the server %s revokes, lets go of the offline data and reloads', async (_name, reply) => {
    vi.useFakeTimers();
    setTokens('A', 'R');
    useAuthStore.setState({ user: alice, initialized: true });
    const seen = serve(() => reply);
    await useAuthStore.getState().logout();
    expect(calls(seen)).toEqual(['POST /auth/logout']);
    expect(seen[0]?.body).toEqual({ refresh_token: 'R' });
    expect(useAuthStore.getState().user).toBeNull();
    expect(getRefreshToken()).toBeNull();
    expect(hooks.setOfflineOwnerId).toHaveBeenLastCalledWith(null);
    await vi.advanceTimersByTimeAsync(50);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('logout without a refresh token sends nothing', async () => {
    const seen = serve(() => ({ status: 200, body: {} }));
    await useAuthStore.getState().logout();
    expect(seen).toHaveLength(0);
  });

  it('the auth-cleared event resets the session', () => {
    setTokens('A', 'R');
    useAuthStore.setState({ user: alice, initialized: false });
    dispatchAppEvent(AUTH_CLEARED_EVENT);
    expect(useAuthStore.getState()).toMatchObject({ user: null, initialized: true });
    expect(getAccessToken()).toBeNull();
    expect(hooks.setOfflineOwnerId).toHaveBeenLastCalledWith(null);
  });

  it('updateProfile sets the answer; its failure reaches the caller', async () => {
    setTokens(fresh(), 'R');
    useAuthStore.setState({ user: alice, initialized: true });
    const seen = serve((r) => ((r.body as { notebook_max_depth?: number }).notebook_max_depth === 2 ? { status: 200, body: { ...alice, notebook_max_depth: 2 } } : { status: 400, body: { error: 'INVALID_BODY' } }));
    await useAuthStore.getState().updateProfile({ notebook_max_depth: 2 });
    expect(useAuthStore.getState().user?.notebook_max_depth).toBe(2);
    expect(hooks.setNotebookMaxDepth).toHaveBeenLastCalledWith(2);
    await expect(useAuthStore.getState().updateProfile({ notebook_max_depth: 9 })).rejects.toMatchObject({ response: { status: 400 } });
    expect(useAuthStore.getState().user?.notebook_max_depth).toBe(2);
    expect(calls(seen)).toEqual(['PATCH /users/me', 'PATCH /users/me']);
  });

  it('refreshUser keeps the profile when the call fails', async () => {
    setTokens(fresh(), 'R');
    useAuthStore.setState({ user: alice, initialized: true });
    serve(() => 'network');
    await useAuthStore.getState().refreshUser();
    expect(useAuthStore.getState().user).toEqual(alice);
    serve(() => ({ status: 200, body: { ...alice, username: 'alice2' } }));
    await useAuthStore.getState().refreshUser();
    expect(useAuthStore.getState().user?.username).toBe('alice2');
  });

  it('hooks registered late receive the current owner and depth', async () => {
    setTokens(fresh(), 'r1');
    serve(() => ({ status: 200, body: alice }));
    await useAuthStore.getState().init();
    const late = { setOfflineOwnerId: vi.fn(), setNotebookMaxDepth: vi.fn() };
    registerSessionHooks(late);
    expect(late.setOfflineOwnerId).toHaveBeenCalledWith(7);
    expect(late.setNotebookMaxDepth).toHaveBeenCalledWith(3);
  });

  it('the profile cache only holds profiles with an id', () => {
    saveCachedProfile({ id: null, username: 'x' } as never);
    expect(loadCachedProfile()).toBeNull();
    localStorage.setItem(AUTH_PROFILE_KEY, '{broken');
    expect(loadCachedProfile()).toBeNull();
  });
});
