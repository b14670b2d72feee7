// When the co-editing socket is tried again, and when never again.

/**
 * Close codes after which the server will keep refusing this note (no access, no such note,
 * policy violation): the page stops connecting to it until it reloads.
 */
export const PERMANENT_CLOSE_CODES: readonly number[] = [4403, 4404, 1008];

export type CloseAction = 'stop' | 'reconnect';

/** What a socket close means; `null` is a close the provider made itself (idle watchdog). */
export function closeAction(code: number | null | undefined): CloseAction {
  return code != null && PERMANENT_CLOSE_CODES.includes(code) ? 'stop' : 'reconnect';
}

export const RECONNECT_BASE_MS = 1000;
export const RECONNECT_MAX_MS = 30_000;

/**
 * Delay before the next connection attempt after `failures` consecutive failed ticket
 * requests: 1, 2, 4, 8 … s, at most 30 s.
 */
export function reconnectDelay(failures: number): number {
  const n = Math.max(0, Math.floor(failures));
  // 2^15 s is far past the cap; avoids computing huge powers for long outages.
  return n >= 15 ? RECONNECT_MAX_MS : Math.min(RECONNECT_BASE_MS * 2 ** n, RECONNECT_MAX_MS);
}
