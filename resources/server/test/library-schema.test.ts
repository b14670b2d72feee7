import BetterSqlite3 from 'better-sqlite3';
import { describe, expect, it } from 'vitest';
import { migrate, migrations } from '../src/db/migrations';

describe('library schema migration', () => {
  it('gives accounts made before it, and accounts made after it, a shelf with one notebook', () => {
    const db = new BetterSqlite3(':memory:');
    try {
      db.pragma('foreign_keys = ON');
      const before = migrations.filter((m) => m.version < 2);
      migrate(db, before);
      const addUser = db.prepare(
        "INSERT INTO users (username, password_hash, role, language, created_at, updated_at) VALUES (?, 'x', 'user', ?, 1000, 1000)",
      );
      addUser.run('early_zh', 'zh-CN');
      addUser.run('early_en', 'en-US');
      expect(migrate(db)).toContain(2);
      addUser.run('late', 'en-US');

      const rows = db
        .prepare(
          `SELECT u.username, s.name AS shelf, b.name AS notebook, b.parent_id, b.shelf_id = s.id AS same_shelf
           FROM users u JOIN shelves s ON s.user_id = u.id JOIN notebooks b ON b.user_id = u.id ORDER BY u.id`,
        )
        .all();
      expect(rows).toEqual([
        { username: 'early_zh', shelf: '我的书架', notebook: '我的笔记本', parent_id: null, same_shelf: 1 },
        { username: 'early_en', shelf: 'My shelf', notebook: 'My notebook', parent_id: null, same_shelf: 1 },
        { username: 'late', shelf: 'My shelf', notebook: 'My notebook', parent_id: null, same_shelf: 1 },
      ]);
    } finally {
      db.close();
    }
  });
});
