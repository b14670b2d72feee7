// The queue older versions kept in local storage: a JSON array of {noteId, data}.

import { noteApi } from '../api/clients/notes';
import { readStorageJson, writeStorage } from '../platform/storage';

export const LEGACY_QUEUE_KEY = 'tavrin.offline_queue';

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

/** Sends every entry; those that fail (and unreadable ones, kept as they are) are written back. */
export async function replayLegacyOfflineQueue(): Promise<void> {
  const kept: unknown[] = [];
  for (const entry of entries()) {
    const e = entry as Partial<LegacyEntry> | null;
    if (!e || (typeof e.noteId !== 'string' && typeof e.noteId !== 'number') || e.data === null || typeof e.data !== 'object') {
      kept.push(entry);
      continue;
    }
    try {
      await noteApi.update(String(e.noteId), e.data as Record<string, unknown>);
    } catch {
      kept.push(entry);
    }
  }
  writeStorage(LEGACY_QUEUE_KEY, JSON.stringify(kept));
}
