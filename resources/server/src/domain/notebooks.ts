import type { Database, Statement } from 'better-sqlite3';
import { newId } from './ids';

export interface NotebookRecord {
  id: string;
  shelf_id: string;
  parent_id: string | null;
  name: string;
  icon: string | null;
  color: string | null;
  is_smart: number;
  smart_rules: string | null;
  is_encrypted: number;
  sort_order: number;
  created_at: number;
  updated_at: number;
  /** Visible notes (not trashed, not to-do lists) directly in this notebook. */
  note_count: number;
}

export interface NotebookFields {
  name?: string;
  icon?: string | null;
  color?: string | null;
  sort_order?: number;
}

/** Why a create or move was refused; the route turns it into an answer. */
export type NotebookRefusal =
  | { refused: 'SHELF_NOT_FOUND' | 'PARENT_NOT_FOUND' | 'SHELF_MISMATCH' | 'NOTEBOOK_CYCLE' }
  | { refused: 'NOTEBOOK_TOO_DEEP'; maxDepth: number };

export type NotebookDeleteResult = 'deleted' | 'missing' | 'NOTEBOOK_NOT_EMPTY';

const SELECT = `
  SELECT b.id, b.shelf_id, b.parent_id, b.name, b.icon, b.color, b.is_smart, b.smart_rules, b.is_encrypted,
    b.sort_order, b.created_at, b.updated_at,
    (SELECT COUNT(*) FROM notes n WHERE n.notebook_id = b.id AND n.owner_id = b.user_id
       AND n.is_deleted = 0 AND n.type <> 'todo') AS note_count
  FROM notebooks b`;

// The notebook and all its descendants.
const SUBTREE = `
  WITH RECURSIVE sub(id, level) AS (
    SELECT id, 1 FROM notebooks WHERE id = @id AND user_id = @userId
    UNION ALL
    SELECT b.id, sub.level + 1 FROM notebooks b JOIN sub ON b.parent_id = sub.id WHERE b.user_id = @userId
  )`;

export class Notebooks {
  private readonly listAll: Statement;
  private readonly listShelf: Statement;
  private readonly getStmt: Statement;
  private readonly depthStmt: Statement;
  private readonly subtreeStmt: Statement;

  constructor(private readonly db: Database) {
    const order = 'ORDER BY b.sort_order, b.created_at, b.id';
    this.listAll = db.prepare(`${SELECT} WHERE b.user_id = ? ${order}`);
    this.listShelf = db.prepare(`${SELECT} WHERE b.user_id = ? AND b.shelf_id = ? ${order}`);
    this.getStmt = db.prepare(`${SELECT} WHERE b.user_id = ? AND b.id = ?`);
    // Level of a notebook: 1 at the top of a shelf.
    this.depthStmt = db.prepare(`
      WITH RECURSIVE up(id, parent_id, level) AS (
        SELECT id, parent_id, 1 FROM notebooks WHERE id = @id AND user_id = @userId
        UNION ALL
        SELECT b.id, b.parent_id, up.level + 1 FROM notebooks b JOIN up ON b.id = up.parent_id WHERE up.level < 100
      ) SELECT MAX(level) AS depth FROM up`);
    this.subtreeStmt = db.prepare(`${SUBTREE} SELECT id, level FROM sub`);
  }

  list(userId: number, shelfId?: string): NotebookRecord[] {
    return (shelfId === undefined ? this.listAll.all(userId) : this.listShelf.all(userId, shelfId)) as NotebookRecord[];
  }

  get(userId: number, id: string): NotebookRecord | null {
    return (this.getStmt.get(userId, id) as NotebookRecord | undefined) ?? null;
  }

  exists(userId: number, id: string): boolean {
    return this.db.prepare('SELECT 1 FROM notebooks WHERE id = ? AND user_id = ?').get(id, userId) !== undefined;
  }

  private depth(userId: number, id: string): number {
    return (this.depthStmt.get({ id, userId }) as { depth: number | null }).depth ?? 0;
  }

  private subtree(userId: number, id: string): { id: string; level: number }[] {
    return this.subtreeStmt.all({ id, userId }) as { id: string; level: number }[];
  }

  private shelfExists(userId: number, shelfId: string): boolean {
    return this.db.prepare('SELECT 1 FROM shelves WHERE id = ? AND user_id = ?').get(shelfId, userId) !== undefined;
  }

  /** Where a notebook goes: the parent decides the shelf; without a parent the shelf must be named. */
  private placement(
    userId: number,
    shelfId: string | undefined,
    parentId: string | null,
  ): { shelfId: string; parentDepth: number } | NotebookRefusal {
    if (parentId !== null) {
      const parent = this.get(userId, parentId);
      if (!parent) return { refused: 'PARENT_NOT_FOUND' };
      if (shelfId !== undefined && shelfId !== parent.shelf_id) return { refused: 'SHELF_MISMATCH' };
      return { shelfId: parent.shelf_id, parentDepth: this.depth(userId, parentId) };
    }
    if (shelfId === undefined || !this.shelfExists(userId, shelfId)) return { refused: 'SHELF_NOT_FOUND' };
    return { shelfId, parentDepth: 0 };
  }

  create(
    userId: number,
    input: NotebookFields & { name: string; shelf_id?: string; parent_id: string | null },
    maxDepth: number,
    now: number,
  ): NotebookRecord | NotebookRefusal {
    return this.db.transaction((): NotebookRecord | NotebookRefusal => {
      const place = this.placement(userId, input.shelf_id, input.parent_id);
      if ('refused' in place) return place;
      if (place.parentDepth + 1 > maxDepth) return { refused: 'NOTEBOOK_TOO_DEEP', maxDepth };
      const id = newId();
      this.db
        .prepare(
          `INSERT INTO notebooks (id, user_id, shelf_id, parent_id, name, icon, color, sort_order, created_at, updated_at)
           VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
        )
        .run(id, userId, place.shelfId, input.parent_id, input.name, input.icon ?? null, input.color ?? null, input.sort_order ?? 0, now, now);
      return this.get(userId, id)!;
    })();
  }

  update(userId: number, id: string, fields: NotebookFields, now: number): NotebookRecord | null {
    return this.db.transaction(() => {
      const current = this.get(userId, id);
      if (!current) return null;
      this.db
        .prepare('UPDATE notebooks SET name = ?, icon = ?, color = ?, sort_order = ?, updated_at = ? WHERE id = ? AND user_id = ?')
        .run(
          fields.name ?? current.name,
          fields.icon !== undefined ? fields.icon : current.icon,
          fields.color !== undefined ? fields.color : current.color,
          fields.sort_order ?? current.sort_order,
          now,
          id,
          userId,
        );
      return this.get(userId, id);
    })();
  }

  /**
   * Moves a notebook with its descendants. An absent parent_id keeps the parent unless the shelf
   * changes (the notebook then goes to the top of the new shelf); null moves it to the top level.
   */
  move(
    userId: number,
    id: string,
    target: { shelf_id?: string; parent_id?: string | null },
    maxDepth: number,
    now: number,
  ): NotebookRecord | NotebookRefusal | null {
    return this.db.transaction((): NotebookRecord | NotebookRefusal | null => {
      const current = this.get(userId, id);
      if (!current) return null;
      let parentId = target.parent_id !== undefined ? target.parent_id : current.parent_id;
      if (target.parent_id === undefined && target.shelf_id !== undefined && target.shelf_id !== current.shelf_id) parentId = null;
      const subtree = this.subtree(userId, id);
      if (parentId !== null && subtree.some((entry) => entry.id === parentId)) return { refused: 'NOTEBOOK_CYCLE' };
      const place = this.placement(userId, parentId === null ? (target.shelf_id ?? current.shelf_id) : target.shelf_id, parentId);
      if ('refused' in place) return place;
      const height = Math.max(...subtree.map((entry) => entry.level));
      if (place.parentDepth + height > maxDepth) return { refused: 'NOTEBOOK_TOO_DEEP', maxDepth };
      this.db
        .prepare('UPDATE notebooks SET parent_id = ?, shelf_id = ?, updated_at = ? WHERE id = ? AND user_id = ?')
        .run(parentId, place.shelfId, now, id, userId);
      if (place.shelfId !== current.shelf_id) {
        this.db
          .prepare(`${SUBTREE} UPDATE notebooks SET shelf_id = @shelfId, updated_at = @now WHERE id IN (SELECT id FROM sub)`)
          .run({ id, userId, shelfId: place.shelfId, now });
      }
      return this.get(userId, id);
    })();
  }

  /**
   * Deletes the notebook and all its descendants; refused while any of them holds a note that is not
   * in the trash. Trashed notes stay in the trash, orphaned, remembering the shelf.
   */
  delete(userId: number, id: string): NotebookDeleteResult {
    return this.db.transaction((): NotebookDeleteResult => {
      const current = this.get(userId, id);
      if (!current) return 'missing';
      const params = { id, userId };
      const live = this.db
        .prepare(`${SUBTREE} SELECT 1 FROM notes WHERE owner_id = @userId AND is_deleted = 0 AND notebook_id IN (SELECT id FROM sub) LIMIT 1`)
        .get(params);
      if (live) return 'NOTEBOOK_NOT_EMPTY';
      this.db
        .prepare(`${SUBTREE} UPDATE notes SET orphan_shelf_id = @shelfId WHERE owner_id = @userId AND notebook_id IN (SELECT id FROM sub)`)
        .run({ ...params, shelfId: current.shelf_id });
      this.db.prepare(`${SUBTREE} DELETE FROM notebooks WHERE id IN (SELECT id FROM sub)`).run(params);
      return 'deleted';
    })();
  }
}
