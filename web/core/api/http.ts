import axios, { type AxiosError, type AxiosInstance, type AxiosResponse, type InternalAxiosRequestConfig } from 'axios';
import { AUTH_CLEARED_EVENT, SERVER_CHANGED_EVENT, dispatchAppEvent } from '../platform/events';
import { getBaseUrl, getDirectBaseUrl, getLanRoute, onLanRouteSet } from './base-url';
import { NO_REFRESH_TOKEN, UnexpectedAnswerError, isDefinitiveAuthFailure } from './errors';
import { clearTokens, getAccessToken, getRefreshToken, setTokens } from './tokens';

declare module 'axios' {
  interface AxiosRequestConfig {
    /** Set once the request has been renewed after a 401 (or must never be). */
    renewed?: boolean;
  }
}

export const DEFAULT_TIMEOUT_MS = 300_000;

/** The shared client of every server call. */
export const api: AxiosInstance = axios.create({
  baseURL: getBaseUrl(),
  timeout: DEFAULT_TIMEOUT_MS,
});

const ABSOLUTE_URL = /^https?:\/\//;
const BODY_METHODS = new Set(['post', 'put', 'patch']);
// Sign-in, registration and refresh answer 401 for wrong credentials, not for a stale token.
const NEVER_RENEWED = ['/auth/login', '/auth/register', '/auth/refresh'];

/** Public share and embed pages are anonymous: a 401 there is never a stale session. */
export function isAnonPublicHashRoute(hash: string): boolean {
  return hash.startsWith('#/p/') || hash.startsWith('#/embed/');
}

function currentHash(): string {
  return typeof window === 'undefined' ? '' : window.location.hash;
}

api.interceptors.request.use((config: InternalAxiosRequestConfig) => {
  if (!ABSOLUTE_URL.test(config.url ?? '')) config.baseURL = getBaseUrl();
  const token = getAccessToken();
  if (token) config.headers.set('Authorization', `Bearer ${token}`);
  if (config.data === undefined && BODY_METHODS.has((config.method ?? 'get').toLowerCase())) {
    config.data = {};
  }
  return config;
});

let refreshFlight: Promise<string> | null = null;

/** Renews the access token; concurrent callers share one request. */
export function refreshAccessToken(): Promise<string> {
  if (refreshFlight) return refreshFlight;
  const flight = (async () => {
    const refreshToken = getRefreshToken();
    if (!refreshToken) throw new Error(NO_REFRESH_TOKEN);
    const response = await api.post<unknown>('/auth/refresh', { refresh_token: refreshToken }, { renewed: true });
    const body = response.data as { access_token?: unknown; refresh_token?: unknown } | null;
    const access = body?.access_token;
    const refresh = body?.refresh_token;
    if (typeof access !== 'string' || access === '' || typeof refresh !== 'string' || refresh === '') {
      throw new UnexpectedAnswerError('refresh: no tokens in the answer', response.status);
    }
    setTokens(access, refresh);
    return access;
  })();
  refreshFlight = flight;
  const clear = (): void => {
    if (refreshFlight === flight) refreshFlight = null;
  };
  flight.then(clear, clear);
  return flight;
}

/** Resolves the route that signed-out pages go to ("/login", "/start", …); set by the app. */
export type EntryRouteResolver = () => string | Promise<string>;
let entryRouteResolver: EntryRouteResolver | null = null;

export function setEntryRouteResolver(resolver: EntryRouteResolver | null): void {
  entryRouteResolver = resolver;
}

async function goToEntryRoute(): Promise<void> {
  let route: string;
  try {
    if (!entryRouteResolver) throw new Error('no entry route resolver');
    route = await entryRouteResolver();
  } catch {
    window.location.hash = '#/login';
    return;
  }
  if (!window.location.hash.startsWith('#' + route)) window.location.hash = route;
}

// One sign-out per failed refresh, however many requests waited for it.
const handledFailures = new WeakSet<Promise<string>>();

function signOutAfter(flight: Promise<string>): void {
  if (handledFailures.has(flight)) return;
  handledFailures.add(flight);
  clearTokens();
  dispatchAppEvent(AUTH_CLEARED_EVENT);
  void goToEntryRoute();
}

function shouldRenew(config: InternalAxiosRequestConfig | undefined): config is InternalAxiosRequestConfig {
  if (!config || config.renewed) return false;
  const url = config.url ?? '';
  if (NEVER_RENEWED.some((part) => url.includes(part))) return false;
  return !isAnonPublicHashRoute(currentHash());
}

api.interceptors.response.use(undefined, async (error: AxiosError): Promise<AxiosResponse> => {
  const config = error.config;
  if (error.response?.status !== 401 || !shouldRenew(config)) throw error;
  config.renewed = true;
  const flight = refreshAccessToken();
  try {
    await flight;
  } catch (refreshError) {
    if (isDefinitiveAuthFailure(refreshError)) signOutAfter(flight);
    throw error;
  }
  return api.request(config);
});

/** Forgets the session and the LAN route when the user moves to another server. */
function onServerChanged(): void {
  getLanRoute()?.reset();
  api.defaults.baseURL = getBaseUrl();
  clearTokens();
  dispatchAppEvent(AUTH_CLEARED_EVENT);
}

function requestLanCheck(): void {
  getLanRoute()?.requestCheck(getDirectBaseUrl());
}

interface NetworkInformationLike extends EventTarget {
  readonly type?: string;
}

/**
 * Wires the client to the page: server changes, and LAN route checks when the network or the
 * page's visibility changes. Returns the function that removes it again.
 */
export function installApiLifecycle(): () => void {
  if (typeof window === 'undefined') return () => undefined;
  const onVisible = (): void => {
    if (document.visibilityState === 'visible') requestLanCheck();
  };
  const onServer = (): void => {
    onServerChanged();
    requestLanCheck();
  };
  window.addEventListener(SERVER_CHANGED_EVENT, onServer);
  window.addEventListener('online', requestLanCheck);
  document.addEventListener('visibilitychange', onVisible);
  const connection = (navigator as { connection?: NetworkInformationLike }).connection;
  connection?.addEventListener('change', requestLanCheck);
  // The route module usually registers after this layer: check once it does.
  const stopLanWatch = onLanRouteSet((route) => {
    if (route) requestLanCheck();
  });
  requestLanCheck();
  return () => {
    window.removeEventListener(SERVER_CHANGED_EVENT, onServer);
    window.removeEventListener('online', requestLanCheck);
    document.removeEventListener('visibilitychange', onVisible);
    connection?.removeEventListener('change', requestLanCheck);
    stopLanWatch();
  };
}

export const uninstallApiLifecycle = installApiLifecycle();
