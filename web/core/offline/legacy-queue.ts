// The queue older versions kept in local storage: a JSON array of {noteId, data}.

import { noteApi } from '../api/clients/notes';
import { getErrorStatus } from '../api/errors';
import { readStorageJson, writeStorage } from '../platform/storage';
import { isDefinitiveRejection } from './rejection';

export const LEGACY_QUEUE_KEY = 'tavrin.offline_queue';
/** Entries the server refused for good: never sent again, kept so their words stay on the device. */
export const LEGACY_REFUSED_KEY = 'tavrin.offline_queue.refused';

interface LegacyEntry {
  noteId: string | number;
  data: Record<string, unknown>;
}

function entries(): unknown[] {
  const value = readStorageJson(LEGACY_QUEUE_KEY);
  return Array.isArray(value) ? value : [];
}

export function hasLegacyQueue(): boolean {
  return entries().length > 0;
}

/**
 * Sends every entry; those that fail for now (and unreadable ones, kept as they are) are written
 * back. An entry the server refuses for good (a 4xx other than a time-out, too many requests or a
 * sign-in that ran out) would be refused on every run: it leaves the queue for the refused list.
 */
export async function replayLegacyOfflineQueue(): Promise<void> {
  const kept: unknown[] = [];
  const refused: unknown[] = [];
  for (const entry of entries()) {
    const e = entry as Partial<LegacyEntry> | null;
    if (!e || (typeof e.noteId !== 'string' && typeof e.noteId !== 'number') || e.data === null || typeof e.data !== 'object') {
      kept.push(entry);
      continue;
    }
    try {
      await noteApi.update(String(e.noteId), e.data as Record<string, unknown>);
    } catch (error) {
      if (isDefinitiveRejection(error) && getErrorStatus(error) !== 401) {
        console.warn('[offline] an old queued change was refused by the server and is no longer sent', e.noteId, getErrorStatus(error));
        refused.push(entry);
      } else {
        kept.push(entry);
      }
    }
  }
  if (refused.length > 0) {
    const earlier = readStorageJson(LEGACY_REFUSED_KEY);
    writeStorage(LEGACY_REFUSED_KEY, JSON.stringify([...(Array.isArray(earlier) ? earlier : []), ...refused]));
  }
  writeStorage(LEGACY_QUEUE_KEY, JSON.stringify(kept));
}
