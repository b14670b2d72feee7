// @vitest-environment jsdom
import { x25519 } from '@noble/curves/ed25519.js';
import type { AxiosAdapter } from 'axios';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { connectivity } from '../../offline/page';
import { getErrorCode, getErrorStatus } from '../errors';
import { api } from '../http';
import { bytesToBase64 } from '../login-crypto';
import { fakeAdapter, type Reply } from '../test-adapter';
import { authApi } from './auth';

const originalAdapter = api.defaults.adapter;
const serverKey = bytesToBase64(x25519.keygen().publicKey);
const ok = { status: 200, body: { access_token: 'a', refresh_token: 'r', user: { id: 1, username: 'amy' } } };

function serve(challengeReply: Reply) {
  const fake = fakeAdapter((request) => (request.url === '/auth/login-challenge' ? challengeReply : ok));
  api.defaults.adapter = fake.adapter as AxiosAdapter;
  return fake.seen;
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  api.defaults.adapter = originalAdapter;
});

describe('authApi.login', () => {
  it('sends the encrypted body, never the password', async () => {
    const seen = serve({ status: 200, body: { challenge_id: 'ch1', public_key: serverKey } });
    const answer = await authApi.login('amy', 'pw-123456', { id: 'cap1', answer: '12' });
    expect(answer.access_token).toBe('a');
    expect(seen.map((r) => [r.method, r.url])).toEqual([
      ['POST', '/auth/login-challenge'],
      ['POST', '/auth/login'],
    ]);
    const body = seen[1]?.body as Record<string, unknown>;
    expect(Object.keys(body).sort()).toEqual(['captchaAnswer', 'captchaId', 'challenge_id', 'enc', 'username']);
    expect(body).toMatchObject({ username: 'amy', challenge_id: 'ch1', captchaId: 'cap1', captchaAnswer: 12 });
    expect(Object.keys(body.enc as object).sort()).toEqual(['ciphertext', 'client_public_key', 'iv']);
    expect(JSON.stringify(body)).not.toContain('pw-123456');
  });

  it.each([404, 405])('falls back to the plain body when the challenge endpoint answers %i', async (status) => {
    const seen = serve({ status, body: { error: 'NOT_FOUND' } });
    await authApi.login('amy', 'pw', null);
    expect(seen[1]?.body).toEqual({ username: 'amy', password: 'pw' });
  });

  it.each<[string, Reply, string | number]>([
    ['a 500', { status: 500, body: { error: 'INTERNAL' } }, 500],
    ['a 429', { status: 429, body: { error: 'RATE_LIMITED' } }, 429],
    ['a time-out', 'timeout', 'ECONNABORTED'],
    ['no answer', 'network', 'ERR_NETWORK'],
    ['an HTML page', { status: 200, body: '<!doctype html><p>captive portal</p>' }, 'UnexpectedAnswerError'],
    ['a bad key', { status: 200, body: { challenge_id: 'c', public_key: 'AAAA' } }, 'LoginCryptoError'],
  ])('reports %s from the challenge and never sends the password', async (_name, reply, expected) => {
    const seen = serve(reply);
    const failure = (await authApi.login('amy', 'pw', null).catch((error: unknown) => error)) as Error & { code?: string };
    expect(typeof expected === 'number' ? getErrorStatus(failure) : expected.startsWith('E') ? failure.code : failure.name).toBe(expected);
    expect(seen.map((r) => r.url)).toEqual(['/auth/login-challenge']);
  });

  it('sends a captcha answer that is not a number as null', async () => {
    const seen = serve({ status: 404 });
    await authApi.login('amy', 'pw', { id: 'c', answer: 'abc' });
    expect(seen[1]?.body).toEqual({ username: 'amy', password: 'pw', captchaId: 'c', captchaAnswer: null });
  });

  it.each<[string, Reply]>([
    ['too many failed sign-ins', { status: 429, body: { error: 'TOO_MANY_ATTEMPTS', message: 'Too many failed sign-ins: try again in 15 min', retry_after: 900 } }],
    ['a foreign page', { status: 403, body: { error: 'ORIGIN_NOT_ALLOWED', message: 'no' } }],
    ['an unknown host name', { status: 403, body: { error: 'HOST_NOT_ALLOWED', message: 'no' } }],
  ])('a sign-in refused for %s is raised as it came: sent once, never again as a plain body', async (_name, reply) => {
    const fake = fakeAdapter((request) => (request.url === '/auth/login-challenge' ? { status: 200, body: { challenge_id: 'ch1', public_key: serverKey } } : reply));
    api.defaults.adapter = fake.adapter as AxiosAdapter;
    const failure = await authApi.login('amy', 'pw-123456', null).catch((error: unknown) => error);
    expect(getErrorStatus(failure)).toBe(typeof reply === 'object' ? reply.status : undefined);
    expect(getErrorCode(failure)).toBe(typeof reply === 'object' ? (reply.body as { error: string }).error : undefined);
    expect(fake.seen.map((r) => r.url)).toEqual(['/auth/login-challenge', '/auth/login']);
    expect(JSON.stringify(fake.seen.map((r) => r.body))).not.toContain('pw-123456');
    // An answer, however unwelcome, is not a server that has gone away.
    expect(connectivity.isServerUnreachable()).toBe(false);
  });
});
