import BetterSqlite3, { type Database } from 'better-sqlite3';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { migrate, migrations, type Migration } from './migrations';

export const DB_FILE_NAME = 'tavrin.db';

/** Opens (creating when needed) tavrin.db in dataDir, or an in-memory database for null. */
export function openDatabase(dataDir: string | null, list: readonly Migration[] = migrations): Database {
  let file = ':memory:';
  if (dataDir !== null) {
    mkdirSync(dataDir, { recursive: true });
    file = join(dataDir, DB_FILE_NAME);
  }
  const db = new BetterSqlite3(file);
  try {
    if (dataDir !== null) db.pragma('journal_mode = WAL');
    db.pragma('foreign_keys = ON');
    db.pragma('busy_timeout = 5000');
    migrate(db, list);
  } catch (error) {
    db.close();
    throw error;
  }
  return db;
}
