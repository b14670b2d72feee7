// Rescue copies: the words of an open note written synchronously into local storage when its
// window is about to go away, so that they survive even when the asynchronous database write of
// the same moment never finishes. The next start decides for each copy whether it is obsolete or
// must go back into the offline cache and queue.

export const RESCUE_KEY_PREFIX = 'tavrin.rescue.';
/** Longer contents are not copied (local storage is small); the queue route remains. */
export const RESCUE_MAX_CHARS = 2_000_000;
/** Older copies are dropped: 7 days. */
export const RESCUE_MAX_AGE_MS = 604_800_000;

export interface RescueCopy {
  content: string;
  /** When the copy was taken (milliseconds). */
  savedAt: number;
  /** The server revision the words were edited from, when known. */
  baseRev?: number;
}

/** The part of local storage rescue copies use. */
export type RescueStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem' | 'key' | 'length'>;

const isFiniteNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

export function rescueKey(noteId: string): string {
  return RESCUE_KEY_PREFIX + noteId;
}

function defaultStorage(): RescueStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** The copy a stored value holds, or null when it is not one (invalid JSON included). */
export function parseRescueCopy(text: string | null | undefined): RescueCopy | null {
  if (typeof text !== 'string') return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const { content, savedAt, baseRev } = value as Record<string, unknown>;
  if (typeof content !== 'string' || !isFiniteNumber(savedAt)) return null;
  if (baseRev !== undefined && !isFiniteNumber(baseRev)) return null;
  return baseRev === undefined ? { content, savedAt } : { content, savedAt, baseRev };
}

/** Stores the copy; false when the content is too long or storage refuses (full, unavailable). */
export function writeRescueCopy(noteId: string, copy: RescueCopy, storage: RescueStorage | null = defaultStorage()): boolean {
  if (copy.content.length > RESCUE_MAX_CHARS) return false;
  try {
    if (!storage) throw new Error('no local storage');
    const value: RescueCopy = { content: copy.content, savedAt: copy.savedAt };
    if (isFiniteNumber(copy.baseRev)) value.baseRev = copy.baseRev;
    storage.setItem(rescueKey(noteId), JSON.stringify(value));
    return true;
  } catch (error) {
    console.warn('[rescue] 救援键写入失败', noteId, error);
    return false;
  }
}

/** Removes the note's copy unless the stored one is newer than `savedAt` (a later window wrote it). */
export function clearRescueCopy(noteId: string, savedAt: number, storage: RescueStorage | null = defaultStorage()): void {
  try {
    if (!storage) return;
    const stored = parseRescueCopy(storage.getItem(rescueKey(noteId)));
    if (stored && stored.savedAt > savedAt) return;
    storage.removeItem(rescueKey(noteId));
  } catch {
    // Nothing to do: the next start's sweep judges the copy.
  }
}

/** What this device holds for the note besides the copy. */
export interface RescueBase {
  content: string;
  updated_at: number;
}

export type RescueDropReason = 'malformed' | 'expired' | 'no-base' | 'same-content' | 'stale';

export type RescueDecision = { action: 'drop'; reason: RescueDropReason } | { action: 'restore'; content: string; baseRev: number | undefined };

/** Whether a copy is obsolete or must be restored, in this order of checks. */
export function decideRescue(copy: RescueCopy | null, local: RescueBase | null, now: number): RescueDecision {
  if (!copy) return { action: 'drop', reason: 'malformed' };
  if (now - copy.savedAt > RESCUE_MAX_AGE_MS) return { action: 'drop', reason: 'expired' };
  if (!local) return { action: 'drop', reason: 'no-base' };
  if (copy.content === local.content) return { action: 'drop', reason: 'same-content' };
  if (copy.savedAt <= local.updated_at) return { action: 'drop', reason: 'stale' };
  return { action: 'restore', content: copy.content, baseRev: copy.baseRev };
}

/** Keys of every rescue copy in the storage. */
export function rescueKeys(storage: RescueStorage): string[] {
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i += 1) {
    const key = storage.key(i);
    if (key !== null && key.startsWith(RESCUE_KEY_PREFIX)) keys.push(key);
  }
  return keys;
}
