// @vitest-environment jsdom
import type { AxiosAdapter } from 'axios';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CLOUD_ACCOUNT_KEY,
  centralAuthApi,
  clearCloudAuth,
  cloudErrorCode,
  cloudHttp,
  cloudUrl,
  fetchServerLocalAddrs,
  finishAuth,
  getCachedCloudAccount,
  getCloudToken,
  setCloudToken,
  withColdStartRetry,
} from './cloud';
import { fakeAdapter, type Handler, type Reply } from './test-adapter';

const originalAdapter = cloudHttp.defaults.adapter;
function serve(handler: Handler) {
  const fake = fakeAdapter(handler);
  cloudHttp.defaults.adapter = fake.adapter as AxiosAdapter;
  return fake.seen;
}

beforeEach(() => {
  localStorage.clear();
  delete window.__TAVRIN_API_BASE__;
});
afterEach(() => {
  cloudHttp.defaults.adapter = originalAdapter;
  vi.useRealTimers();
});

describe('cloudUrl', () => {
  it('prefers the desktop server, else the current base', () => {
    localStorage.setItem('tavrin.server.config', JSON.stringify({ mode: 'self-hosted', baseUrl: 'https://remote.test' }));
    expect(cloudUrl('/auth/login')).toBe('https://remote.test/api/central/auth/login');
    window.__TAVRIN_API_BASE__ = 'http://127.0.0.1:38080';
    expect(cloudUrl('/auth/login')).toBe('http://127.0.0.1:38080/api/central/auth/login');
  });
});

describe('withColdStartRetry', () => {
  it.each<[string, Reply, number, number]>([
    ['a 400 fails after one attempt', { status: 400, body: { error: 'CODE_MISMATCH' } }, 1, 0],
    ['a 503 is tried twelve times, 700 ms apart', { status: 503 }, 12, 7700],
    ['no answer is tried twelve times', 'network', 12, 7700],
  ])('%s', async (_name, reply, attempts, elapsed) => {
    vi.useFakeTimers();
    const seen = serve(() => reply);
    const start = Date.now();
    const outcome = withColdStartRetry(() => centralAuthApi.sendOtp('email', 'a@b.test')).catch((error: unknown) => error);
    await vi.runAllTimersAsync();
    const failure = await outcome;
    expect(failure).toBeInstanceOf(Error);
    expect(seen).toHaveLength(attempts);
    expect(Date.now() - start).toBe(elapsed);
  });

  it('returns the first success', async () => {
    vi.useFakeTimers();
    let n = 0;
    serve(() => (++n < 3 ? { status: 502 } : { status: 200, body: { token: 'tk' } }));
    const outcome = withColdStartRetry(() => centralAuthApi.verifyOtp('sms', '+100', '123456'));
    await vi.runAllTimersAsync();
    expect(await outcome).toEqual({ token: 'tk' });
  });

  it('cloudErrorCode reads the body code', async () => {
    serve(() => ({ status: 400, body: { error: 'RESEND_TOO_SOON' } }));
    const failure = await centralAuthApi.sendOtp('sms', '1').catch((error: unknown) => error);
    expect(cloudErrorCode(failure)).toBe('RESEND_TOO_SOON');
    expect(cloudErrorCode(new Error('x'))).toBeNull();
  });
});

describe('requests', () => {
  it.each<[string, () => Promise<unknown>, string, string, unknown, string | undefined]>([
    ['email password login', () => centralAuthApi.passwordLogin('email', 'a@b.test', 'pw'), 'POST', '/auth/login', { email: 'a@b.test', password: 'pw' }, undefined],
    ['sms password login', () => centralAuthApi.passwordLogin('sms', '+1', 'pw'), 'POST', '/auth/sms/login', { phone: '+1', password: 'pw' }, undefined],
    ['email register code', () => centralAuthApi.registerSendCode('email', 'a@b.test'), 'POST', '/auth/register/send-code', { email: 'a@b.test' }, undefined],
    ['sms register', () => centralAuthApi.register('sms', '+1', '9', 'pw'), 'POST', '/auth/sms/register', { phone: '+1', code: '9', password: 'pw' }, undefined],
    ['region hint', () => centralAuthApi.regionHint(), 'GET', '/auth/region-hint', undefined, undefined],
    ['delete without code', () => centralAuthApi.deleteSelfAccount('tk'), 'POST', '/auth/account/delete', {}, 'Bearer tk'],
    ['delete with code', () => centralAuthApi.deleteSelfAccount('tk', '55'), 'POST', '/auth/account/delete', { code: '55' }, 'Bearer tk'],
    ['delete code', () => centralAuthApi.sendDeleteAccountCode('tk'), 'POST', '/auth/account/delete/send-code', {}, 'Bearer tk'],
  ])('%s', async (_name, call, method, path, body, authorization) => {
    window.__TAVRIN_API_BASE__ = 'http://127.0.0.1:1';
    localStorage.setItem('tavrin_access_token', 'server-token-never-sent-here');
    const seen = serve(() => ({ status: 200, body: {} }));
    await call();
    expect(seen[0]).toMatchObject({ method, url: `http://127.0.0.1:1/api/central${path}`, body, authorization });
    expect(seen[0]?.timeout).toBe(20_000);
  });
});

describe('account record', () => {
  it('finishAuth verifies the device, keeps a replacement token and caches the account', async () => {
    const seen = serve((r) =>
      r.url.endsWith('/device/verify') ? { status: 200, body: { token: 'tk2' } } : { status: 200, body: { email: 'a@b.test', phone: null } },
    );
    expect(await finishAuth('tk1')).toEqual({ email: 'a@b.test', phone: null });
    expect(seen.map((r) => r.authorization)).toEqual(['Bearer tk1', 'Bearer tk2']);
    expect(getCloudToken()).toBe('tk2');
    expect(getCachedCloudAccount()).toEqual({ email: 'a@b.test', phone: null });
  });

  it('bindEmail replaces the cached record; clearCloudAuth drops token and record', async () => {
    serve(() => ({ status: 200, body: { account: { email: 'new@b.test', phone: '+1' } } }));
    setCloudToken('tk');
    await centralAuthApi.bindEmail('new@b.test', '1', 'tk');
    expect(getCachedCloudAccount()).toEqual({ email: 'new@b.test', phone: '+1' });
    clearCloudAuth();
    expect(getCloudToken()).toBeNull();
    expect(localStorage.getItem(CLOUD_ACCOUNT_KEY)).toBeNull();
  });
});

describe('fetchServerLocalAddrs', () => {
  it.each<[string, string | null, Reply, string[]]>([
    ['no cloud token', null, { status: 200, body: { ok: true, local_addrs: ['a:1'] } }, []],
    ['addresses', 'tk', { status: 200, body: { ok: true, local_addrs: ['192.168.1.2:38080', 5] } }, ['192.168.1.2:38080']],
    ['ok false', 'tk', { status: 200, body: { ok: false, local_addrs: ['a:1'] } }, []],
    ['not a list', 'tk', { status: 200, body: { ok: true, local_addrs: 'a:1' } }, []],
    ['failure', 'tk', { status: 500 }, []],
    ['no answer', 'tk', 'network', []],
  ])('%s', async (_name, token, reply, expected) => {
    if (token) setCloudToken(token);
    const seen = serve(() => reply);
    expect(await fetchServerLocalAddrs('srv/1')).toEqual(expected);
    if (token) expect(seen[0]?.url).toMatch(/\/central\/web\/servers\/srv%2F1\/local-addrs$/);
    else expect(seen).toHaveLength(0);
  });
});
