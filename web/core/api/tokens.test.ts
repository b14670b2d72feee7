// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import {
  ACCESS_TOKEN_KEY,
  AUTH_PROFILE_KEY,
  REFRESH_TOKEN_KEY,
  clearTokens,
  getAccessToken,
  getRefreshToken,
  isAccessTokenExpired,
  isTokenExpired,
  setTokens,
} from './tokens';

const b64url = (text: string): string =>
  btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
const jwt = (payload: unknown): string => `${b64url('{"alg":"HS256"}')}.${b64url(JSON.stringify(payload))}.sig`;

const NOW_MS = 1_700_000_000_000;
const NOW = NOW_MS / 1000;

describe('isTokenExpired', () => {
  it.each<[string, string | null, number, boolean]>([
    ['no token', null, 30, true],
    ['empty token', '', 30, true],
    ['two parts', 'a.b', 30, true],
    ['four parts', `${jwt({ exp: NOW + 3600 })}.x`, 30, true],
    ['far future', jwt({ exp: NOW + 3600 }), 30, false],
    ['already past', jwt({ exp: NOW - 1 }), 30, true],
    ['inside the skew', jwt({ exp: NOW + 29 }), 30, true],
    ['exactly at the skew edge', jwt({ exp: NOW + 30 }), 30, false],
    ['zero skew, one second left', jwt({ exp: NOW + 1 }), 0, false],
    ['no exp counts as valid', jwt({ sub: 1 }), 30, false],
    ['string exp counts as valid', jwt({ exp: String(NOW - 100) }), 30, false],
    ['payload is not JSON', `x.${b64url('not json')}.y`, 30, true],
    ['payload is not base64', 'x.%%%.y', 30, true],
    ['payload with url-safe characters', jwt({ exp: NOW + 3600, n: '??>>??' }), 30, false],
  ])('%s', (_name, token, skew, expected) => {
    expect(isTokenExpired(token, skew, NOW_MS)).toBe(expected);
  });

  it('reads the stored token with a 30 s default skew', () => {
    localStorage.setItem(ACCESS_TOKEN_KEY, jwt({ exp: Math.floor(Date.now() / 1000) + 20 }));
    expect(isAccessTokenExpired()).toBe(true);
    expect(isAccessTokenExpired(10)).toBe(false);
  });
});

describe('token storage', () => {
  beforeEach(() => localStorage.clear());

  it('setTokens stores both and drops the cached profile', () => {
    localStorage.setItem(AUTH_PROFILE_KEY, '{"id":1}');
    setTokens('acc', 'ref');
    expect([getAccessToken(), getRefreshToken()]).toEqual(['acc', 'ref']);
    expect(localStorage.getItem(AUTH_PROFILE_KEY)).toBeNull();
  });

  it('clearTokens removes tokens and profile', () => {
    setTokens('acc', 'ref');
    localStorage.setItem(AUTH_PROFILE_KEY, '{"id":1}');
    clearTokens();
    for (const key of [ACCESS_TOKEN_KEY, REFRESH_TOKEN_KEY, AUTH_PROFILE_KEY]) {
      expect(localStorage.getItem(key)).toBeNull();
    }
  });
});
