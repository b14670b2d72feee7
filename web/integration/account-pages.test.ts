// The start and sign-in pages' server calls over real HTTP: mailed links followed from the
// server's outbox, the cloud relay without a cloud service, and the captcha after failures.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { authApi, centralAuthApi, getErrorCode, withColdStartRetry } from '../core/api';
import { clearTokens } from '../core/api/tokens';
import { accountApi } from '../features/auth/account-api';
import { authFailure, tokenFailure } from '../features/auth/forms';
import { cloudFailure } from '../features/start/cloud-form';
import { uniqueName } from './session';
import { type StandInServer, startStandInServer } from './stand-in-server';

let server: StandInServer;

beforeAll(async () => {
  server = await startStandInServer({ TAVRIN_WEB_DIST: '' });
});
afterAll(() => server?.stop());
beforeEach(() => {
  localStorage.clear();
  clearTokens();
  window.__TAVRIN_API_BASE__ = server.origin;
});

/** The token of the newest mailed link of a kind sent to an address. */
function mailedToken(kind: 'verify-email' | 'reset-password', to: string): string {
  const dir = join(server.dataDir, 'outbox');
  const texts = readdirSync(dir)
    .filter((name) => name.includes(`-${kind}-`))
    .sort()
    .map((name) => readFileSync(join(dir, name), 'utf8'))
    .filter((text) => text.includes(`To: ${to}\r\n`));
  const link = /^X-Tavrin-Link: (.+)$/m.exec(texts.at(-1) ?? '')?.[1]?.trim();
  if (!link) throw new Error(`no ${kind} mail to ${to}`);
  expect(link.startsWith(`${server.origin}/#/${kind}?token=`)).toBe(true);
  return new URL(link.replace('/#/', '/')).searchParams.get('token')!;
}

const failureOf = (promise: Promise<unknown>) => promise.then(() => null, (error: unknown) => error);

describe('mailed links', () => {
  it('registration mails a verification link that confirms once', async () => {
    const username = uniqueName('verify');
    const email = `${username}@example.com`;
    await authApi.register({ username, password: 'secret-1', email, language: 'en-US' });
    const token = mailedToken('verify-email', email);
    await accountApi.confirmEmail(token);
    expect(tokenFailure(await failureOf(accountApi.confirmEmail(token)), 'verify')).toEqual({ key: 'auth.linkAlreadyUsed' });
    expect(tokenFailure(await failureOf(accountApi.confirmEmail('no-such-token')), 'verify')).toEqual({ key: 'auth.linkInvalid' });
  });

  it('forgot and reset password: new password works, the link works once', async () => {
    const username = uniqueName('reset');
    const email = `${username}@example.com`;
    await authApi.register({ username, password: 'old-secret', email, language: 'en-US' });
    await accountApi.forgotPassword(email);
    await accountApi.forgotPassword(`nobody-${email}`);
    const token = mailedToken('reset-password', email);
    await accountApi.resetPassword(token, 'new-secret');
    expect(tokenFailure(await failureOf(accountApi.resetPassword(token, 'third-secret')), 'reset')).toEqual({ key: 'auth.linkAlreadyUsed' });
    expect(authFailure(await failureOf(authApi.login(username, 'old-secret')))).toEqual({ key: 'auth.invalidCredentials' });
    expect((await authApi.login(username, 'new-secret')).user.username).toBe(username);
  });
});

describe('captcha after failed sign-ins', () => {
  it('is demanded after three failures and accepted with the right answer', async () => {
    const username = uniqueName('captcha');
    await authApi.register({ username, password: 'right-secret', language: 'en-US' });
    for (let i = 0; i < 3; i += 1) await failureOf(authApi.login(username, 'wrong'));
    expect(authFailure(await failureOf(authApi.login(username, 'right-secret')))).toEqual({ key: 'auth.captchaRequired' });
    const captcha = await authApi.getCaptcha();
    const [a, op, b] = captcha.question.split(/\s+/);
    const answer = op === '+' ? Number(a) + Number(b) : op === '-' ? Number(a) - Number(b) : Number(a) * Number(b);
    expect(authFailure(await failureOf(authApi.login(username, 'right-secret', { id: captcha.id, answer: 'abc' })))).toEqual({ key: 'auth.captchaInvalid' });
    const next = await authApi.getCaptcha();
    const [c, op2, d] = next.question.split(/\s+/);
    const answer2 = op2 === '+' ? Number(c) + Number(d) : op2 === '-' ? Number(c) - Number(d) : Number(c) * Number(d);
    expect(Number.isFinite(answer)).toBe(true);
    expect((await authApi.login(username, 'right-secret', { id: next.id, answer: answer2 })).user.username).toBe(username);
  });
});

describe('cloud relay without a cloud service', () => {
  it('answers 503 CLOUD_UNAVAILABLE, which the page shows as a network error after the retries', async () => {
    const started = Date.now();
    const error = await failureOf(withColdStartRetry(() => centralAuthApi.passwordLogin('email', 'a@example.com', 'pw')));
    expect(getErrorCode(error)).toBe('CLOUD_UNAVAILABLE');
    expect(cloudFailure(error)).toEqual({ key: 'auth.errNetwork' });
    expect(Date.now() - started).toBeGreaterThan(11 * 700 - 100);
  });
});
