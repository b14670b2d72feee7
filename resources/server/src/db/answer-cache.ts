import type { Database, Statement } from 'better-sqlite3';

const MAX_ENTRIES = 32;
const MAX_BYTES = 64 * 1024 * 1024;

/**
 * Answers computed from the database, kept until anything in it changes. "Anything" is measured
 * by SQLite itself: the number of rows this connection has inserted, updated or deleted (triggers
 * and foreign-key actions included) and the data version, which moves when another connection
 * commits. So a kept answer is exactly what computing it again would give, whatever wrote the change.
 */
export class AnswerCache {
  private readonly changes: Statement;
  private readonly dataVersion: Statement;
  private readonly entries = new Map<string, Buffer>();
  private bytes = 0;
  private mark = '';

  constructor(db: Database) {
    this.changes = db.prepare('SELECT total_changes()').pluck();
    this.dataVersion = db.prepare('PRAGMA data_version').pluck();
  }

  /** The answer kept for key while the database is unchanged, else compute()'s, kept for next time. */
  get(key: string, compute: () => Buffer): Buffer {
    const mark = `${this.changes.get() as number}:${this.dataVersion.get() as number}`;
    if (mark !== this.mark) {
      this.entries.clear();
      this.bytes = 0;
      this.mark = mark;
    }
    const kept = this.entries.get(key);
    if (kept !== undefined) return kept;
    const answer = compute();
    if (answer.length <= MAX_BYTES) {
      while (this.entries.size >= MAX_ENTRIES || (this.entries.size > 0 && this.bytes + answer.length > MAX_BYTES)) {
        const [oldest, buffer] = this.entries.entries().next().value as [string, Buffer];
        this.entries.delete(oldest);
        this.bytes -= buffer.length;
      }
      this.entries.set(key, answer);
      this.bytes += answer.length;
    }
    return answer;
  }
}
