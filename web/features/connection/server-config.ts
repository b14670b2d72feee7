// The one record of which service the user chose, and the rule for the first page without a session.
import { SERVER_CONFIG_KEY, getAccessToken } from '../../core/api';
import { isDesktopShell } from '../../core/host/desktop';
import { SERVER_CHANGED_EVENT, dispatchAppEvent } from '../../core/platform/events';
import { readStorageJson, writeStorage } from '../../core/platform/storage';

export const SERVER_MODES = ['local', 'self-hosted', 'icloud', 'cloud'] as const;
export type ServerMode = (typeof SERVER_MODES)[number];

export interface ServerConfig {
  mode: ServerMode;
  baseUrl: string;
}

/** The last address that passed the connection test in the mode dialog. */
export const SELF_HOSTED_URL_KEY = 'tavrin.self_hosted_url';
export const ICLOUD_BASE_URL = 'icloud://local';

export function isServerMode(value: unknown): value is ServerMode {
  return typeof value === 'string' && (SERVER_MODES as readonly string[]).includes(value);
}

/** The stored record; a missing, damaged or mode-less value is no record. */
export function readServerConfig(): ServerConfig | null {
  const value = readStorageJson(SERVER_CONFIG_KEY);
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const { mode, baseUrl } = value as { mode?: unknown; baseUrl?: unknown };
  if (!isServerMode(mode)) return null;
  return { mode, baseUrl: typeof baseUrl === 'string' ? baseUrl : '' };
}

/** Stores the record without telling anyone (nothing must react, e.g. the first local choice). */
export function writeServerConfig(config: ServerConfig): void {
  writeStorage(SERVER_CONFIG_KEY, JSON.stringify(config));
}

/** Stores the record and announces it: the session ends and the user passes the entry route again. */
export function switchServerConfig(config: ServerConfig): void {
  writeServerConfig(config);
  dispatchAppEvent(SERVER_CHANGED_EVENT, config);
}

/** Neither the desktop shell nor a mobile shell hosts the page. */
export function isPlainBrowser(): boolean {
  if (isDesktopShell()) return false;
  return !(typeof window !== 'undefined' && window.__TAVRIN_MOBILE_MODE__);
}

/** The stored mode; a plain browser without a record works against the server that served it. */
export function currentServerMode(): ServerMode | null {
  const config = readServerConfig();
  if (config) return config.mode;
  return isPlainBrowser() ? 'local' : null;
}

export function isAppleDevice(): boolean {
  if (typeof navigator === 'undefined') return false;
  return /Mac|iPhone|iPad|iPod/.test(navigator.userAgent);
}

export interface EntryState {
  mode: ServerMode | null;
  hasDataSession: boolean;
}

export type EntryRoute = '/' | '/start' | '/start/local-account' | '/login';

export function decideEntryRoute({ mode, hasDataSession }: EntryState): EntryRoute {
  if (hasDataSession) return '/';
  if (mode === null) return '/start';
  if (mode === 'local') return '/start/local-account';
  return '/login';
}

/** The first page for the current state of this browser. */
export function resolveEntryRoute(): EntryRoute {
  return decideEntryRoute({ mode: currentServerMode(), hasDataSession: Boolean(getAccessToken()) });
}
