// The editor's save state as a dot colour for the mobile editor header.

export const SAVE_STATUS_EVENT = 'tavrin:save-status';
/** A "saved" dot disappears after this long. */
export const SAVED_DOT_MS = 2000;

export type SaveDot = 'saving' | 'saved' | 'error' | null;

export const SAVE_DOT_COLOURS: Record<Exclude<SaveDot, null>, string> = {
  saving: '#F59E0B',
  saved: '#16A34A',
  error: '#DC2626',
};

/** The dot for an event detail `{state}`; other states (idle, dirty, conflict) show none. */
export function saveDotOf(detail: unknown): SaveDot {
  const state = detail !== null && typeof detail === 'object' ? (detail as { state?: unknown }).state : undefined;
  return state === 'saving' || state === 'saved' || state === 'error' ? state : null;
}
