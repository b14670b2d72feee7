import BetterSqlite3, { type Database } from 'better-sqlite3';
import { afterEach, describe, expect, it } from 'vitest';
import { currentVersion, migrate, type Migration } from '../src/db/migrations';

const tableNames = (db: Database): string[] =>
  (db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").all() as { name: string }[]).map(
    (row) => row.name,
  );

const createTable = (version: number, table: string): Migration => ({
  version,
  name: `create ${table}`,
  up: (db) => db.exec(`CREATE TABLE ${table} (id INTEGER PRIMARY KEY)`),
});

describe('migrate', () => {
  let db: Database;
  afterEach(() => db?.close());

  it('applies pending migrations in order once and records each version', () => {
    db = new BetterSqlite3(':memory:');
    expect(migrate(db, [createTable(1, 'a')])).toEqual([1]);
    expect(migrate(db, [createTable(1, 'a'), createTable(2, 'b'), createTable(5, 'c')])).toEqual([2, 5]);
    expect(migrate(db, [createTable(1, 'a'), createTable(2, 'b'), createTable(5, 'c')])).toEqual([]);
    expect(currentVersion(db)).toBe(5);
    expect(tableNames(db)).toEqual(['a', 'b', 'c', 'schema_migrations']);
    const rows = db.prepare('SELECT version, name FROM schema_migrations ORDER BY version').all();
    expect(rows).toEqual([
      { version: 1, name: 'create a' },
      { version: 2, name: 'create b' },
      { version: 5, name: 'create c' },
    ]);
  });

  it('rolls a failing migration back whole and keeps the earlier ones', () => {
    db = new BetterSqlite3(':memory:');
    const broken: Migration = {
      version: 2,
      name: 'half done',
      up: (d) => {
        d.exec('CREATE TABLE half (id INTEGER)');
        d.exec('INSERT INTO missing_table VALUES (1)');
      },
    };
    expect(() => migrate(db, [createTable(1, 'a'), broken])).toThrow(/missing_table/);
    expect(currentVersion(db)).toBe(1);
    expect(tableNames(db)).toEqual(['a', 'schema_migrations']);
  });

  it.each([
    [[createTable(2, 'a'), createTable(1, 'b')]],
    [[createTable(1, 'a'), createTable(1, 'b')]],
  ])('refuses versions that do not increase', (list) => {
    db = new BetterSqlite3(':memory:');
    expect(() => migrate(db, list)).toThrow('migration versions must increase');
    expect(tableNames(db)).toEqual([]);
  });
});
