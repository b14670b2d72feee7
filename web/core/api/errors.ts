import { isAxiosError } from 'axios';

/** Message of the error raised when a refresh is needed but no refresh token is stored. */
export const NO_REFRESH_TOKEN = 'NO_REFRESH_TOKEN';

/** The server answered, but not with what the call relies on (e.g. an HTML page). */
export class UnexpectedAnswerError extends Error {
  override readonly name = 'UnexpectedAnswerError';
  constructor(
    message: string,
    readonly status?: number,
  ) {
    super(message);
  }
}

interface ErrorBody {
  error?: unknown;
  message?: unknown;
  [field: string]: unknown;
}

/** HTTP status of a failed call that got an answer, else undefined. */
export function getErrorStatus(error: unknown): number | undefined {
  return isAxiosError(error) ? error.response?.status : undefined;
}

/** The response body of an HTTP failure, else undefined. */
export function getErrorData(error: unknown): unknown {
  return isAxiosError(error) ? error.response?.data : undefined;
}

function bodyObject(error: unknown): ErrorBody | null {
  const data = getErrorData(error);
  return data !== null && typeof data === 'object' ? (data as ErrorBody) : null;
}

/** The upper-case `error` code of an HTTP failure's body, else undefined. */
export function getErrorCode(error: unknown): string | undefined {
  const code = bodyObject(error)?.error;
  return typeof code === 'string' && code !== '' ? code : undefined;
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

/** What a screen shows for a failed call. */
export function getErrorMessage(error: unknown): string {
  if (isAxiosError(error) && error.response) {
    const body = bodyObject(error);
    return nonEmptyText(body?.message) ?? nonEmptyText(body?.error) ?? error.message;
  }
  if (error instanceof Error) return error.message || String(error);
  if (error !== null && typeof error === 'object') {
    const message = nonEmptyText((error as { message?: unknown }).message);
    if (message) return message;
  }
  return String(error);
}

/** A 401 or 403 answer, or a refresh impossible for want of a refresh token. */
export function isDefinitiveAuthFailure(error: unknown): boolean {
  const status = getErrorStatus(error);
  if (status === 401 || status === 403) return true;
  return error instanceof Error && error.message === NO_REFRESH_TOKEN;
}

/** Server error codes of sign-in and registration that have their own translated text. */
export const AUTH_ERROR_KEYS: Readonly<Record<string, string>> = {
  INVALID_CREDENTIALS: 'auth.invalidCredentials',
  REGISTRATION_DISABLED: 'auth.registrationDisabled',
  INVALID_BODY: 'auth.invalidBody',
  USERNAME_TAKEN: 'auth.usernameTaken',
  EMAIL_TAKEN: 'auth.emailTaken',
  USERNAME_OR_EMAIL_TAKEN: 'auth.usernameOrEmailTaken',
  ORIGIN_NOT_ALLOWED: 'auth.originNotAllowed',
  HOST_NOT_ALLOWED: 'auth.hostNotAllowed',
};

/** Texts of a sign-in refused for too many failures: the wait in seconds or minutes, or unknown. */
export const TOO_MANY_ATTEMPTS_KEYS = {
  seconds: 'auth.tooManyAttemptsSeconds',
  minutes: 'auth.tooManyAttemptsMinutes',
  unknown: 'auth.tooManyAttemptsLater',
} as const;

function positiveSeconds(value: unknown): number | undefined {
  const number = typeof value === 'string' && /^\s*\d+\s*$/.test(value) ? Number(value) : value;
  return typeof number === 'number' && Number.isFinite(number) && number > 0 ? Math.ceil(number) : undefined;
}

/**
 * How long a refused call asks to wait, in whole seconds: the body's `retry_after`, else the
 * `Retry-After` header (seconds or an HTTP date); undefined when the answer says nothing usable.
 */
export function getRetryAfterSeconds(error: unknown, now: number = Date.now()): number | undefined {
  const fromBody = positiveSeconds(bodyObject(error)?.retry_after);
  if (fromBody !== undefined) return fromBody;
  if (!isAxiosError(error) || !error.response) return undefined;
  const headers = error.response.headers as Record<string, unknown> & { get?: (name: string) => unknown };
  const header = typeof headers.get === 'function' ? headers.get('retry-after') : (headers['retry-after'] ?? headers['Retry-After']);
  if (typeof header !== 'string' || header.trim() === '') return undefined;
  const seconds = positiveSeconds(header);
  if (seconds !== undefined) return seconds;
  const date = Date.parse(header);
  return Number.isNaN(date) ? undefined : positiveSeconds((date - now) / 1000);
}

/** A translation key and its values. */
export interface KeyedText {
  key: string;
  values?: Record<string, unknown>;
}

/**
 * The translated text a failed sign-in or registration has, if its code has one. A wait under a
 * minute is told in seconds, a longer one in whole minutes rounded up (as the server words it).
 */
export function authErrorText(error: unknown): KeyedText | undefined {
  const code = getErrorCode(error);
  if (code === undefined) return undefined;
  if (code === 'TOO_MANY_ATTEMPTS' && getErrorStatus(error) === 429) {
    const seconds = getRetryAfterSeconds(error);
    if (seconds === undefined) return { key: TOO_MANY_ATTEMPTS_KEYS.unknown };
    if (seconds < 60) return { key: TOO_MANY_ATTEMPTS_KEYS.seconds, values: { count: seconds } };
    return { key: TOO_MANY_ATTEMPTS_KEYS.minutes, values: { count: Math.ceil(seconds / 60) } };
  }
  return Object.hasOwn(AUTH_ERROR_KEYS, code) ? { key: AUTH_ERROR_KEYS[code] as string } : undefined;
}

export function authErrorMessage(error: unknown, translate: (key: string, values?: Record<string, unknown>) => string): string {
  const text = authErrorText(error);
  return text !== undefined ? translate(text.key, text.values) : getErrorMessage(error);
}
