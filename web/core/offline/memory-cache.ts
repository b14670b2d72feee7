import type { NoteRecord } from '../stores/notes/types';

export const MEMORY_CACHE_LIMIT = 40;

/** Recently opened notes; writing refreshes an entry, reading does not. */
export class NoteMemoryCache {
  private readonly entries = new Map<string, NoteRecord>();

  constructor(private readonly limit = MEMORY_CACHE_LIMIT) {}

  get(id: string): NoteRecord | undefined {
    return this.entries.get(id);
  }

  set(id: string, note: NoteRecord): void {
    this.entries.delete(id);
    if (this.entries.size >= this.limit) {
      const oldest = this.entries.keys().next();
      if (!oldest.done) this.entries.delete(oldest.value);
    }
    this.entries.set(id, note);
  }

  delete(id: string): void {
    this.entries.delete(id);
  }

  keys(): string[] {
    return [...this.entries.keys()];
  }

  clear(): void {
    this.entries.clear();
  }
}
