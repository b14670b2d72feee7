import type { Database } from 'better-sqlite3';
import { createLibrarySchema } from './library-schema';

export interface Migration {
  /** Strictly increasing; applied versions are recorded in schema_migrations. */
  version: number;
  name: string;
  up(db: Database): void;
}

/** The schema, in order. Append only: never edit a migration that has shipped. */
export const migrations: readonly Migration[] = [
  {
    version: 1,
    name: 'server meta, users, sessions, refresh tokens',
    up: (db) =>
      db.exec(`
        CREATE TABLE server_meta (
          key TEXT PRIMARY KEY,
          value TEXT NOT NULL
        );
        CREATE TABLE users (
          id INTEGER PRIMARY KEY AUTOINCREMENT,
          username TEXT NOT NULL COLLATE NOCASE UNIQUE,
          email TEXT COLLATE NOCASE UNIQUE,
          password_hash TEXT NOT NULL,
          role TEXT NOT NULL,
          language TEXT NOT NULL,
          notebook_max_depth INTEGER NOT NULL DEFAULT 5,
          settings TEXT NOT NULL DEFAULT '{}',
          created_at INTEGER NOT NULL,
          updated_at INTEGER NOT NULL
        );
        CREATE TABLE sessions (
          id TEXT PRIMARY KEY,
          user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
          created_at INTEGER NOT NULL,
          revoked_at INTEGER
        );
        CREATE INDEX sessions_user ON sessions(user_id);
        CREATE TABLE refresh_tokens (
          token_hash TEXT PRIMARY KEY,
          session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
          created_at INTEGER NOT NULL,
          expires_at INTEGER NOT NULL,
          rotated_at INTEGER,
          replacement_sealed TEXT
        );
        CREATE INDEX refresh_tokens_session ON refresh_tokens(session_id);
      `),
  },
  {
    version: 2,
    name: 'shelves, notebooks, notes, tags, note versions and conflicts',
    up: createLibrarySchema,
  },
  {
    version: 3,
    name: 'mailed-link tokens and verified e-mail addresses',
    up: (db) =>
      db.exec(`
        CREATE TABLE email_tokens (
          token_hash TEXT PRIMARY KEY,
          purpose TEXT NOT NULL,
          user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
          email TEXT NOT NULL,
          created_at INTEGER NOT NULL,
          expires_at INTEGER NOT NULL,
          used_at INTEGER
        );
        CREATE INDEX email_tokens_email ON email_tokens(purpose, email COLLATE NOCASE, created_at);
        CREATE INDEX email_tokens_user ON email_tokens(user_id);
        CREATE TABLE email_verifications (
          user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
          email TEXT NOT NULL COLLATE NOCASE,
          verified_at INTEGER NOT NULL,
          PRIMARY KEY (user_id, email)
        );
      `),
  },
  {
    version: 4,
    name: 'activity sessions',
    up: (db) =>
      db.exec(`
        CREATE TABLE activity_sessions (
          id INTEGER PRIMARY KEY,
          user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
          module TEXT NOT NULL,
          note_id TEXT,
          started_at INTEGER NOT NULL,
          ended_at INTEGER NOT NULL,
          duration_ms INTEGER NOT NULL,
          chars_typed INTEGER,
          avg_wpm INTEGER,
          received_at INTEGER NOT NULL
        );
        -- The client sends no record id: a resent record is recognised by what it covers.
        CREATE UNIQUE INDEX activity_sessions_record
          ON activity_sessions(user_id, module, ifnull(note_id, ''), started_at, ended_at);
      `),
  },
  {
    version: 5,
    name: 'co-editing state of notes, time of the last content save',
    up: (db) =>
      db.exec(`
        CREATE TABLE note_sync_updates (
          id INTEGER PRIMARY KEY,
          note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
          data BLOB NOT NULL,
          created_at INTEGER NOT NULL
        );
        CREATE INDEX note_sync_updates_note ON note_sync_updates(note_id, id);
        -- NULL: not known (notes saved before this column existed, new notes not yet saved).
        ALTER TABLE notes ADD COLUMN content_saved_at INTEGER;
      `),
  },
  {
    version: 6,
    name: 'note lists read from the owner index alone',
    up: (db) =>
      db.exec(`
        -- Every field a note list answers sits in the index the list walks, so a list never reads the
        -- rows, whose contents (often spread over overflow pages) lie in front of most of those fields.
        DROP INDEX notes_owner_list;
        CREATE INDEX notes_owner_list ON notes(owner_id, is_deleted, pinned, updated_at, id,
          notebook_id, type, starred, title, preview, color, content_path, deleted_at, word_count,
          next_remind_at, author_id, created_at, rev, origin_host);
      `),
  },
  {
    version: 7,
    name: 'attachments and resumable uploads',
    up: (db) =>
      db.exec(`
        -- Bytes live in files under the data directory; rows hold what is known about them.
        CREATE TABLE attachments (
          id TEXT PRIMARY KEY,
          user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
          note_id TEXT,
          filename TEXT NOT NULL,
          mime_type TEXT NOT NULL,
          size INTEGER NOT NULL,
          sha256 TEXT NOT NULL,
          storage_path TEXT NOT NULL,
          created_at INTEGER NOT NULL
        );
        CREATE INDEX attachments_user ON attachments(user_id, size);
        CREATE TABLE resumable_uploads (
          upload_id TEXT PRIMARY KEY,
          user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
          attachment_id TEXT NOT NULL,
          note_id TEXT,
          filename TEXT NOT NULL,
          mime_type TEXT NOT NULL,
          total_size INTEGER NOT NULL,
          content_hash TEXT NOT NULL,
          chunk_size INTEGER NOT NULL,
          created_at INTEGER NOT NULL,
          expires_at INTEGER NOT NULL
        );
        CREATE INDEX resumable_uploads_file ON resumable_uploads(user_id, attachment_id, content_hash);
        CREATE INDEX resumable_uploads_expiry ON resumable_uploads(expires_at);
        -- One row per chunk acknowledged (its bytes flushed to disk first).
        CREATE TABLE resumable_chunks (
          upload_id TEXT NOT NULL REFERENCES resumable_uploads(upload_id) ON DELETE CASCADE,
          idx INTEGER NOT NULL,
          sha256 TEXT NOT NULL,
          PRIMARY KEY (upload_id, idx)
        ) WITHOUT ROWID;
      `),
  },
];

/**
 * Applies the migrations newer than the recorded version, each in its own transaction.
 * Answers the versions applied now.
 */
export function migrate(db: Database, list: readonly Migration[] = migrations): number[] {
  for (let i = 1; i < list.length; i++) {
    if (list[i]!.version <= list[i - 1]!.version) {
      throw new Error(`migration versions must increase: ${list[i - 1]!.version} then ${list[i]!.version}`);
    }
  }
  db.exec(`CREATE TABLE IF NOT EXISTS schema_migrations (
    version INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    applied_at TEXT NOT NULL
  )`);
  const current = currentVersion(db);
  const record = db.prepare('INSERT INTO schema_migrations (version, name, applied_at) VALUES (?, ?, ?)');
  const applied: number[] = [];
  for (const migration of list) {
    if (migration.version <= current) continue;
    db.transaction(() => {
      migration.up(db);
      record.run(migration.version, migration.name, new Date().toISOString());
    })();
    applied.push(migration.version);
  }
  return applied;
}

export function currentVersion(db: Database): number {
  const row = db.prepare('SELECT MAX(version) AS version FROM schema_migrations').get() as
    | { version: number | null }
    | undefined;
  return row?.version ?? 0;
}
