import { AxiosError, type AxiosResponse, type InternalAxiosRequestConfig } from 'axios';
import { describe, expect, it } from 'vitest';
import { authErrorMessage, authErrorText, getErrorData, getErrorMessage, getRetryAfterSeconds, isDefinitiveAuthFailure } from './errors';

function httpError(status: number, data: unknown, headers: Record<string, string> = {}): AxiosError {
  const config = { headers: {} } as InternalAxiosRequestConfig;
  const response = { status, data, statusText: '', headers, config } as AxiosResponse;
  return new AxiosError(`Request failed with status code ${status}`, 'ERR_BAD_REQUEST', config, undefined, response);
}
const noAnswer = new AxiosError('Network Error', 'ERR_NETWORK');

describe('getErrorMessage', () => {
  it.each<[string, unknown, string]>([
    ['body message', httpError(400, { error: 'X', message: 'Bad thing' }), 'Bad thing'],
    ['body error when no message', httpError(400, { error: 'SHELF_NOT_EMPTY' }), 'SHELF_NOT_EMPTY'],
    ['empty message falls to error', httpError(400, { error: 'E', message: '' }), 'E'],
    ['HTML body falls to the exception text', httpError(502, '<html>Bad gateway</html>'), 'Request failed with status code 502'],
    ['no answer', noAnswer, 'Network Error'],
    ['plain error', new Error('boom'), 'boom'],
    ['text thrown', 'just text', 'just text'],
    ['object with message', { message: 'obj' }, 'obj'],
    ['null', null, 'null'],
  ])('%s', (_name, error, expected) => {
    expect(getErrorMessage(error)).toBe(expected);
  });
});

describe('isDefinitiveAuthFailure', () => {
  it.each<[string, unknown, boolean]>([
    ['401', httpError(401, {}), true],
    ['403', httpError(403, {}), true],
    ['404', httpError(404, {}), false],
    ['500', httpError(500, {}), false],
    ['no answer', noAnswer, false],
    ['no refresh token', new Error('NO_REFRESH_TOKEN'), true],
    ['other error', new Error('x'), false],
  ])('%s', (_name, error, expected) => {
    expect(isDefinitiveAuthFailure(error)).toBe(expected);
  });
});

describe('authErrorMessage', () => {
  const translate = (key: string): string => `t(${key})`;
  it.each<[unknown, string]>([
    [httpError(401, { error: 'INVALID_CREDENTIALS', message: 'nope' }), 't(auth.invalidCredentials)'],
    [httpError(403, { error: 'REGISTRATION_DISABLED' }), 't(auth.registrationDisabled)'],
    [httpError(400, { error: 'INVALID_BODY' }), 't(auth.invalidBody)'],
    [httpError(409, { error: 'USERNAME_TAKEN' }), 't(auth.usernameTaken)'],
    [httpError(409, { error: 'EMAIL_TAKEN' }), 't(auth.emailTaken)'],
    [httpError(409, { error: 'USERNAME_OR_EMAIL_TAKEN' }), 't(auth.usernameOrEmailTaken)'],
    [httpError(400, { error: 'CAPTCHA_INVALID', message: 'Wrong answer' }), 'Wrong answer'],
    [httpError(400, { error: 'constructor' }), 'constructor'],
    [noAnswer, 'Network Error'],
  ])('%#', (error, expected) => {
    expect(authErrorMessage(error, translate)).toBe(expected);
  });

  it('getErrorData gives the body of an HTTP failure only', () => {
    expect(getErrorData(httpError(409, { head_rev: 3 }))).toEqual({ head_rev: 3 });
    expect(getErrorData(new Error('x'))).toBeUndefined();
  });
});

describe('refusals with a translated text', () => {
  const limit = (body: Record<string, unknown>, headers: Record<string, string> = {}): AxiosError =>
    httpError(429, { error: 'TOO_MANY_ATTEMPTS', message: 'Too many failed sign-ins: try again in 14 min', ...body }, headers);

  it.each<[string, unknown, ReturnType<typeof authErrorText>]>([
    ['a wait of minutes, rounded up as the server words it', limit({ retry_after: 841 }), { key: 'auth.tooManyAttemptsMinutes', values: { count: 15 } }],
    ['exactly one minute', limit({ retry_after: 60 }), { key: 'auth.tooManyAttemptsMinutes', values: { count: 1 } }],
    ['just over a minute', limit({ retry_after: 61 }), { key: 'auth.tooManyAttemptsMinutes', values: { count: 2 } }],
    ['under a minute in seconds', limit({ retry_after: 59 }), { key: 'auth.tooManyAttemptsSeconds', values: { count: 59 } }],
    ['one second', limit({ retry_after: 1 }), { key: 'auth.tooManyAttemptsSeconds', values: { count: 1 } }],
    ['a fraction rounds up', limit({ retry_after: 0.2 }), { key: 'auth.tooManyAttemptsSeconds', values: { count: 1 } }],
    ['the header when the body has no wait', limit({}, { 'retry-after': '30' }), { key: 'auth.tooManyAttemptsSeconds', values: { count: 30 } }],
    ['the body wins over the header', limit({ retry_after: 120 }, { 'retry-after': '5' }), { key: 'auth.tooManyAttemptsMinutes', values: { count: 2 } }],
    ['an unusable wait (text) and no header', limit({ retry_after: 'soon' }), { key: 'auth.tooManyAttemptsLater' }],
    ['a negative wait', limit({ retry_after: -5 }), { key: 'auth.tooManyAttemptsLater' }],
    ['a zero wait', limit({ retry_after: 0 }), { key: 'auth.tooManyAttemptsLater' }],
    ['a header that is no number nor date', limit({}, { 'retry-after': 'later' }), { key: 'auth.tooManyAttemptsLater' }],
    ['the same code without 429 is not the sign-in limit', httpError(400, { error: 'TOO_MANY_ATTEMPTS', retry_after: 60 }), undefined],
    ['a foreign page', httpError(403, { error: 'ORIGIN_NOT_ALLOWED', message: 'Pages of x may not call this server' }), { key: 'auth.originNotAllowed' }],
    ['an unknown host name', httpError(403, { error: 'HOST_NOT_ALLOWED', message: 'not reached under that name' }), { key: 'auth.hostNotAllowed' }],
    ['a code without a text of its own', httpError(400, { error: 'CAPTCHA_INVALID' }), undefined],
    ['no answer', noAnswer, undefined],
  ])('%s', (_name, error, expected) => {
    expect(authErrorText(error)).toEqual(expected);
  });

  it('reads a Retry-After date against the clock', () => {
    const now = Date.parse('2026-03-01T10:00:00Z');
    expect(getRetryAfterSeconds(limit({}, { 'retry-after': 'Sun, 01 Mar 2026 10:02:30 GMT' }), now)).toBe(150);
    expect(getRetryAfterSeconds(limit({}, { 'retry-after': 'Sun, 01 Mar 2026 09:59:00 GMT' }), now)).toBeUndefined();
  });

  it('authErrorMessage passes the wait to the translation', () => {
    const translate = (key: string, values?: Record<string, unknown>): string => `${key}:${JSON.stringify(values ?? {})}`;
    expect(authErrorMessage(limit({ retry_after: 840 }), translate)).toBe('auth.tooManyAttemptsMinutes:{"count":14}');
  });
});
