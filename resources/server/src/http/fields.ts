import { HttpError, invalidBody } from './errors';

/**
 * Checks for the fields of library records (notes, notebooks, shelves, tags). Each answers undefined
 * when the field is absent, so a PATCH changes only what it names.
 */

type Body = Record<string, unknown>;

/** Text of at most max characters; empty allowed unless nonEmpty. */
export function textField(body: Body, field: string, max: number, options: { nonEmpty?: boolean; trim?: boolean } = {}): string | undefined {
  const value = body[field];
  if (value === undefined) return undefined;
  if (typeof value !== 'string') throw invalidBody(`"${field}" must be a string`);
  const result = options.trim ? value.trim() : value;
  if (options.nonEmpty && result === '') throw invalidBody(`"${field}" must not be empty`);
  if (result.length > max) throw invalidBody(`"${field}" must be at most ${max} characters`);
  return result;
}

/** Text or null (null clears the field). */
export function nullableText(body: Body, field: string, max: number): string | null | undefined {
  if (body[field] === null) return null;
  return textField(body, field, max);
}

/** A flag sent as a boolean or as 0/1; stored as 0/1. */
export function flag(body: Body, field: string): 0 | 1 | undefined {
  const value = body[field];
  if (value === undefined) return undefined;
  if (value === true || value === 1) return 1;
  if (value === false || value === 0) return 0;
  throw invalidBody(`"${field}" must be a boolean`);
}

/** A whole number in [min, max]; null counts as absent when allowed. */
export function integer(body: Body, field: string, min: number, max: number, options: { nullAsAbsent?: boolean } = {}): number | undefined {
  const value = body[field];
  if (value === undefined || (value === null && options.nullAsAbsent)) return undefined;
  if (typeof value !== 'number' || !Number.isSafeInteger(value) || value < min || value > max) {
    throw invalidBody(`"${field}" must be a whole number from ${min} to ${max}`);
  }
  return value;
}

/** A time in ms since the epoch, or null. */
export function nullableTime(body: Body, field: string): number | null | undefined {
  if (body[field] === null) return null;
  return integer(body, field, 0, 8.64e15);
}

/** A list of distinct ids. */
export function idList(body: Body, field: string, maxItems: number): string[] | undefined {
  const value = body[field];
  if (value === undefined) return undefined;
  if (!Array.isArray(value) || value.length > maxItems || !value.every((item) => typeof item === 'string' && item.length > 0 && item.length <= 64)) {
    throw invalidBody(`"${field}" must be a list of at most ${maxItems} ids`);
  }
  return [...new Set(value as string[])];
}

export const invalidQuery = (message: string): HttpError => new HttpError(400, 'INVALID_QUERY', message);

export const notFoundError = (code: string, what: string): HttpError => new HttpError(404, code, `${what} not found`);
