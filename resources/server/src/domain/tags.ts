import type { Database, Statement } from 'better-sqlite3';
import { newId } from './ids';

export interface TagRecord {
  id: string;
  name: string;
  color: string | null;
  icon: string | null;
  /** Notes (not trashed) carrying the tag. */
  count: number;
  created_at: number;
  updated_at: number;
}

export interface TagFields {
  name?: string;
  color?: string | null;
  icon?: string | null;
}

const SELECT = `
  SELECT t.id, t.name, t.color, t.icon, t.created_at, t.updated_at,
    (SELECT COUNT(*) FROM note_tags nt JOIN notes n ON n.id = nt.note_id WHERE nt.tag_id = t.id AND n.is_deleted = 0) AS count
  FROM tags t`;

export class Tags {
  private readonly listStmt: Statement;
  private readonly getStmt: Statement;
  private readonly byName: Statement;

  constructor(private readonly db: Database) {
    this.listStmt = db.prepare(`${SELECT} WHERE t.user_id = ? ORDER BY t.created_at, t.id`);
    this.getStmt = db.prepare(`${SELECT} WHERE t.user_id = ? AND t.id = ?`);
    this.byName = db.prepare('SELECT id FROM tags WHERE user_id = ? AND name = ? COLLATE NOCASE');
  }

  list(userId: number): TagRecord[] {
    return this.listStmt.all(userId) as TagRecord[];
  }

  get(userId: number, id: string): TagRecord | null {
    return (this.getStmt.get(userId, id) as TagRecord | undefined) ?? null;
  }

  /** The ids among ids that are not this user's tags. */
  unknown(userId: number, ids: string[]): string[] {
    const check = this.db.prepare('SELECT 1 FROM tags WHERE id = ? AND user_id = ?');
    return ids.filter((id) => check.get(id, userId) === undefined);
  }

  /** Creates a tag; a name already used (ignoring case) answers that tag instead of a twin. */
  create(userId: number, fields: TagFields & { name: string }, now: number): { tag: TagRecord; created: boolean } {
    return this.db.transaction(() => {
      const existing = this.byName.get(userId, fields.name) as { id: string } | undefined;
      if (existing) return { tag: this.get(userId, existing.id)!, created: false };
      const id = newId();
      this.db
        .prepare('INSERT INTO tags (id, user_id, name, color, icon, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)')
        .run(id, userId, fields.name, fields.color ?? null, fields.icon ?? null, now, now);
      return { tag: this.get(userId, id)!, created: true };
    })();
  }

  update(userId: number, id: string, fields: TagFields, now: number): TagRecord | null | 'TAG_EXISTS' {
    return this.db.transaction(() => {
      const current = this.get(userId, id);
      if (!current) return null;
      if (fields.name !== undefined) {
        const other = this.byName.get(userId, fields.name) as { id: string } | undefined;
        if (other && other.id !== id) return 'TAG_EXISTS' as const;
      }
      this.db
        .prepare('UPDATE tags SET name = ?, color = ?, icon = ?, updated_at = ? WHERE id = ? AND user_id = ?')
        .run(
          fields.name ?? current.name,
          fields.color !== undefined ? fields.color : current.color,
          fields.icon !== undefined ? fields.icon : current.icon,
          now,
          id,
          userId,
        );
      return this.get(userId, id);
    })();
  }

  /** Deletes the tag and takes it off its notes (whose updated_at moves so cached copies refresh). */
  delete(userId: number, id: string, now: number): boolean {
    return this.db.transaction(() => {
      if (!this.db.prepare('SELECT 1 FROM tags WHERE id = ? AND user_id = ?').get(id, userId)) return false;
      this.db
        .prepare(
          `UPDATE notes SET updated_at = MAX(updated_at + 1, @now)
           WHERE owner_id = @userId AND id IN (SELECT note_id FROM note_tags WHERE tag_id = @id)`,
        )
        .run({ id, userId, now });
      this.db.prepare('DELETE FROM tags WHERE id = ? AND user_id = ?').run(id, userId);
      return true;
    })();
  }
}
