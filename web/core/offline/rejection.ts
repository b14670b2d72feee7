import { getErrorStatus } from '../api/errors';

/** The server refused for good: 4xx other than 408 (time-out) and 429 (too many requests). */
export function isDefinitiveStatus(status: number | undefined): boolean {
  return status !== undefined && status >= 400 && status <= 499 && status !== 408 && status !== 429;
}

export function isDefinitiveRejection(error: unknown): boolean {
  return isDefinitiveStatus(getErrorStatus(error));
}
