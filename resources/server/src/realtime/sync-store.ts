import type { Database, Statement } from 'better-sqlite3';

const blob = (bytes: Uint8Array): Buffer => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);

/**
 * The stored co-editing state of notes: a log of Yjs updates per note, folded into one update from
 * time to time. Rows go with their note when it is deleted for good.
 */
export class SyncStore {
  private readonly loadStmt: Statement;
  private readonly appendStmt: Statement;
  private readonly dropStmt: Statement;
  private readonly hasStmt: Statement;
  private readonly accessStmt: Statement;

  constructor(
    private readonly db: Database,
    private readonly now: () => number,
  ) {
    this.loadStmt = db.prepare('SELECT data FROM note_sync_updates WHERE note_id = ? ORDER BY id').pluck();
    this.appendStmt = db.prepare('INSERT INTO note_sync_updates (note_id, data, created_at) VALUES (?, ?, ?)');
    this.dropStmt = db.prepare('DELETE FROM note_sync_updates WHERE note_id = ?');
    this.hasStmt = db.prepare('SELECT 1 FROM note_sync_updates WHERE note_id = ? LIMIT 1').pluck();
    this.accessStmt = db.prepare('SELECT 1 FROM notes WHERE id = ? AND owner_id = ? AND is_deleted = 0').pluck();
  }

  /** False once the database is closed (server shutting down): nothing more can be written. */
  get open(): boolean {
    return this.db.open;
  }

  /**
   * Whether the user may co-edit the note: their own note, not in the trash. Another user's note is
   * treated as unknown, as everywhere else.
   */
  canCoEdit(userId: number, noteId: string): boolean {
    return this.accessStmt.get(noteId, userId) !== undefined;
  }

  load(noteId: string): Uint8Array[] {
    return (this.loadStmt.all(noteId) as Buffer[]).map((row) => new Uint8Array(row.buffer, row.byteOffset, row.byteLength));
  }

  has(noteId: string): boolean {
    return this.hasStmt.get(noteId) !== undefined;
  }

  append(noteId: string, update: Uint8Array): void {
    this.appendStmt.run(noteId, blob(update), this.now());
  }

  /** Replaces the log with one update holding the whole state. */
  replace(noteId: string, state: Uint8Array): void {
    this.db.transaction(() => {
      this.dropStmt.run(noteId);
      this.appendStmt.run(noteId, blob(state), this.now());
    })();
  }

  drop(noteId: string): void {
    this.dropStmt.run(noteId);
  }
}
