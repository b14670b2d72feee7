import { readStorage, removeStorage, writeStorage } from '../platform/storage';

export const ACCESS_TOKEN_KEY = 'tavrin_access_token';
export const REFRESH_TOKEN_KEY = 'tavrin_refresh_token';
/** Cached user profile; stale whenever the tokens change. */
export const AUTH_PROFILE_KEY = 'tavrin.auth.profile';

export function getAccessToken(): string | null {
  return readStorage(ACCESS_TOKEN_KEY) || null;
}

export function getRefreshToken(): string | null {
  return readStorage(REFRESH_TOKEN_KEY) || null;
}

export function setTokens(access: string, refresh: string): void {
  writeStorage(ACCESS_TOKEN_KEY, access);
  writeStorage(REFRESH_TOKEN_KEY, refresh);
  removeStorage(AUTH_PROFILE_KEY);
}

export function clearTokens(): void {
  removeStorage(ACCESS_TOKEN_KEY);
  removeStorage(REFRESH_TOKEN_KEY);
  removeStorage(AUTH_PROFILE_KEY);
}

function decodeBase64Url(part: string): string {
  const base64 = part.replace(/-/g, '+').replace(/_/g, '/');
  const padded = base64 + '='.repeat((4 - (base64.length % 4)) % 4);
  const binary = atob(padded);
  const bytes = Uint8Array.from(binary, (ch) => ch.charCodeAt(0));
  return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
}

/**
 * Whether a JWT access token is expired or about to be (within `skewSeconds`). Only the payload's
 * `exp` is read; a token without a numeric `exp` never expires, an unreadable one counts as expired.
 */
export function isTokenExpired(token: string | null, skewSeconds = 30, nowMs = Date.now()): boolean {
  if (!token) return true;
  const parts = token.split('.');
  if (parts.length !== 3) return true;
  try {
    const payload = JSON.parse(decodeBase64Url(parts[1] ?? '')) as unknown;
    if (payload === null || typeof payload !== 'object') return false;
    const exp = (payload as { exp?: unknown }).exp;
    if (typeof exp !== 'number' || !Number.isFinite(exp)) return false;
    return exp < nowMs / 1000 + skewSeconds;
  } catch {
    return true;
  }
}

/** Whether the stored access token is expired or expires within `skewSeconds`. */
export function isAccessTokenExpired(skewSeconds = 30): boolean {
  return isTokenExpired(getAccessToken(), skewSeconds);
}
