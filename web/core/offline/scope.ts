// Whose offline data a page works with. The cache and the queues belong to one user of one
// server: each such pair has its own database, so another user (or the same id on another
// server) never sees them, and a replay never sends them with another account's token. Nothing
// is deleted on a change: the data waits until its owner signs in there again.

import { OFFLINE_DB_NAME } from './db';

/** The desktop's own server, whichever local port it started on. */
export const LOCAL_SERVER_KEY = 'local';

/**
 * The server a page talks to, as a stable key: the desktop's local server is one server
 * whatever its port; any other is its API base, made absolute against the page's address.
 */
export function serverKeyOf(directBase: string, localBase: string | null, pageHref: string | null): string {
  if (localBase !== null && directBase === localBase) return LOCAL_SERVER_KEY;
  try {
    const url = pageHref ? new URL(directBase, pageHref) : new URL(directBase);
    const path = url.pathname.replace(/\/+$/, '');
    return `${url.protocol}//${url.host}${path}`.toLowerCase();
  } catch {
    return directBase.toLowerCase();
  }
}

/** The database `base` of a user of a server ("<base>:<server>:<user>"); null while nobody is signed in. */
export function scopedDbName(base: string, serverKey: string, userId: string | null): string | null {
  if (userId === null || userId === '') return null;
  return `${base}:${encodeURIComponent(serverKey)}:${encodeURIComponent(userId)}`;
}

/** The offline database of a user of a server; null while nobody is signed in. */
export function offlineDbNameFor(serverKey: string, userId: string | null): string | null {
  return scopedDbName(OFFLINE_DB_NAME, serverKey, userId);
}
