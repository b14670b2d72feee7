import type { Database, Statement } from 'better-sqlite3';
import { newId } from './ids';

export interface ShelfRecord {
  id: string;
  name: string;
  sort_order: number;
  /** Visible notes (not trashed, not to-do lists) in the shelf's notebooks, all depths. */
  note_count: number;
  created_at: number;
  updated_at: number;
}

export type ShelfDeleteResult = 'deleted' | 'missing' | 'SHELF_NOT_EMPTY' | 'SHELF_HAS_HIDDEN_NOTES';

const SELECT = `
  SELECT s.id, s.name, s.sort_order, s.created_at, s.updated_at,
    (SELECT COUNT(*) FROM notebooks b JOIN notes n ON n.notebook_id = b.id AND n.owner_id = b.user_id
     WHERE b.shelf_id = s.id AND n.is_deleted = 0 AND n.type <> 'todo') AS note_count
  FROM shelves s`;

export class Shelves {
  private readonly listStmt: Statement;
  private readonly getStmt: Statement;

  constructor(private readonly db: Database) {
    this.listStmt = db.prepare(`${SELECT} WHERE s.user_id = ? ORDER BY s.sort_order, s.created_at, s.id`);
    this.getStmt = db.prepare(`${SELECT} WHERE s.user_id = ? AND s.id = ?`);
  }

  list(userId: number): ShelfRecord[] {
    return this.listStmt.all(userId) as ShelfRecord[];
  }

  get(userId: number, id: string): ShelfRecord | null {
    return (this.getStmt.get(userId, id) as ShelfRecord | undefined) ?? null;
  }

  create(userId: number, fields: { name: string; sort_order?: number }, now: number): ShelfRecord {
    const id = newId();
    this.db
      .prepare('INSERT INTO shelves (id, user_id, name, sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)')
      .run(id, userId, fields.name, fields.sort_order ?? 0, now, now);
    return this.get(userId, id)!;
  }

  update(userId: number, id: string, fields: { name?: string; sort_order?: number }, now: number): ShelfRecord | null {
    const info = this.db
      .prepare(
        `UPDATE shelves SET name = COALESCE(@name, name), sort_order = COALESCE(@sort_order, sort_order), updated_at = @now
         WHERE id = @id AND user_id = @userId`,
      )
      .run({ id, userId, now, name: fields.name ?? null, sort_order: fields.sort_order ?? null });
    return info.changes === 0 ? null : this.get(userId, id);
  }

  /** Refused while notebooks remain, or trashed notes whose notebook was deleted still belong to it. */
  delete(userId: number, id: string): ShelfDeleteResult {
    return this.db.transaction((): ShelfDeleteResult => {
      if (!this.db.prepare('SELECT 1 FROM shelves WHERE id = ? AND user_id = ?').get(id, userId)) return 'missing';
      if (this.db.prepare('SELECT 1 FROM notebooks WHERE shelf_id = ? AND user_id = ? LIMIT 1').get(id, userId)) {
        return 'SHELF_NOT_EMPTY';
      }
      if (this.db.prepare('SELECT 1 FROM notes WHERE orphan_shelf_id = ? AND owner_id = ? LIMIT 1').get(id, userId)) {
        return 'SHELF_HAS_HIDDEN_NOTES';
      }
      this.db.prepare('DELETE FROM shelves WHERE id = ? AND user_id = ?').run(id, userId);
      return 'deleted';
    })();
  }
}
