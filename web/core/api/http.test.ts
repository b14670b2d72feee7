// @vitest-environment jsdom
import type { AxiosAdapter } from 'axios';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AUTH_CLEARED_EVENT, SERVER_CHANGED_EVENT } from '../platform/events';
import { SERVER_CONFIG_KEY, setLanRoute } from './base-url';
import { getErrorStatus } from './errors';
import { api, refreshAccessToken, setEntryRouteResolver } from './http';
import { getAccessToken, getRefreshToken, setTokens } from './tokens';
import { fakeAdapter, type Handler, type Reply } from './test-adapter';

const originalAdapter = api.defaults.adapter;

function serve(handler: Handler) {
  const fake = fakeAdapter(handler);
  api.defaults.adapter = fake.adapter as AxiosAdapter;
  return fake.seen;
}

/** A server where "good" is the only valid access token and "r1" the only refresh token. */
function sessionServer(refreshReply: () => Reply | Promise<Reply> = () => ({ status: 200, body: { access_token: 'good', refresh_token: 'r2' } })): Handler {
  return (request) => {
    if (request.url === '/auth/refresh') return refreshReply();
    return request.authorization === 'Bearer good' ? { status: 200, body: { path: request.url } } : { status: 401, body: { error: 'UNAUTHORIZED' } };
  };
}

let cleared: number;
const onCleared = (): void => {
  cleared += 1;
};

beforeEach(() => {
  localStorage.clear();
  window.location.hash = '';
  cleared = 0;
  window.addEventListener(AUTH_CLEARED_EVENT, onCleared);
  setEntryRouteResolver(null);
  setLanRoute(null);
});

afterEach(() => {
  window.removeEventListener(AUTH_CLEARED_EVENT, onCleared);
  api.defaults.adapter = originalAdapter;
});

describe('sending', () => {
  it('adds the bearer, the current base, and {} for body methods', async () => {
    const seen = serve(() => ({ status: 200, body: {} }));
    setTokens('tok', 'ref');
    await api.post('/a');
    localStorage.setItem(SERVER_CONFIG_KEY, JSON.stringify({ mode: 'self-hosted', baseUrl: 'https://b.test' }));
    await api.get('/b');
    await api.patch('/c', { x: 1 });
    await api.get('http://other.test/abs');
    expect(seen.map((r) => [r.method, r.baseURL, r.authorization, r.body])).toEqual([
      ['POST', '/api', 'Bearer tok', {}],
      ['GET', 'https://b.test/api', 'Bearer tok', undefined],
      ['PATCH', 'https://b.test/api', 'Bearer tok', { x: 1 }],
      ['GET', api.defaults.baseURL, 'Bearer tok', undefined],
    ]);
    expect(seen[0]?.timeout).toBe(300_000);
  });

  it('sends no Authorization header without a token', async () => {
    const seen = serve(() => ({ status: 200, body: {} }));
    await api.get('/x');
    expect(seen[0]?.authorization).toBeUndefined();
  });
});

describe('401 renewal', () => {
  it('three parallel 401s share one refresh and are each sent again once', async () => {
    const seen = serve(sessionServer());
    setTokens('stale', 'r1');
    const answers = await Promise.all(['/one', '/two', '/three'].map((url) => api.get(url)));
    expect(answers.map((a) => (a.data as { path: string }).path)).toEqual(['/one', '/two', '/three']);
    const refreshes = seen.filter((r) => r.url === '/auth/refresh');
    expect(refreshes).toHaveLength(1);
    expect(refreshes[0]?.body).toEqual({ refresh_token: 'r1' });
    expect(seen.filter((r) => r.url !== '/auth/refresh').map((r) => r.authorization)).toEqual([
      'Bearer stale', 'Bearer stale', 'Bearer stale', 'Bearer good', 'Bearer good', 'Bearer good',
    ]);
    expect([getAccessToken(), getRefreshToken()]).toEqual(['good', 'r2']);
  });

  it('refreshAccessToken is single flight and frees its slot when settled', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    let n = 0;
    const seen = serve(async () => {
      await gate;
      n += 1;
      return { status: 200, body: { access_token: `a${n}`, refresh_token: `r${n}` } };
    });
    setTokens('x', 'r0');
    const first = refreshAccessToken();
    const second = refreshAccessToken();
    expect(second).toBe(first);
    release();
    expect(await Promise.all([first, second])).toEqual(['a1', 'a1']);
    expect(await refreshAccessToken()).toBe('a2');
    expect(seen).toHaveLength(2);
  });

  it.each([
    ['/auth/login', ''],
    ['/auth/login-challenge', ''],
    ['/auth/register', ''],
    ['/users/me', '#/p/abc123'],
    ['/notes/1', '#/embed/mindmap?token=x'],
  ])('%s with hash %j is not renewed', async (url, hash) => {
    window.location.hash = hash;
    const seen = serve(sessionServer());
    setTokens('stale', 'r1');
    const failure = await api.post(url).catch((error: unknown) => error);
    expect(getErrorStatus(failure)).toBe(401);
    expect(seen.map((r) => r.url)).toEqual([url]);
    expect(getAccessToken()).toBe('stale');
  });

  it('a request that fails again after renewal is not renewed twice', async () => {
    const seen = serve((r) => (r.url === '/auth/refresh' ? { status: 200, body: { access_token: 'still-bad', refresh_token: 'r2' } } : { status: 401 }));
    setTokens('stale', 'r1');
    const failure = await api.get('/x').catch((error: unknown) => error);
    expect(getErrorStatus(failure)).toBe(401);
    expect(seen.map((r) => r.url)).toEqual(['/x', '/auth/refresh', '/x']);
  });

  it.each<[string, Reply]>([
    ['403', { status: 403, body: { error: 'FORBIDDEN' } }],
    ['401', { status: 401, body: { error: 'INVALID_REFRESH_TOKEN' } }],
  ])('a refresh answered %s signs out once and goes to the entry route', async (_name, refreshReply) => {
    const seen = serve(sessionServer(() => refreshReply));
    setTokens('stale', 'r1');
    setEntryRouteResolver(() => '/start');
    const failures = await Promise.all(['/a', '/b'].map((url) => api.get(url).catch((error: unknown) => error)));
    for (const failure of failures) expect(getErrorStatus(failure)).toBe(401);
    expect(seen.filter((r) => r.url === '/auth/refresh')).toHaveLength(1);
    expect([getAccessToken(), getRefreshToken()]).toEqual([null, null]);
    expect(cleared).toBe(1);
    await vi.waitFor(() => expect(window.location.hash).toBe('#/start'));
  });

  it('without a refresh token signs out; an unresolvable entry route goes to #/login', async () => {
    serve(sessionServer());
    localStorage.setItem('tavrin_access_token', 'stale');
    setEntryRouteResolver(() => Promise.reject(new Error('not loaded')));
    const failure = await api.get('/a').catch((error: unknown) => error);
    expect(getErrorStatus(failure)).toBe(401);
    expect(cleared).toBe(1);
    await vi.waitFor(() => expect(window.location.hash).toBe('#/login'));
  });

  it('stays on the entry route when the page is already there', async () => {
    serve(sessionServer(() => ({ status: 403 })));
    setTokens('stale', 'r1');
    window.location.hash = '#/login?next=%2Fnotes';
    setEntryRouteResolver(() => '/login');
    await api.get('/a').catch(() => undefined);
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(window.location.hash).toBe('#/login?next=%2Fnotes');
  });

  it.each<[string, Reply]>([
    ['times out', 'timeout'],
    ['gets no answer', 'network'],
    ['gets a 503', { status: 503, body: 'Service Unavailable' }],
    ['gets an HTML page', { status: 200, body: '<!doctype html><title>portal</title>' }],
  ])('a refresh that %s keeps the tokens and returns the 401', async (_name, refreshReply) => {
    serve(sessionServer(() => refreshReply));
    setTokens('stale', 'r1');
    const failure = await api.get('/a').catch((error: unknown) => error);
    expect(getErrorStatus(failure)).toBe(401);
    expect([getAccessToken(), getRefreshToken()]).toEqual(['stale', 'r1']);
    expect(cleared).toBe(0);
  });

  it('other failures reach the caller unchanged', async () => {
    const seen = serve(() => ({ status: 409, body: { error: 'CONFLICT', head_rev: 4 } }));
    setTokens('t', 'r');
    const failure = await api.patch('/notes/1', {}).catch((error: unknown) => error);
    expect(getErrorStatus(failure)).toBe(409);
    expect(seen).toHaveLength(1);
  });
});

describe('server change', () => {
  it('drops the LAN route and the session', async () => {
    const reset = vi.fn();
    const requestCheck = vi.fn();
    setLanRoute({ activeBase: () => 'http://192.168.1.2:38080/api', reset, requestCheck });
    requestCheck.mockClear();
    setTokens('a', 'r');
    localStorage.setItem(SERVER_CONFIG_KEY, JSON.stringify({ mode: 'self-hosted', baseUrl: 'https://new.test' }));
    window.dispatchEvent(new CustomEvent(SERVER_CHANGED_EVENT));
    expect(reset).toHaveBeenCalledTimes(1);
    expect(requestCheck).toHaveBeenCalledWith('https://new.test/api');
    expect(getAccessToken()).toBeNull();
    expect(cleared).toBe(1);
  });

  it('asks for a LAN check when a route registers and when the network returns', () => {
    const requestCheck = vi.fn();
    setLanRoute({ activeBase: () => null, reset: vi.fn(), requestCheck });
    expect(requestCheck).toHaveBeenCalledWith('/api');
    window.dispatchEvent(new Event('online'));
    expect(requestCheck).toHaveBeenCalledTimes(2);
  });
});
