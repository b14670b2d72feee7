// Per-test helpers: point the client at the stand-in server the way the desktop shell does,
// and record what the client sends.
import type { InternalAxiosRequestConfig } from 'axios';
import { inject } from 'vitest';
import type {} from '../core/api/base-url';
import { api } from '../core/api/http';
import { clearTokens } from '../core/api/tokens';
import { TEST_PAGE_ORIGIN } from './stand-in-server';

export const serverOrigin = (): string => inject('serverOrigin');

/** Fresh page state aimed at the test server through the desktop's injected origin. */
export function resetPage(): void {
  // The server trusts exactly this page origin; a different one would fail every call.
  if (window.location.origin !== TEST_PAGE_ORIGIN) throw new Error(`test page origin is ${window.location.origin}, expected ${TEST_PAGE_ORIGIN}`);
  localStorage.clear();
  sessionStorage.clear();
  clearTokens();
  window.location.hash = '';
  window.__TAVRIN_API_BASE__ = serverOrigin();
}

export interface SentRequest {
  method: string;
  url: string;
  body: unknown;
}

/** Records every request `api` sends until the returned stop function runs. */
export function recordRequests(): { sent: SentRequest[]; stop: () => void } {
  const sent: SentRequest[] = [];
  const id = api.interceptors.request.use((config: InternalAxiosRequestConfig) => {
    sent.push({ method: (config.method ?? 'get').toUpperCase(), url: config.url ?? '', body: config.data });
    return config;
  });
  return { sent, stop: () => api.interceptors.request.eject(id) };
}

let counter = 0;
/** A username unique within the run (the server keeps one database for all tests). */
export function uniqueName(prefix = 'user'): string {
  counter += 1;
  return `${prefix}_${process.pid}_${Date.now().toString(36)}_${counter}`;
}
