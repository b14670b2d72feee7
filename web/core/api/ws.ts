import { API_PREFIX, getBaseUrl } from './base-url';
import { api } from './http';

export type WsTicketScope = 'sync' | 'notify';

/** A one-connection ticket for a socket; fetch a fresh one before every connect. */
export async function fetchWsTicket(scope: WsTicketScope): Promise<string> {
  const response = await api.post<unknown>('/ws-ticket', { scope });
  const ticket = (response.data as { ticket?: unknown } | null)?.ticket;
  if (typeof ticket !== 'string' || ticket === '') throw new Error('ws-ticket: empty response');
  return ticket;
}

/** Socket origin ("ws://host:port", "wss://host") for an API base and the page's location. */
export function socketOriginFor(base: string, page: { protocol: string; host: string }): string {
  if (base === API_PREFIX) {
    return `${page.protocol === 'https:' ? 'wss' : 'ws'}://${page.host}`;
  }
  const origin = base.endsWith(API_PREFIX) ? base.slice(0, -API_PREFIX.length) : base;
  return origin.replace(/^http/, 'ws');
}

function socketOrigin(): string {
  return socketOriginFor(getBaseUrl(), window.location);
}

/** Base of the co-editing sockets; the note id follows after "/". */
export function getSyncWsBase(): string {
  return `${socketOrigin()}/sync`;
}

export function getNotificationsWsUrl(ticket: string): string {
  return `${socketOrigin()}/notifications/ws?ticket=${encodeURIComponent(ticket)}`;
}
