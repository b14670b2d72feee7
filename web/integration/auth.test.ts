import { x25519 } from '@noble/curves/ed25519.js';
import { beforeEach, describe, expect, it } from 'vitest';
import { authErrorMessage, getErrorCode, getErrorStatus } from '../core/api/errors';
import { api } from '../core/api/http';
import { bytesToBase64, encryptPassword } from '../core/api/login-crypto';
import { getAccessToken, getRefreshToken, isTokenExpired, setTokens } from '../core/api/tokens';
import { authApi } from '../core/api/clients/auth';
import { userApi } from '../core/api/clients/users';
import { recordRequests, resetPage, uniqueName } from './session';

beforeEach(resetPage);

async function registered(password = 'secret-pass-1') {
  const username = uniqueName();
  const answer = await authApi.register({ username, password, language: 'en-US' });
  return { username, password, answer };
}

describe('registration and profile', () => {
  it('registers, answers tokens and the profile, and /users/me reads it back', async () => {
    const { username, answer } = await registered();
    expect(answer.user).toMatchObject({ username });
    expect(answer.user.id).not.toBeNull();
    expect(isTokenExpired(answer.access_token)).toBe(false);
    setTokens(answer.access_token, answer.refresh_token);
    const me = await userApi.me();
    expect(me).toMatchObject({ id: answer.user.id, username });
    expect(me.notebook_max_depth).toEqual(expect.any(Number));
  });

  it('maps a taken username to its translated text', async () => {
    const { username } = await registered();
    const failure = await authApi.register({ username, password: 'another-pass' }).catch((error: unknown) => error);
    expect(getErrorCode(failure)).toMatch(/^USERNAME(_OR_EMAIL)?_TAKEN$/);
    expect(authErrorMessage(failure, (key) => `[${key}]`)).toMatch(/^\[auth\.username(OrEmail)?Taken\]$/);
  });

  it('PATCH /users/me updates the profile', async () => {
    const { answer } = await registered();
    setTokens(answer.access_token, answer.refresh_token);
    const updated = await userApi.update({ language: 'de-DE' });
    expect(updated.language).toBe('de-DE');
  });
});

describe('encrypted sign-in', () => {
  it('signs in through the challenge exchange without sending the password', async () => {
    const { username, password, answer: first } = await registered();
    const recorder = recordRequests();
    try {
      const answer = await authApi.login(username, password, null);
      expect(answer.user.id).toBe(first.user.id);
      expect(answer.access_token).not.toBe('');
    } finally {
      recorder.stop();
    }
    expect(recorder.sent.map((r) => `${r.method} ${r.url}`)).toEqual(['POST /auth/login-challenge', 'POST /auth/login']);
    const body = recorder.sent[1]?.body as Record<string, unknown>;
    expect(body).toHaveProperty('enc');
    expect(body).not.toHaveProperty('password');
    expect(JSON.stringify(body)).not.toContain(password);
  });

  it('a wrong password is refused with INVALID_CREDENTIALS and never retried in the clear', async () => {
    const { username } = await registered();
    const recorder = recordRequests();
    const failure = await authApi.login(username, 'wrong-password', null).catch((error: unknown) => error);
    recorder.stop();
    expect(getErrorStatus(failure)).toBe(401);
    expect(authErrorMessage(failure, (key) => key)).toBe('auth.invalidCredentials');
    expect(recorder.sent.map((r) => r.url)).toEqual(['/auth/login-challenge', '/auth/login']);
    expect(getAccessToken()).toBeNull();
  });

  it('a password encrypted for another key is refused', async () => {
    const { username, password } = await registered();
    const challenge = (await api.post<{ challenge_id: string; public_key: string }>('/auth/login-challenge')).data;
    const enc = encryptPassword(bytesToBase64(x25519.keygen().publicKey), password);
    const failure = await api.post('/auth/login', { username, challenge_id: challenge.challenge_id, enc }).catch((error: unknown) => error);
    expect(getErrorStatus(failure)).toBeGreaterThanOrEqual(400);
    expect(getErrorStatus(failure)).toBeLessThan(500);
  });

  it('a challenge serves one sign-in only', async () => {
    const { username, password } = await registered();
    const challenge = (await api.post<{ challenge_id: string; public_key: string }>('/auth/login-challenge')).data;
    const body = () => ({ username, challenge_id: challenge.challenge_id, enc: encryptPassword(challenge.public_key, password) });
    await api.post('/auth/login', body());
    const replay = await api.post('/auth/login', body()).catch((error: unknown) => error);
    expect(getErrorStatus(replay)).toBe(400);
  });

  it('the captcha endpoint answers an id and a question', async () => {
    const captcha = await authApi.getCaptcha();
    expect(captcha.id).toEqual(expect.any(String));
    expect(captcha.question).toEqual(expect.any(String));
  });
});

describe('tokens over HTTP', () => {
  it('three parallel 401s cause one refresh and then succeed', async () => {
    const { answer } = await registered();
    setTokens('not-a-valid-token', answer.refresh_token);
    const recorder = recordRequests();
    const profiles = await Promise.all([userApi.me(), userApi.me(), userApi.me()]);
    recorder.stop();
    expect(profiles.map((p) => p.id)).toEqual([answer.user.id, answer.user.id, answer.user.id]);
    expect(recorder.sent.filter((r) => r.url === '/auth/refresh')).toHaveLength(1);
    expect(recorder.sent.filter((r) => r.url === '/users/me')).toHaveLength(6);
    expect(getAccessToken()).not.toBe('not-a-valid-token');
  });

  it('after logout the refresh is refused: tokens cleared, auth-cleared sent, page sent to sign-in', async () => {
    const { answer } = await registered();
    await authApi.logout(answer.refresh_token);
    setTokens('not-a-valid-token', answer.refresh_token);
    let cleared = 0;
    const count = (): void => {
      cleared += 1;
    };
    window.addEventListener('tavrin:auth-cleared', count);
    try {
      const failure = await userApi.me().catch((error: unknown) => error);
      expect(getErrorStatus(failure)).toBe(401);
    } finally {
      window.removeEventListener('tavrin:auth-cleared', count);
    }
    expect([getAccessToken(), getRefreshToken()]).toEqual([null, null]);
    expect(cleared).toBe(1);
    await expect.poll(() => window.location.hash).toBe('#/login');
  });

  it('changes the password; the old one no longer signs in', async () => {
    const { username, password, answer } = await registered();
    setTokens(answer.access_token, answer.refresh_token);
    const wrongOld = await authApi.changePassword('not-the-password', 'new-secret-2').catch((error: unknown) => error);
    expect(getErrorCode(wrongOld)).toBe('INVALID_CREDENTIALS');
    expect(getErrorStatus(wrongOld)).not.toBe(401);
    await authApi.changePassword(password, 'new-secret-2');
    await expect(authApi.login(username, password, null)).rejects.toMatchObject({ response: { status: 401 } });
    expect((await authApi.login(username, 'new-secret-2', null)).user.username).toBe(username);
  });
});
