// Whether the server's capacity notice shows: self-hosted servers only, with a text, and not
// within a day of the user dismissing it.

export const CAPACITY_DISMISSED_KEY = 'tavrin.capacity.dismissed';
export const CAPACITY_DISMISS_MS = 24 * 60 * 60 * 1000;

export interface CapacityNoticeData {
  notice: string;
  severity: 'warning' | 'info';
}

/** The notice the server information carries, if any. */
export function capacityNoticeOf(info: { capacity?: unknown } | null | undefined): CapacityNoticeData | null {
  const capacity = info?.capacity;
  if (capacity === null || typeof capacity !== 'object') return null;
  const { notice, severity } = capacity as { notice?: unknown; severity?: unknown };
  if (typeof notice !== 'string' || notice.trim() === '') return null;
  return { notice, severity: severity === 'warning' ? 'warning' : 'info' };
}

/** The stored dismissal time, or null when none (or unreadable). */
export function parseDismissedAt(stored: string | null | undefined): number | null {
  if (stored === null || stored === undefined || stored === '') return null;
  const at = Number(stored);
  return Number.isFinite(at) ? at : null;
}

export function capacityNoticeVisible(
  info: { deployment_mode?: unknown; capacity?: unknown } | null | undefined,
  dismissedAt: number | null,
  now: number,
): boolean {
  const mode = typeof info?.deployment_mode === 'string' && info.deployment_mode !== '' ? info.deployment_mode : 'self-hosted';
  if (mode !== 'self-hosted' || capacityNoticeOf(info) === null) return false;
  return dismissedAt === null || now - dismissedAt >= CAPACITY_DISMISS_MS;
}
