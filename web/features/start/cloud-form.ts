// Pure rules of the cloud account page: modes, channels, checks and error texts.
import { cloudErrorCode, isCloudTransportError, type CloudChannel } from '../../core/api';
import type { FormMessage } from '../auth/forms';

export const CLOUD_MODES = ['password', 'code', 'register', 'reset'] as const;
export type CloudMode = (typeof CLOUD_MODES)[number];

export const CLOUD_PASSWORD_MIN = 8;
export const CODE_MAX = 8;
export const IDENTITY_MAX = 254;
export const RESEND_SECONDS = 60;

export function parseCloudMode(value: string | null | undefined): CloudMode {
  return (CLOUD_MODES as readonly string[]).includes(value ?? '') ? (value as CloudMode) : 'password';
}

export function initialChannel(language: string): CloudChannel {
  return language === 'zh-CN' ? 'sms' : 'email';
}

/** The phone/e-mail switch: Chinese interface only, never in reset mode. */
export function showsChannelSwitch(language: string, mode: CloudMode): boolean {
  return language === 'zh-CN' && mode !== 'reset';
}

export const needsCode = (mode: CloudMode): boolean => mode !== 'password';
export const needsPassword = (mode: CloudMode): boolean => mode !== 'code';

export interface CloudFields {
  mode: CloudMode;
  identity: string;
  code: string;
  password: string;
  agreed: boolean;
}

export function requiredFilled({ mode, identity, code, password }: CloudFields): boolean {
  if (identity.trim() === '') return false;
  if (needsCode(mode) && code.trim() === '') return false;
  if (needsPassword(mode) && password === '') return false;
  return true;
}

/** Why the form cannot be sent; 'silent' when nothing should happen (a required field is empty). */
export function checkCloudSubmit(fields: CloudFields): FormMessage | 'silent' | null {
  if (!fields.agreed) return { key: 'auth.agreeRequired' };
  if (!requiredFilled(fields)) return 'silent';
  if ([...fields.identity.trim()].length > IDENTITY_MAX) return { key: 'auth.tooLong', values: { max: IDENTITY_MAX } };
  if ((fields.mode === 'register' || fields.mode === 'reset') && [...fields.password].length < CLOUD_PASSWORD_MIN) {
    return { key: 'auth.errPasswordTooShort' };
  }
  return null;
}

export function checkSendCode(channel: CloudChannel, identity: string): FormMessage | null {
  if (identity.trim() === '') return { key: channel === 'sms' ? 'auth.errInvalidPhone' : 'auth.errInvalidEmail' };
  if ([...identity.trim()].length > IDENTITY_MAX) return { key: 'auth.tooLong', values: { max: IDENTITY_MAX } };
  return null;
}

export const CLOUD_ERROR_KEYS: Readonly<Record<string, string>> = {
  INVALID_PHONE: 'auth.errInvalidPhone',
  INVALID_EMAIL: 'auth.errInvalidEmail',
  RESEND_TOO_SOON: 'auth.errResendTooSoon',
  SMS_DAILY_LIMIT: 'auth.errSmsDailyLimit',
  CODE_MISMATCH: 'auth.errCodeInvalid',
  CODE_NOT_FOUND: 'auth.errCodeInvalid',
  CODE_EXPIRED: 'auth.errCodeInvalid',
  TOO_MANY_ATTEMPTS: 'auth.errCodeInvalid',
  INVALID_CREDENTIALS: 'auth.errWrongPassword',
  NO_PASSWORD_SET: 'auth.errNoPasswordSet',
  NOT_REGISTERED: 'auth.errNotRegistered',
  // The local server relays these calls and refuses foreign pages and unknown host names first.
  ORIGIN_NOT_ALLOWED: 'auth.originNotAllowed',
  HOST_NOT_ALLOWED: 'auth.hostNotAllowed',
};

export function cloudFailure(error: unknown): FormMessage {
  const code = cloudErrorCode(error);
  const key = code !== null && Object.hasOwn(CLOUD_ERROR_KEYS, code) ? CLOUD_ERROR_KEYS[code] : undefined;
  if (key) return { key };
  return { key: isCloudTransportError(error) ? 'auth.errNetwork' : 'auth.errSendFailed' };
}
