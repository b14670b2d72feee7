import BetterSqlite3, { type Database } from 'better-sqlite3';
import { createHash } from 'node:crypto';
import { open } from 'node:fs/promises';
import { join } from 'node:path';
import type { AttachmentRecord, AttachmentStore } from '../attachments/store';
import { DB_FILE_NAME } from '../db/database';
import { FRAME_PLAIN_MAX, FrameSealer, newHeader, TAR_END, tarHeader, tarPadding } from './format';
import { ATTACHMENT_COLUMNS, KINDS } from './tables';

export interface ExportOptions {
  userId: number;
  password: string;
  /** Attachments larger than this are left out; 0 = no limit. */
  attachmentMaxBytes: number;
  include: { notes: boolean; mail: boolean; ai: boolean; tasks: boolean };
  /** Only these shelves' notes (and notebooks); null = all. */
  shelfIds: string[] | null;
  serverVersion: string;
  serverId: string;
  now: number;
}

/** Where sealed bytes go; resolves once the sink can take more (back-pressure). */
export type Sink = (bytes: Buffer) => Promise<void>;

const RECORDS_PER_ENTRY = 1024 * 1024;
const BATCH = 200;
const READ_AHEAD = 1024 * 1024;

/** Plain archive bytes → frames of at most 1 MiB → sink. */
class SealedWriter {
  private parts: Buffer[] = [];
  private size = 0;
  constructor(
    private readonly sealer: FrameSealer,
    private readonly sink: Sink,
  ) {}

  async write(bytes: Buffer): Promise<void> {
    let offset = 0;
    while (offset < bytes.length) {
      const take = Math.min(FRAME_PLAIN_MAX - this.size, bytes.length - offset);
      this.parts.push(bytes.subarray(offset, offset + take));
      this.size += take;
      offset += take;
      if (this.size === FRAME_PLAIN_MAX) await this.flush(false);
    }
  }

  private async flush(final: boolean): Promise<void> {
    const plain = this.parts.length === 1 ? this.parts[0]! : Buffer.concat(this.parts, this.size);
    this.parts = [];
    this.size = 0;
    await this.sink(this.sealer.seal(plain, final));
  }

  async end(): Promise<void> {
    await this.flush(true);
  }
}

/**
 * Reads the user's records from a snapshot: a second, read-only connection inside one read
 * transaction when the database is a file (so the backup is one moment of the data while the server
 * keeps writing), else the server's own connection between awaits.
 */
function snapshot(db: Database, dataDir: string | null): { db: Database; close(): void } {
  if (dataDir === null) return { db, close: () => undefined };
  const reader = new BetterSqlite3(join(dataDir, DB_FILE_NAME), { readonly: true, fileMustExist: true });
  reader.pragma('busy_timeout = 5000');
  reader.exec('BEGIN');
  reader.prepare('SELECT 1 FROM notes LIMIT 1').get();
  return {
    db: reader,
    close: () => {
      try {
        reader.exec('COMMIT');
      } finally {
        reader.close();
      }
    },
  };
}

/** Notes of the chosen shelves (all with @all = 1); `n` is the notes table's alias. */
const NOTE_FILTER = (n: string): string => `(@all = 1
  OR ${n}.notebook_id IN (SELECT id FROM notebooks WHERE user_id = @user AND shelf_id IN (SELECT value FROM json_each(@shelves)))
  OR ${n}.orphan_shelf_id IN (SELECT value FROM json_each(@shelves)))`;

/**
 * One batch of a kind's rows after the key @after, in key order. Each walks its table by rowid ("+" keeps
 * the planner off the owner indexes, which would sort the user's whole set for every batch).
 */
function batchQuery(kind: string): string {
  const page = `ORDER BY _k LIMIT ${BATCH}`;
  switch (kind) {
    case 'shelves':
      return `SELECT rowid AS _k, * FROM shelves WHERE user_id = @user AND rowid > @after
        AND (@all = 1 OR id IN (SELECT value FROM json_each(@shelves))) ${page}`;
    case 'notebooks':
      return `SELECT rowid AS _k, * FROM notebooks WHERE user_id = @user AND rowid > @after
        AND (@all = 1 OR shelf_id IN (SELECT value FROM json_each(@shelves))) ${page}`;
    case 'tags':
      return `SELECT rowid AS _k, * FROM tags WHERE user_id = @user AND rowid > @after ${page}`;
    case 'notes':
      return `SELECT rowid AS _k, * FROM notes n WHERE +owner_id = @user AND rowid > @after AND ${NOTE_FILTER('n')} ${page}`;
    case 'note_versions':
      return `SELECT v.rowid AS _k, v.* FROM note_versions v JOIN notes n ON n.id = v.note_id
        WHERE v.rowid > @after AND n.owner_id = @user AND ${NOTE_FILTER('n')} ${page}`;
    case 'note_sync_updates':
      return `SELECT u.id AS _k, u.* FROM note_sync_updates u JOIN notes n ON n.id = u.note_id
        WHERE u.id > @after AND n.owner_id = @user AND ${NOTE_FILTER('n')} ${page}`;
    case 'attachments':
      return `SELECT rowid AS _k, * FROM attachments WHERE +user_id = @user AND rowid > @after AND (@max = 0 OR size <= @max)
        AND (@all = 1 OR note_id IN (SELECT n.id FROM notes n WHERE n.owner_id = @user AND ${NOTE_FILTER('n')})) ${page}`;
    default:
      throw new Error(`unknown kind ${kind}`);
  }
}

/** Note-tag pairs are two ids each: read at once. */
const NOTE_TAGS = `SELECT nt.* FROM note_tags nt JOIN notes n ON n.id = nt.note_id WHERE n.owner_id = @user AND ${NOTE_FILTER('n')}`;

function pick(columns: Record<string, string>, row: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [name, type] of Object.entries(columns)) {
    const value = row[name];
    out[name] = type === 'blob' ? Buffer.from(value as Buffer).toString('base64') : value;
  }
  return out;
}

/** Writes an encrypted backup of one user's data to the sink; answers the record counts. */
export async function writeBackup(
  db: Database,
  dataDir: string | null,
  store: AttachmentStore,
  options: ExportOptions,
  sink: Sink,
): Promise<Record<string, number>> {
  const { header, keys, noncePrefix } = await newHeader(options.password);
  await sink(header);
  const out = new SealedWriter(new FrameSealer(keys.frameKey, noncePrefix), sink);
  const entry = async (name: string, body: Buffer): Promise<void> => {
    await out.write(Buffer.concat([tarHeader(name, body.length, options.now), body, tarPadding(body.length)]));
  };
  const counts: Record<string, number> = {};
  const source = snapshot(db, dataDir);
  try {
    const params = {
      user: options.userId,
      all: options.shelfIds === null ? 1 : 0,
      shelves: JSON.stringify(options.shelfIds ?? []),
      max: options.attachmentMaxBytes,
    };
    const manifest = {
      format: 'tavrin-backup',
      version: 1,
      created_at: options.now,
      server_version: options.serverVersion,
      source_server_id: options.serverId,
      include: options.include,
      attachment_max_bytes: options.attachmentMaxBytes,
      shelf_ids: options.shelfIds,
      kinds: options.include.notes ? [...KINDS.map((kind) => kind.name), 'attachments'] : [],
    };
    await entry('manifest.json', Buffer.from(JSON.stringify(manifest), 'utf8'));
    // Reads in keyed batches: no statement stays open across an await.
    const batches = async function* (kind: string): AsyncGenerator<Record<string, unknown>[]> {
      const statement = source.db.prepare(batchQuery(kind));
      let after = -1;
      for (;;) {
        const rows = statement.all({ ...params, after }) as Record<string, unknown>[];
        if (rows.length === 0) return;
        after = rows[rows.length - 1]!._k as number;
        yield rows;
      }
    };
    if (options.include.notes) {
      for (const kind of KINDS) {
        let lines: Buffer[] = [];
        let size = 0;
        let part = 0;
        counts[kind.name] = 0;
        const flush = async (): Promise<void> => {
          if (lines.length === 0) return;
          await entry(`records/${kind.name}/${String(++part).padStart(6, '0')}.jsonl`, Buffer.concat(lines, size));
          lines = [];
          size = 0;
        };
        const rowsOf = kind.name === 'note_tags' ? oneBatch(source.db, NOTE_TAGS, params) : batches(kind.name);
        for await (const rows of rowsOf) {
          for (const row of rows) {
            const line = Buffer.from(JSON.stringify(pick(kind.columns, row)) + '\n', 'utf8');
            lines.push(line);
            size += line.length;
            counts[kind.name]!++;
            if (size >= RECORDS_PER_ENTRY) await flush();
          }
        }
        await flush();
      }
      counts.attachments = 0;
      for await (const rows of batches('attachments')) {
        for (const row of rows as unknown as AttachmentRecord[]) {
          if (await writeAttachment(store, row, out, options.now)) counts.attachments++;
        }
      }
    }
    await entry('end.json', Buffer.from(JSON.stringify({ counts }), 'utf8'));
    await out.write(TAR_END);
    await out.end();
  } finally {
    source.close();
  }
  return counts;
}

async function* oneBatch(db: Database, sql: string, params: Record<string, unknown>): AsyncGenerator<Record<string, unknown>[]> {
  yield db.prepare(sql).all(params) as Record<string, unknown>[];
}

/** The file, then its record with the hash of the bytes actually written. A file already gone is left out. */
async function writeAttachment(store: AttachmentStore, record: AttachmentRecord, out: SealedWriter, now: number): Promise<boolean> {
  let handle;
  try {
    handle = await open(store.filePath(record), 'r');
  } catch {
    return false;
  }
  try {
    const size = (await handle.stat()).size;
    await out.write(tarHeader(`attachments/${record.id}.bin`, size, now));
    const hash = createHash('sha256');
    // The next read runs while the current piece is sealed and sent.
    const readAt = (position: number) => handle.read(Buffer.allocUnsafe(Math.min(READ_AHEAD, size - position)), 0, Math.min(READ_AHEAD, size - position), position);
    let done = 0;
    let pending = size > 0 ? readAt(0) : null;
    while (done < size) {
      const { bytesRead, buffer } = await pending!;
      if (bytesRead === 0) throw new Error(`attachment ${record.id} shrank while being read`);
      done += bytesRead;
      pending = done < size ? readAt(done) : null;
      const chunk = buffer.subarray(0, bytesRead);
      hash.update(chunk);
      await out.write(chunk);
    }
    await out.write(tarPadding(size));
    const meta = Buffer.from(JSON.stringify({ ...pick(ATTACHMENT_COLUMNS, record as unknown as Record<string, unknown>), size, sha256: hash.digest('hex') }), 'utf8');
    await out.write(Buffer.concat([tarHeader(`attachments/${record.id}.json`, meta.length, now), meta, tarPadding(meta.length)]));
    return true;
  } finally {
    await handle.close();
  }
}
