// Client of the cloud account service, which the local server relays under "/central".
// Separate from `api`: no stored bearer, no refresh, a short time-out.
import axios, { isAxiosError, type AxiosInstance } from 'axios';
import { getDeviceId } from '../platform/ids';
import { readStorageJson, removeStorage, readStorage, writeStorage } from '../platform/storage';
import { getBaseUrl, getDesktopSidecarBase } from './base-url';

export const CLOUD_TOKEN_KEY = 'tavrin_cloud_token';
export const CLOUD_ACCOUNT_KEY = 'tavrin_cloud_account';
export const CLOUD_TIMEOUT_MS = 20_000;
export const COLD_START_ATTEMPTS = 12;
export const COLD_START_DELAY_MS = 700;

export const cloudHttp: AxiosInstance = axios.create({ timeout: CLOUD_TIMEOUT_MS });

export function cloudUrl(path: string): string {
  return (getDesktopSidecarBase() ?? getBaseUrl()) + '/central' + path;
}

export interface CloudAccount {
  email: string | null;
  phone: string | null;
}

export function getCloudToken(): string | null {
  return readStorage(CLOUD_TOKEN_KEY) || null;
}

export function setCloudToken(token: string): void {
  writeStorage(CLOUD_TOKEN_KEY, token);
}

export function clearCloudAuth(): void {
  removeStorage(CLOUD_TOKEN_KEY);
  removeStorage(CLOUD_ACCOUNT_KEY);
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

function toAccount(value: unknown): CloudAccount | null {
  if (value === null || typeof value !== 'object') return null;
  const record = value as { email?: unknown; phone?: unknown };
  return { email: textOrNull(record.email), phone: textOrNull(record.phone) };
}

/** The cached cloud account record, or null when none is cached. */
export function getCachedCloudAccount(): CloudAccount | null {
  return toAccount(readStorageJson(CLOUD_ACCOUNT_KEY));
}

export function cacheCloudAccount(account: CloudAccount): void {
  writeStorage(CLOUD_ACCOUNT_KEY, JSON.stringify(account));
}

function bearer(token: string): { headers: { Authorization: string } } {
  return { headers: { Authorization: `Bearer ${token}` } };
}

async function post<T = unknown>(path: string, body: object = {}, token?: string): Promise<T> {
  const response = await cloudHttp.post<T>(cloudUrl(path), body, token ? bearer(token) : undefined);
  return response.data;
}

async function get<T = unknown>(path: string, token?: string): Promise<T> {
  const response = await cloudHttp.get<T>(cloudUrl(path), token ? bearer(token) : undefined);
  return response.data;
}

/**
 * Completes a cloud sign-in: keeps the token, confirms this device (the service may answer a
 * replacement token), then fetches and caches the account record.
 */
export async function finishAuth(token: string): Promise<CloudAccount> {
  setCloudToken(token);
  const verified = await post<{ token?: unknown } | null>('/device/verify', { device_id: getDeviceId() }, token);
  const replacement = textOrNull(verified?.token);
  const current = replacement ?? token;
  if (replacement) setCloudToken(replacement);
  const answer = await get<{ account?: unknown } | null>('/auth/me', current);
  const account = toAccount(answer?.account ?? answer);
  if (!account) throw new Error('cloud: no account record in the answer');
  cacheCloudAccount(account);
  return account;
}

/** The `error` code of a failed cloud call's body, else null. */
export function cloudErrorCode(error: unknown): string | null {
  if (!isAxiosError(error)) return null;
  const data = error.response?.data as { error?: unknown } | undefined;
  return typeof data?.error === 'string' ? data.error : null;
}

/** No answer at all, or a server-side failure (the service may be starting). */
export function isCloudTransportError(error: unknown): boolean {
  if (!isAxiosError(error)) return false;
  const status = error.response?.status;
  return status === undefined || status >= 500;
}

const sleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

/** Retries a call while the service is unreachable or failing, up to twelve attempts. */
export async function withColdStartRetry<T>(call: () => Promise<T>): Promise<T> {
  let lastError: unknown;
  for (let attempt = 1; attempt <= COLD_START_ATTEMPTS; attempt += 1) {
    try {
      return await call();
    } catch (error) {
      if (!isCloudTransportError(error)) throw error;
      lastError = error;
      if (attempt < COLD_START_ATTEMPTS) await sleep(COLD_START_DELAY_MS);
    }
  }
  throw lastError;
}

/** LAN addresses ("host:port") the cloud service knows for a server; empty on any failure. */
export async function fetchServerLocalAddrs(serverId: string): Promise<string[]> {
  const token = getCloudToken();
  if (!token) return [];
  try {
    const body = await get<{ ok?: unknown; local_addrs?: unknown } | null>(
      `/web/servers/${encodeURIComponent(serverId)}/local-addrs`,
      token,
    );
    if (body?.ok === true && Array.isArray(body.local_addrs)) {
      return body.local_addrs.filter((addr): addr is string => typeof addr === 'string');
    }
    return [];
  } catch {
    return [];
  }
}

export type CloudChannel = 'email' | 'sms';

export const centralAuthApi = {
  sendOtp: (channel: CloudChannel, target: string) => post('/auth/otp/send', { channel, target }),
  verifyOtp: (channel: CloudChannel, target: string, code: string) =>
    post<{ token: string }>('/auth/otp/verify', { channel, target, code }),
  passwordLogin: (channel: CloudChannel, target: string, password: string) =>
    channel === 'email'
      ? post<{ token: string }>('/auth/login', { email: target, password })
      : post<{ token: string }>('/auth/sms/login', { phone: target, password }),
  sendResetCode: (channel: CloudChannel, target: string) =>
    post('/auth/password/reset/send-code', { channel, target }),
  passwordReset: (channel: CloudChannel, target: string, code: string, password: string) =>
    post<{ token: string }>('/auth/password/reset', { channel, target, code, password }),
  registerSendCode: (channel: CloudChannel, target: string) =>
    channel === 'email'
      ? post('/auth/register/send-code', { email: target })
      : post('/auth/sms/send-code', { phone: target }),
  register: (channel: CloudChannel, target: string, code: string, password: string) =>
    channel === 'email'
      ? post<{ token: string }>('/auth/register/verify', { email: target, code, password })
      : post<{ token: string }>('/auth/sms/register', { phone: target, code, password }),
  regionHint: () => get<{ prefer: CloudChannel }>('/auth/region-hint'),
  sendEmailBindCode: (email: string, token: string) => post('/auth/email/send-code', { email }, token),
  bindEmail: async (email: string, code: string, token: string) => {
    const answer = await post<{ account?: unknown }>('/auth/email/bind', { email, code }, token);
    const account = toAccount(answer?.account);
    if (account) cacheCloudAccount(account);
    return answer;
  },
  sendDeleteAccountCode: (token: string) =>
    post<{ channel: CloudChannel | null; target_masked: string }>('/auth/account/delete/send-code', {}, token),
  deleteSelfAccount: (token: string, code?: string) =>
    post('/auth/account/delete', code !== undefined && code !== '' ? { code } : {}, token),
};
