import { readStorage, readStorageJson, writeStorage } from '../platform/storage';

export const SERVER_CONFIG_KEY = 'tavrin.server.config';
export const DESKTOP_API_BASE_KEY = 'tavrin.desktop.apiBase';
export const MOBILE_API_URL_KEY = 'tavrin.mobile.apiUrl';
export const LAN_PREFER_KEY = 'tavrin.lan.prefer';

export const API_PREFIX = '/api';
/** Where the local server listens when nothing else names it. */
export const LOCAL_SERVER_API = 'http://localhost:38080/api';

const DEFAULT_CLOUD_ORIGIN = 'https://cloud.tavrin.app';

/** Origin of the hosted service ("cloud" mode); a build setting. */
export function cloudOrigin(): string {
  const configured = import.meta.env.VITE_TAVRIN_CLOUD_ORIGIN;
  return (configured && configured.trim()) || DEFAULT_CLOUD_ORIGIN;
}

declare global {
  interface Window {
    /** Origin of the desktop's local server, injected by the shell. */
    __TAVRIN_API_BASE__?: string;
    /** Set by the mobile shells. */
    __TAVRIN_MOBILE_MODE__?: unknown;
  }
}

interface StoredServerConfig {
  mode?: unknown;
  baseUrl?: unknown;
}

function storedConfig(): StoredServerConfig {
  const value = readStorageJson(SERVER_CONFIG_KEY);
  return value !== null && typeof value === 'object' ? (value as StoredServerConfig) : {};
}

function injectedApiBase(): string | null {
  if (typeof window === 'undefined') return null;
  const base = window.__TAVRIN_API_BASE__;
  return typeof base === 'string' && base !== '' ? base : null;
}

function isMobileMode(): boolean {
  return typeof window !== 'undefined' && Boolean(window.__TAVRIN_MOBILE_MODE__);
}

/** A self-hosted origin as typed by the user → its API base. */
export function selfHostedApiBase(baseUrl: string): string {
  const trimmed = baseUrl.endsWith('/') ? baseUrl.slice(0, -1) : baseUrl;
  return trimmed.endsWith(API_PREFIX) ? trimmed : trimmed + API_PREFIX;
}

/** The configured base, ignoring any LAN route. */
export function getDirectBaseUrl(): string {
  const config = storedConfig();
  if (config.mode === 'self-hosted' && typeof config.baseUrl === 'string' && config.baseUrl !== '') {
    return selfHostedApiBase(config.baseUrl);
  }
  if (config.mode === 'cloud') return cloudOrigin() + API_PREFIX;
  const injected = injectedApiBase();
  if (injected !== null) {
    writeStorage(DESKTOP_API_BASE_KEY, injected);
    return injected + API_PREFIX;
  }
  const desktop = readStorage(DESKTOP_API_BASE_KEY);
  if (desktop) return desktop + API_PREFIX;
  if (config.mode === 'icloud') return LOCAL_SERVER_API;
  if (isMobileMode()) {
    const mobile = readStorage(MOBILE_API_URL_KEY);
    return mobile ? mobile + API_PREFIX : LOCAL_SERVER_API;
  }
  return API_PREFIX;
}

/** The desktop's local server, even when the page is connected elsewhere. */
export function getDesktopSidecarBase(): string | null {
  const injected = injectedApiBase();
  if (injected !== null) {
    writeStorage(DESKTOP_API_BASE_KEY, injected);
    return injected + API_PREFIX;
  }
  const desktop = readStorage(DESKTOP_API_BASE_KEY);
  return desktop ? desktop + API_PREFIX : null;
}

/** What the LAN route module offers this layer; registered by it once loaded. */
export interface LanRouteHooks {
  /** The active LAN API base ("http://<host>:<port>/api"), or null. */
  activeBase(): string | null;
  /** Drops the route and resets its back-off (the server changed). */
  reset(): void;
  /** Asks for a check that respects the back-off, with the tunnel base to compare against. */
  requestCheck(tunnelBase: string): void;
}

let lanRoute: LanRouteHooks | null = null;
const lanListeners = new Set<(route: LanRouteHooks | null) => void>();

export function setLanRoute(route: LanRouteHooks | null): void {
  lanRoute = route;
  for (const listener of lanListeners) listener(route);
}

export function getLanRoute(): LanRouteHooks | null {
  return lanRoute;
}

/** Called whenever a LAN route is registered or removed. */
export function onLanRouteSet(listener: (route: LanRouteHooks | null) => void): () => void {
  lanListeners.add(listener);
  return () => lanListeners.delete(listener);
}

/** The base for the next request: the LAN route when active and not turned off, else the direct base. */
export function getBaseUrl(): string {
  if (lanRoute && readStorage(LAN_PREFER_KEY) !== '0') {
    const lan = lanRoute.activeBase();
    if (lan) return lan;
  }
  return getDirectBaseUrl();
}
