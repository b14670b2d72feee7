import type { Database } from 'better-sqlite3';

/**
 * Shelves, notebooks, notes, tags, note versions and open save conflicts.
 *
 * Notes keep no foreign key to their notebook: a trashed note outlives a deleted notebook
 * (it is then "orphaned" and remembers the shelf in orphan_shelf_id, which keeps that shelf from
 * being deleted until the trash is emptied).
 */
export function createLibrarySchema(db: Database): void {
  db.exec(`
    CREATE TABLE shelves (
      id TEXT PRIMARY KEY,
      user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
      name TEXT NOT NULL,
      sort_order INTEGER NOT NULL DEFAULT 0,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
    );
    CREATE INDEX shelves_user ON shelves(user_id, sort_order, created_at);

    CREATE TABLE notebooks (
      id TEXT PRIMARY KEY,
      user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
      shelf_id TEXT NOT NULL REFERENCES shelves(id),
      parent_id TEXT REFERENCES notebooks(id),
      name TEXT NOT NULL,
      icon TEXT,
      color TEXT,
      is_smart INTEGER NOT NULL DEFAULT 0,
      smart_rules TEXT,
      is_encrypted INTEGER NOT NULL DEFAULT 0,
      sort_order INTEGER NOT NULL DEFAULT 0,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
    );
    CREATE INDEX notebooks_user ON notebooks(user_id, shelf_id);
    CREATE INDEX notebooks_parent ON notebooks(parent_id);

    CREATE TABLE notes (
      id TEXT PRIMARY KEY,
      owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
      author_id INTEGER NOT NULL,
      notebook_id TEXT NOT NULL,
      orphan_shelf_id TEXT,
      title TEXT NOT NULL DEFAULT '',
      type TEXT NOT NULL DEFAULT 'note',
      content TEXT NOT NULL DEFAULT '',
      content_path TEXT NOT NULL DEFAULT '',
      preview TEXT,
      word_count INTEGER NOT NULL DEFAULT 0,
      color TEXT,
      starred INTEGER NOT NULL DEFAULT 0,
      pinned INTEGER NOT NULL DEFAULT 0,
      is_deleted INTEGER NOT NULL DEFAULT 0,
      deleted_at INTEGER,
      next_remind_at INTEGER,
      rev INTEGER NOT NULL DEFAULT 1,
      origin_host TEXT,
      last_device_id TEXT,
      last_client_id TEXT,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
    );
    CREATE INDEX notes_owner_list ON notes(owner_id, is_deleted, pinned, updated_at, id);
    CREATE INDEX notes_notebook ON notes(notebook_id, is_deleted);
    CREATE INDEX notes_orphan_shelf ON notes(orphan_shelf_id) WHERE orphan_shelf_id IS NOT NULL;

    CREATE TABLE tags (
      id TEXT PRIMARY KEY,
      user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
      name TEXT NOT NULL,
      color TEXT,
      icon TEXT,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
    );
    CREATE UNIQUE INDEX tags_user_name ON tags(user_id, name COLLATE NOCASE);

    CREATE TABLE note_tags (
      note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
      tag_id TEXT NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
      PRIMARY KEY (note_id, tag_id)
    ) WITHOUT ROWID;
    CREATE INDEX note_tags_tag ON note_tags(tag_id);

    CREATE TABLE note_versions (
      id TEXT PRIMARY KEY,
      note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
      rev INTEGER NOT NULL,
      content TEXT,
      comment TEXT NOT NULL,
      device_id TEXT,
      created_at INTEGER NOT NULL
    );
    CREATE INDEX note_versions_note ON note_versions(note_id, created_at);

    CREATE TABLE note_conflicts (
      note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
      device_id TEXT NOT NULL,
      head_rev INTEGER NOT NULL,
      ours_version_id TEXT NOT NULL REFERENCES note_versions(id) ON DELETE CASCADE,
      created_at INTEGER NOT NULL,
      PRIMARY KEY (note_id, device_id)
    ) WITHOUT ROWID;

    -- Every account starts with one shelf holding one notebook: notes need a notebook to live in.
    -- Accounts made before this schema get theirs now, new ones through the trigger.
    INSERT INTO shelves (id, user_id, name, sort_order, created_at, updated_at)
      SELECT lower(hex(randomblob(12))), id, CASE WHEN language LIKE 'zh%' THEN '我的书架' ELSE 'My shelf' END,
             0, created_at, created_at
      FROM users;
    INSERT INTO notebooks (id, user_id, shelf_id, parent_id, name, sort_order, created_at, updated_at)
      SELECT lower(hex(randomblob(12))), u.id, s.id, NULL,
             CASE WHEN u.language LIKE 'zh%' THEN '我的笔记本' ELSE 'My notebook' END, 0, u.created_at, u.created_at
      FROM users u JOIN shelves s ON s.user_id = u.id;
    CREATE TRIGGER users_default_library AFTER INSERT ON users
    BEGIN
      INSERT INTO shelves (id, user_id, name, sort_order, created_at, updated_at)
      VALUES (lower(hex(randomblob(12))), NEW.id,
              CASE WHEN NEW.language LIKE 'zh%' THEN '我的书架' ELSE 'My shelf' END,
              0, NEW.created_at, NEW.created_at);
      INSERT INTO notebooks (id, user_id, shelf_id, parent_id, name, sort_order, created_at, updated_at)
      VALUES (lower(hex(randomblob(12))), NEW.id,
              (SELECT id FROM shelves WHERE user_id = NEW.id ORDER BY created_at LIMIT 1), NULL,
              CASE WHEN NEW.language LIKE 'zh%' THEN '我的笔记本' ELSE 'My notebook' END,
              0, NEW.created_at, NEW.created_at);
    END;
  `);
}
