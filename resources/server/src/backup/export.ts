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

const RECORDS_PER_ENTRY = 4 * 1024 * 1024;
const BATCH = 200;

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

function selection(kind: string): string {
  const notes = `SELECT id FROM notes WHERE owner_id = @user AND (@all = 1
      OR notebook_id IN (SELECT id FROM notebooks WHERE user_id = @user AND shelf_id IN (SELECT value FROM json_each(@shelves)))
      OR orphan_shelf_id IN (SELECT value FROM json_each(@shelves)))`;
  switch (kind) {
    case 'shelves':
      return `SELECT rowid AS _k, * FROM shelves WHERE user_id = @user AND (@all = 1 OR id IN (SELECT value FROM json_each(@shelves)))`;
    case 'notebooks':
      return `SELECT rowid AS _k, * FROM notebooks WHERE user_id = @user AND (@all = 1 OR shelf_id IN (SELECT value FROM json_each(@shelves)))`;
    case 'tags':
      return `SELECT rowid AS _k, * FROM tags WHERE user_id = @user`;
    case 'notes':
      return `SELECT rowid AS _k, * FROM notes WHERE rowid IN (SELECT rowid FROM notes WHERE id IN (${notes}))`;
    case 'note_tags':
      return `SELECT t.rowid AS _k, nt.* FROM note_tags nt JOIN tags t ON t.id = nt.tag_id WHERE nt.note_id IN (${notes})`;
    case 'note_versions':
      return `SELECT rowid AS _k, * FROM note_versions WHERE note_id IN (${notes})`;
    case 'note_sync_updates':
      return `SELECT id AS _k, * FROM note_sync_updates WHERE note_id IN (${notes})`;
    case 'attachments':
      return `SELECT rowid AS _k, * FROM attachments WHERE user_id = @user AND (@max = 0 OR size <= @max)
        AND (@all = 1 OR note_id IN (${notes}))`;
    default:
      throw new Error(`unknown kind ${kind}`);
  }
}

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
      const statement = source.db.prepare(`SELECT * FROM (${selection(kind)}) WHERE _k > @after ORDER BY _k LIMIT ${BATCH}`);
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
        // note_tags rows share a key (the tag's rowid): read them whole, they are two ids each.
        const source2 = kind.name === 'note_tags' ? oneBatch(source.db, selection(kind.name), params) : batches(kind.name);
        for await (const rows of source2) {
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
    const buffer = Buffer.allocUnsafe(FRAME_PLAIN_MAX);
    let done = 0;
    while (done < size) {
      const { bytesRead } = await handle.read(buffer, 0, Math.min(buffer.length, size - done), done);
      if (bytesRead === 0) throw new Error(`attachment ${record.id} shrank while being read`);
      const chunk = Buffer.from(buffer.subarray(0, bytesRead));
      hash.update(chunk);
      await out.write(chunk);
      done += bytesRead;
    }
    await out.write(tarPadding(size));
    const meta = Buffer.from(JSON.stringify({ ...pick(ATTACHMENT_COLUMNS, record as unknown as Record<string, unknown>), size, sha256: hash.digest('hex') }), 'utf8');
    await out.write(Buffer.concat([tarHeader(`attachments/${record.id}.json`, meta.length, now), meta, tarPadding(meta.length)]));
    return true;
  } finally {
    await handle.close();
  }
}
