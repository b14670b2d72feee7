import { getErrorCode, getErrorStatus } from '../api/errors';

/**
 * Refusals of the caller rather than of the request: the server turns away pages of origins it does
 * not trust and host names it is not reached under, whatever they send, until an administrator
 * changes its settings. Every call gets the same answer, so nothing about the request is judged.
 */
const CALLER_REFUSALS = new Set(['ORIGIN_NOT_ALLOWED', 'HOST_NOT_ALLOWED']);

export function isCallerRefused(error: unknown): boolean {
  return getErrorStatus(error) === 403 && CALLER_REFUSALS.has(getErrorCode(error) ?? '');
}

/** The server refused for good: 4xx other than 408 (time-out) and 429 (too many requests). */
export function isDefinitiveStatus(status: number | undefined): boolean {
  return status !== undefined && status >= 400 && status <= 499 && status !== 408 && status !== 429;
}

/** The request itself was refused for good (a refusal of the caller is not one). */
export function isDefinitiveRejection(error: unknown): boolean {
  return isDefinitiveStatus(getErrorStatus(error)) && !isCallerRefused(error);
}
