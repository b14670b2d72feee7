// Note lists are answered from the owner index alone: the rows, whose contents sit in front of
// most list fields (and often on overflow pages), are never read, whatever the filter or order.
import BetterSqlite3 from 'better-sqlite3';
import { describe, expect, it } from 'vitest';
import { openDatabase } from '../src/db/database';
import { migrate, migrations } from '../src/db/migrations';
import { Notes, listQuery, type ListFilter } from '../src/domain/notes';

const filters: [string, ListFilter][] = [
  ['every note', {}],
  ['a notebook', { notebook_id: 'nb' }],
  ['a shelf', { shelf_id: 'sh' }],
  ['starred', { starred: true }],
  ['a tag', { tag: 'tg' }],
  ['the trash', { trash: true }],
  ['one type', { type: 'mindmap' }],
  ['by title', { sort: 'title' }],
  ['by creation, one page', { sort: 'created', per_page: 20 }],
];

describe('note list queries', () => {
  it.each(filters)('%s: reads notes only through the covering owner index', (_, filter) => {
    const db = openDatabase(null);
    try {
      const query = listQuery(1, filter);
      for (const [sql, args] of [[query.sql, [...query.params, query.limit]], [query.countSql, query.params]] as const) {
        const plan = (db.prepare(`EXPLAIN QUERY PLAN ${sql}`).all(...args) as { detail: string }[]).map((row) => row.detail);
        const onNotes = plan.filter((detail) => /\bn\b/.test(detail) && /notes/.test(detail));
        expect(onNotes, plan.join('\n')).toEqual([expect.stringMatching(/^SEARCH n USING COVERING INDEX notes_owner_list \(owner_id=\? AND is_deleted=\?/)]);
      }
    } finally {
      db.close();
    }
  });
});

describe('a database made before the list index', () => {
  it('lists the notes it already holds, tags included, the same way afterwards', () => {
    const db = new BetterSqlite3(':memory:');
    try {
      db.pragma('foreign_keys = ON');
      migrate(db, migrations.filter((m) => m.version < 6));
      db.prepare("INSERT INTO users (username, password_hash, role, language, created_at, updated_at) VALUES ('old', 'x', 'user', 'en-US', 1, 1)").run();
      const notebookId = db.prepare('SELECT id FROM notebooks').pluck().get() as string;
      const notes = new Notes(db, () => 1000);
      const made = notes.create(1, notebookId, { title: 'kept', content: 'x'.repeat(20_000), type: 'note' }) as { id: string };
      db.prepare("INSERT INTO tags (id, user_id, name, created_at, updated_at) VALUES ('t1', 1, 'a', 1, 1)").run();
      db.prepare("INSERT INTO note_tags (note_id, tag_id) VALUES (?, 't1')").run(made.id);
      const before = db.prepare(`SELECT json_object('id', id, 'title', title, 'tags', json((SELECT json_group_array(tag_id) FROM note_tags WHERE note_id = notes.id))) FROM notes`).pluck().all();

      expect(migrate(db)).toContain(6);
      const listed = JSON.parse(new Notes(db, () => 2000).listJson(1, {}).itemsJson);
      expect(listed.map((n: { id: string; title: string; tags: string[] }) => JSON.stringify({ id: n.id, title: n.title, tags: n.tags }))).toEqual(before);
      expect(listed[0]).toMatchObject({ word_count: 20_000, preview: 'x'.repeat(80) });
    } finally {
      db.close();
    }
  });
});
