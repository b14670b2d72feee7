import { AxiosError, AxiosHeaders } from 'axios';
import { describe, expect, it } from 'vitest';
import { agreementLinks, isInsecureOrigin, legalLinkLanguage } from './legal';
import {
  authFailure,
  captchaAnswerValue,
  captchaReaction,
  checkForgotEmail,
  checkLogin,
  checkNewPassword,
  checkRegister,
  forgotFailure,
  tokenFailure,
} from './forms';
import { nextRoute } from './navigation';

/** An axios failure as the client raises it for an answer with this status and body. */
export function httpFailure(status: number, data: unknown): AxiosError {
  const config = { headers: new AxiosHeaders() };
  return new AxiosError(`Request failed with status code ${status}`, 'ERR_BAD_RESPONSE', config, null, { status, statusText: '', headers: {}, config, data });
}

describe('legal links and origins', () => {
  it.each([
    ['ug-CN', 'zh-CN'],
    ['bo-CN', 'zh-CN'],
    ['fr-CA', 'en-US'],
    ['ja-JP', 'ja-JP'],
    ['zh-TW', 'zh-TW'],
    ['ms-MY', 'en-US'],
  ])('%s → site language %s', (language, site) => {
    expect(legalLinkLanguage(language)).toBe(site);
  });

  it('builds terms and privacy links under the site language', () => {
    expect(agreementLinks('de-DE').terms).toMatch(/^https:\/\/[^/]+\/de-DE\/terms$/);
    expect(agreementLinks('ky-CN').privacy).toMatch(/^https:\/\/[^/]+\/zh-CN\/privacy$/);
    expect(new URL(agreementLinks('zh-CN').terms).origin).not.toBe(new URL(agreementLinks('en-US').terms).origin);
  });

  it.each([
    ['http:', '192.168.1.20', true],
    ['ws:', 'nas.lan', true],
    ['http:', 'localhost', false],
    ['http:', '127.0.0.2', false],
    ['http:', '[::1]', false],
    ['http:', '0.0.0.0', false],
    ['https:', 'nas.lan', false],
    ['tavrin:', 'localhost', false],
    ['capacitor:', 'localhost', false],
    ['file:', '', false],
  ])('%s//%s insecure: %s', (protocol, hostname, insecure) => {
    expect(isInsecureOrigin({ protocol, hostname })).toBe(insecure);
  });

  it.each([
    [{ next: '/notes/5' }, '/notes/5'],
    [{ next: '//evil.example' }, '/'],
    [{ next: 'https://evil.example' }, '/'],
    [null, '/'],
    [{ next: 7 }, '/'],
  ])('next route from %j → %s', (state, route) => {
    expect(nextRoute(state)).toBe(route);
  });
});

describe('form checks', () => {
  it.each([
    [{ agreed: false, username: 'a', password: 'b' }, { key: 'auth.agreeRequired' }],
    [{ agreed: true, username: 'a'.repeat(255), password: 'b' }, { key: 'auth.tooLong', values: { max: 254 } }],
    [{ agreed: true, username: 'a', password: 'p'.repeat(1025) }, { key: 'auth.tooLong', values: { max: 1024 } }],
    [{ agreed: true, username: '<script>alert(1)</script>', password: 'x' }, null],
  ])('sign-in %#', (input, expected) => {
    expect(checkLogin(input)).toEqual(expected);
  });

  it.each([
    [{ agreed: false, username: 'amy', email: '', password: 'secret1' }, 'auth.agreeRequired'],
    [{ agreed: true, username: 'amy', email: '', password: '12345' }, 'auth.passwordTooShort'],
    [{ agreed: true, username: 'amy', email: 'not-mail', password: 'secret1' }, 'auth.errInvalidEmail'],
    [{ agreed: true, username: 'x'.repeat(300), email: '', password: 'secret1' }, 'auth.tooLong'],
    [{ agreed: true, username: 'amy', email: '  amy@example.com ', password: 'secret1' }, null],
    [{ agreed: true, username: 'amy', email: '', password: '密码密码密码' }, null],
  ])('registration %#', (input, key) => {
    const result = checkRegister(input);
    expect(result && 'key' in result ? result.key : result).toBe(key);
  });

  it.each([
    ['secret1', 'secret2', 'auth.passwordMismatch'],
    ['12345', '12345', 'auth.passwordTooShort'],
    ['', '', 'auth.passwordTooShort'],
    ['p'.repeat(1025), 'p'.repeat(1025), 'auth.tooLong'],
    ['secret1', 'secret1', null],
  ])('new password %j / %j', (a, b, key) => {
    const result = checkNewPassword(a, b);
    expect(result && 'key' in result ? result.key : result).toBe(key);
  });

  it.each([
    ['   ', null],
    [' amy@example.com ', { email: 'amy@example.com' }],
    ['amy', { message: { key: 'auth.errInvalidEmail' } }],
    [`${'a'.repeat(260)}@x.io`, { message: { key: 'auth.tooLong', values: { max: 254 } } }],
  ])('forgot-password address %j', (typed, expected) => {
    expect(checkForgotEmail(typed)).toEqual(expected);
  });

  it.each([
    ['12', 12],
    [' -3 ', -3],
    ['abc', null],
    ['', null],
  ])('captcha answer %j → %j', (typed, value) => {
    expect(captchaAnswerValue(typed)).toBe(value);
  });
});

describe('failure texts', () => {
  it.each([
    [httpFailure(400, { error: 'CAPTCHA_REQUIRED', message: 'x' }), 'required', { key: 'auth.captchaRequired' }],
    [httpFailure(400, { error: 'CAPTCHA_INVALID', message: 'x' }), 'invalid', { key: 'auth.captchaInvalid' }],
    [httpFailure(401, { error: 'INVALID_CREDENTIALS', message: 'Wrong' }), null, { key: 'auth.invalidCredentials' }],
    [httpFailure(409, { error: 'USERNAME_TAKEN', message: 'Taken' }), null, { key: 'auth.usernameTaken' }],
    [httpFailure(502, { error: 'BAD_GATEWAY', message: '<b>upstream</b> down' }), null, { text: '<b>upstream</b> down' }],
    [httpFailure(500, '<html>oops</html>'), null, { text: 'Request failed with status code 500' }],
    [httpFailure(429, { error: 'TOO_MANY_ATTEMPTS', message: 'Too many failed sign-ins: try again in 15 min', retry_after: 900 }), null, { key: 'auth.tooManyAttemptsMinutes', values: { count: 15 } }],
    [httpFailure(403, { error: 'ORIGIN_NOT_ALLOWED', message: 'Pages of x may not call this server' }), null, { key: 'auth.originNotAllowed' }],
    [httpFailure(403, { error: 'HOST_NOT_ALLOWED', message: 'not reached under that name' }), null, { key: 'auth.hostNotAllowed' }],
  ])('sign-in failure %#', (error, reaction, message) => {
    expect(captchaReaction(error)).toBe(reaction);
    expect(authFailure(error)).toEqual(message);
  });

  it('a timed-out call has its own text', () => {
    const error = new AxiosError('timeout of 20000ms exceeded', 'ECONNABORTED');
    expect(authFailure(error)).toEqual({ key: 'auth.requestTimedOut' });
    expect(tokenFailure(error, 'reset')).toEqual({ key: 'auth.requestTimedOut' });
    expect(forgotFailure(error)).toEqual({ key: 'auth.requestTimedOut' });
  });

  it.each([
    ['verify', 'TOKEN_USED', 'auth.linkAlreadyUsed'],
    ['verify', 'TOKEN_EXPIRED', 'auth.linkExpiredReverify'],
    ['verify', 'TOKEN_NOT_FOUND', 'auth.linkInvalid'],
    ['reset', 'TOKEN_USED', 'auth.linkAlreadyUsed'],
    ['reset', 'TOKEN_EXPIRED', 'auth.linkExpiredReapply'],
    ['reset', 'TOKEN_NOT_FOUND', 'auth.linkInvalid'],
  ] as const)('%s link %s → %s', (page, code, key) => {
    expect(tokenFailure(httpFailure(410, { error: code, message: 'm' }), page)).toEqual({ key });
  });

  it('other link failures show the message, else the page text', () => {
    expect(tokenFailure(httpFailure(500, { error: 'X', message: 'disk full' }), 'verify')).toEqual({ text: 'disk full' });
    expect(tokenFailure(undefined, 'verify')).toEqual({ key: 'auth.verifyFailed' });
    expect(tokenFailure(undefined, 'reset')).toEqual({ key: 'auth.resetFailed' });
  });

  it.each([
    ['ORIGIN_NOT_ALLOWED', 'auth.originNotAllowed'],
    ['HOST_NOT_ALLOWED', 'auth.hostNotAllowed'],
  ])('mailed-link pages show %s as its translated text, not the code or the English message', (code, key) => {
    const error = httpFailure(403, { error: code, message: 'English server text' });
    expect(forgotFailure(error)).toEqual({ key });
    expect(tokenFailure(error, 'verify')).toEqual({ key });
    expect(tokenFailure(error, 'reset')).toEqual({ key });
  });

  it('forgot-password failures show the code, else the message', () => {
    expect(forgotFailure(httpFailure(400, { error: 'INVALID_BODY', message: 'bad' }))).toEqual({ text: 'INVALID_BODY' });
    expect(forgotFailure(new Error('Network Error'))).toEqual({ text: 'Network Error' });
  });
});
