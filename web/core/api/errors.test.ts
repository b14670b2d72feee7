import { AxiosError, type AxiosResponse, type InternalAxiosRequestConfig } from 'axios';
import { describe, expect, it } from 'vitest';
import { authErrorMessage, getErrorData, getErrorMessage, isDefinitiveAuthFailure } from './errors';

function httpError(status: number, data: unknown): AxiosError {
  const config = { headers: {} } as InternalAxiosRequestConfig;
  const response = { status, data, statusText: '', headers: {}, config } as AxiosResponse;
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
