import { invalidBody } from './errors';

export const USERNAME_RULE = 'username can be 2-32 letters/digits/underscore/hyphen/Chinese, or an email address';
const USERNAME_PATTERN = /^[A-Za-z0-9_\-\u4e00-\u9fff]{2,32}$/u;
const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/u;
const LANGUAGE_PATTERN = /^[a-z]{2,3}(-[A-Za-z0-9]{2,8}){0,3}$/;
export const PASSWORD_MIN = 6;
export const PASSWORD_MAX = 1024;

export const isEmail = (text: string): boolean => text.length <= 254 && EMAIL_PATTERN.test(text);
export const isUsername = (text: string): boolean => USERNAME_PATTERN.test(text) || isEmail(text);
export const isLanguage = (text: string): boolean => text.length <= 35 && LANGUAGE_PATTERN.test(text);

/** A required text field. */
export function text(body: Record<string, unknown>, field: string, maxLength = 1024): string {
  const value = body[field];
  if (typeof value !== 'string' || value.length === 0) throw invalidBody(`"${field}" must be a non-empty string`);
  if (value.length > maxLength) throw invalidBody(`"${field}" must be at most ${maxLength} characters`);
  return value;
}

/** An optional text field: undefined when absent. */
export function optionalText(body: Record<string, unknown>, field: string, maxLength = 1024): string | undefined {
  return body[field] === undefined ? undefined : text(body, field, maxLength);
}

/** A new password: PASSWORD_MIN..PASSWORD_MAX characters. */
export function newPassword(body: Record<string, unknown>, field: string): string {
  const value = text(body, field, PASSWORD_MAX);
  if ([...value].length < PASSWORD_MIN) throw invalidBody(`"${field}" must be at least ${PASSWORD_MIN} characters`);
  return value;
}

/** An optional e-mail address; empty text or null mean none. */
export function optionalEmail(body: Record<string, unknown>, field: string): string | null | undefined {
  const value = body[field];
  if (value === undefined) return undefined;
  if (value === null) return null;
  if (typeof value !== 'string') throw invalidBody(`"${field}" must be a string`);
  const trimmed = value.trim();
  if (trimmed === '') return null;
  if (!isEmail(trimmed)) throw invalidBody(`"${field}" is not a valid email address`);
  return trimmed;
}

export function optionalLanguage(body: Record<string, unknown>, field: string): string | undefined {
  const value = body[field];
  if (value === undefined) return undefined;
  if (typeof value !== 'string' || !isLanguage(value)) throw invalidBody(`"${field}" must be a language code such as "en-US"`);
  return value;
}
