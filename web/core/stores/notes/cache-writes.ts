// Server lists on their way into the offline cache after they were shown. Nobody waits for these
// writes: they run one at a time in the order the lists arrived, and a failure is logged.

import type { OfflineDb } from '../../offline/db';
import { mergeServerNote } from '../../offline/records';
import type { CachedNote, NoteRecord } from './types';

/** Notes per cache transaction, so that reads and edits of the cache get in between. */
export const LIST_CACHE_SLICE = 500;

interface PendingList {
  items: readonly NoteRecord[];
  requestedAt: number;
}

export class ListCacheWrites {
  private tail: Promise<void> = Promise.resolve();
  /** Per view key the list still being written; a newer list of a view replaces the older. */
  private readonly pending = new Map<string, PendingList>();

  constructor(private readonly db: Pick<OfflineDb, 'mergeServerNotesIntoCache' | 'noteChangedSince'>) {}

  /**
   * Queues the list of view `key`; `requestedAt` is the database's mark taken before the request,
   * so notes changed here since then keep their newer data.
   */
  write(key: string, items: readonly NoteRecord[], requestedAt: number): Promise<void> {
    const entry: PendingList = { items, requestedAt };
    this.pending.delete(key);
    this.pending.set(key, entry);
    // A newer list of the same view writes everything this one would, and more recently.
    const current = (): boolean => this.pending.get(key) === entry;
    const next = this.tail
      .then(async () => {
        // In key order, each slice's cached records come back in one read.
        const ordered = [...items].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
        for (let at = 0; at < ordered.length && current(); at += LIST_CACHE_SLICE) {
          await this.db.mergeServerNotesIntoCache(ordered.slice(at, at + LIST_CACHE_SLICE), requestedAt);
        }
      })
      .catch((error: unknown) => console.warn('[fetchNotes] writing the list to the offline cache failed', error))
      .finally(() => {
        if (current()) this.pending.delete(key);
      });
    this.tail = next;
    return next;
  }

  /** Resolves once every list queued so far is written. */
  idle(): Promise<void> {
    return this.tail;
  }

  /**
   * The lists not yet written, as a function that lays them over a read of the cache started
   * after this call: notes the cache lacks are added as the cache will hold them (unless changed
   * here since their list was requested), so a view read meanwhile does not come out partial.
   */
  unwritten(): (cached: readonly CachedNote[]) => readonly CachedNote[] {
    const lists = [...this.pending.values()].reverse();
    return (cached) => {
      if (lists.length === 0) return cached;
      const known = new Set(cached.map((note) => note.id));
      const added: CachedNote[] = [];
      for (const { items, requestedAt } of lists) {
        for (const item of items) {
          if (known.has(item.id) || this.db.noteChangedSince(item.id, requestedAt)) continue;
          const record = mergeServerNote(null, item);
          if (!record) continue;
          known.add(item.id);
          added.push(record);
        }
      }
      return added.length === 0 ? cached : [...cached, ...added];
    };
  }
}
