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
};

export function authErrorMessage(error: unknown, translate: (key: string) => string): string {
  const code = getErrorCode(error);
  const key = code !== undefined && Object.hasOwn(AUTH_ERROR_KEYS, code) ? AUTH_ERROR_KEYS[code] : undefined;
  return key !== undefined ? translate(key) : getErrorMessage(error);
}
