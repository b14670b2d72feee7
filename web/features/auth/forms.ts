// Pure checks and failure mapping of the sign-in, registration and mailed-link forms.
import { isAxiosError } from 'axios';
import { AUTH_ERROR_KEYS, authErrorText, getErrorCode, getErrorMessage } from '../../core/api';

export const USERNAME_MAX = 254;
export const PASSWORD_MAX = 1024;
export const EMAIL_MAX = 254;
export const LOCAL_PASSWORD_MIN = 6;

/** What a form shows: a translation key (with values) or a text as the server gave it. */
export type FormMessage = { key: string; values?: Record<string, unknown> } | { text: string };

export type Translate = (key: string, values?: Record<string, unknown>) => string;

export function messageText(message: FormMessage, t: Translate): string {
  return 'key' in message ? t(message.key, message.values) : message.text;
}

const tooLong = (max: number): FormMessage => ({ key: 'auth.tooLong', values: { max } });
const length = (text: string): number => [...text].length;
const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/u;

export const isEmailAddress = (text: string): boolean => length(text) <= EMAIL_MAX && EMAIL_PATTERN.test(text);

/** The typed captcha answer as sent: a number, or null when it is not one. */
export function captchaAnswerValue(typed: string): number | null {
  const trimmed = typed.trim();
  if (trimmed === '') return null;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : null;
}

export interface LoginInput {
  agreed: boolean;
  username: string;
  password: string;
}

export function checkLogin({ agreed, username, password }: LoginInput): FormMessage | null {
  if (!agreed) return { key: 'auth.agreeRequired' };
  if (length(username) > USERNAME_MAX || length(password) > PASSWORD_MAX) return tooLong(length(username) > USERNAME_MAX ? USERNAME_MAX : PASSWORD_MAX);
  return null;
}

export interface RegisterInput {
  agreed: boolean;
  username: string;
  email: string;
  password: string;
}

export function checkRegister({ agreed, username, email, password }: RegisterInput): FormMessage | null {
  if (!agreed) return { key: 'auth.agreeRequired' };
  if (length(password) < LOCAL_PASSWORD_MIN) return { key: 'auth.passwordTooShort' };
  if (length(username) > USERNAME_MAX) return tooLong(USERNAME_MAX);
  if (length(password) > PASSWORD_MAX) return tooLong(PASSWORD_MAX);
  if (email.trim() !== '' && !isEmailAddress(email.trim())) return { key: 'auth.errInvalidEmail' };
  return null;
}

export function checkNewPassword(password: string, again: string): FormMessage | null {
  if (password !== again) return { key: 'auth.passwordMismatch' };
  if (length(password) < LOCAL_PASSWORD_MIN) return { key: 'auth.passwordTooShort' };
  if (length(password) > PASSWORD_MAX) return tooLong(PASSWORD_MAX);
  return null;
}

/** The trimmed address to send, null for a blank field (nothing happens), or what is wrong with it. */
export function checkForgotEmail(typed: string): { email: string } | { message: FormMessage } | null {
  const email = typed.trim();
  if (email === '') return null;
  if (length(email) > EMAIL_MAX) return { message: tooLong(EMAIL_MAX) };
  if (!isEmailAddress(email)) return { message: { key: 'auth.errInvalidEmail' } };
  return { email };
}

export type CaptchaReaction = 'required' | 'invalid' | null;

/** How a failed sign-in affects the captcha. */
export function captchaReaction(error: unknown): CaptchaReaction {
  const code = getErrorCode(error);
  if (code === 'CAPTCHA_REQUIRED') return 'required';
  if (code === 'CAPTCHA_INVALID') return 'invalid';
  return null;
}

function timedOut(error: unknown): boolean {
  return isAxiosError(error) && (error.code === 'ECONNABORTED' || error.code === 'ETIMEDOUT');
}

/** Text of a failed sign-in or registration. */
export function authFailure(error: unknown): FormMessage {
  const reaction = captchaReaction(error);
  if (reaction === 'required') return { key: 'auth.captchaRequired' };
  if (reaction === 'invalid') return { key: 'auth.captchaInvalid' };
  if (timedOut(error)) return { key: 'auth.requestTimedOut' };
  const keyed = authErrorText(error);
  if (keyed) return keyed;
  return { text: getErrorMessage(error) };
}

/** The server turning this page or host name away, which every page can meet: its translated text. */
function callerRefusal(error: unknown): FormMessage | null {
  const code = getErrorCode(error);
  return code === 'ORIGIN_NOT_ALLOWED' || code === 'HOST_NOT_ALLOWED' ? { key: AUTH_ERROR_KEYS[code] as string } : null;
}

export type TokenPage = 'verify' | 'reset';

const TOKEN_KEYS: Record<TokenPage, Record<string, string>> = {
  verify: { TOKEN_USED: 'auth.linkAlreadyUsed', TOKEN_EXPIRED: 'auth.linkExpiredReverify', TOKEN_NOT_FOUND: 'auth.linkInvalid' },
  reset: { TOKEN_USED: 'auth.linkAlreadyUsed', TOKEN_EXPIRED: 'auth.linkExpiredReapply', TOKEN_NOT_FOUND: 'auth.linkInvalid' },
};

/** Why a mailed link failed. */
export function tokenFailure(error: unknown, page: TokenPage): FormMessage {
  const code = getErrorCode(error);
  const key = code !== undefined ? TOKEN_KEYS[page][code] : undefined;
  if (key) return { key };
  const refusal = callerRefusal(error);
  if (refusal) return refusal;
  if (timedOut(error)) return { key: 'auth.requestTimedOut' };
  const text = error instanceof Error || isAxiosError(error) ? getErrorMessage(error) : '';
  return text ? { text } : { key: page === 'verify' ? 'auth.verifyFailed' : 'auth.resetFailed' };
}

/** A failed forgot-password request: the answer's code, else the failure's message. */
export function forgotFailure(error: unknown): FormMessage {
  if (timedOut(error)) return { key: 'auth.requestTimedOut' };
  const refusal = callerRefusal(error);
  if (refusal) return refusal;
  const code = getErrorCode(error);
  if (code) return { text: code };
  const text = getErrorMessage(error);
  return text ? { text } : { key: 'auth.requestFailed' };
}
