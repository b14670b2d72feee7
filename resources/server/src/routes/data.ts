import { randomBytes } from 'node:crypto';
import { open, rm, type FileHandle } from 'node:fs/promises';
import { join } from 'node:path';
import { MultipartError, MultipartReader, multipartBoundary } from '../attachments/multipart';
import { writeBackup } from '../backup/export';
import { BackupFormatError, HEADER_BYTES, openHeader, parseHeader, WrongPasswordError, type BackupKeys, type ParsedHeader } from '../backup/format';
import { commitStaged, newStagingDir, restoreBackup, stager, type Stager } from '../backup/import';
import { readJsonObject } from '../http/body';
import { HttpError, invalidBody } from '../http/errors';
import { sendJson } from '../http/respond';
import type { Router } from '../http/router';
import type { Services } from '../services';

const PASSWORD_MIN = 8;
const PASSWORD_MAX = 1024;
const ATTACHMENT_MAX_MB_DEFAULT = 50;
const closing = { Connection: 'close' };
const SEND_QUEUE = 2 * 1024 * 1024;
const WRITE_BATCH = 1024 * 1024;

/** Appends to a file in batches of a few MiB, one write running while the next batch gathers. */
class BatchedWriter {
  private parts: Buffer[] = [];
  private size = 0;
  private running: Promise<void> = Promise.resolve();
  constructor(private readonly file: FileHandle) {}

  async write(data: Buffer): Promise<void> {
    this.parts.push(Buffer.from(data));
    this.size += data.length;
    if (this.size >= WRITE_BATCH) await this.flush();
  }

  private async flush(): Promise<void> {
    await this.running;
    const batch = Buffer.concat(this.parts, this.size);
    this.parts = [];
    this.size = 0;
    this.running = (async () => {
      let written = 0;
      while (written < batch.length) written += (await this.file.write(batch, written)).bytesWritten;
    })();
  }

  async end(): Promise<void> {
    if (this.size > 0) await this.flush();
    await this.running;
  }

  /** Waits for the write in flight, whatever its outcome (before the file is closed). */
  async settle(): Promise<void> {
    await this.running.catch(() => undefined);
  }
}

function password(value: unknown): string {
  if (typeof value !== 'string' || value.length < PASSWORD_MIN) {
    throw new HttpError(400, 'PASSWORD_TOO_SHORT', `The backup password needs at least ${PASSWORD_MIN} characters`);
  }
  if (value.length > PASSWORD_MAX) throw invalidBody(`"password" must be at most ${PASSWORD_MAX} characters`);
  return value;
}

/** Per-user byte counts of the storage page. Modules this server does not keep yet count 0. */
export function storageBreakdown(services: Services, userId: number): { total_bytes: number; categories: { key: string; bytes: number }[] } {
  const one = (sql: string): number => (services.db.prepare(sql).pluck().get(userId) as number | null) ?? 0;
  const notes =
    one('SELECT SUM(length(CAST(content AS BLOB))) FROM notes WHERE owner_id = ?') +
    one('SELECT SUM(length(CAST(v.content AS BLOB))) FROM note_versions v JOIN notes n ON n.id = v.note_id WHERE n.owner_id = ?') +
    one('SELECT SUM(length(u.data)) FROM note_sync_updates u JOIN notes n ON n.id = u.note_id WHERE n.owner_id = ?');
  const attachments = one('SELECT SUM(size) FROM attachments WHERE user_id = ?');
  // Shelves, notebooks, tags, profile settings and activity records: their text plus a fixed 64 bytes a row.
  const other =
    one("SELECT SUM(length(CAST(name AS BLOB)) + 64) FROM shelves WHERE user_id = ?") +
    one("SELECT SUM(length(CAST(name AS BLOB)) + ifnull(length(CAST(smart_rules AS BLOB)), 0) + 64) FROM notebooks WHERE user_id = ?") +
    one("SELECT SUM(length(CAST(name AS BLOB)) + 64) FROM tags WHERE user_id = ?") +
    one('SELECT length(CAST(settings AS BLOB)) + 64 FROM users WHERE id = ?') +
    one('SELECT COUNT(*) * 64 FROM activity_sessions WHERE user_id = ?');
  const categories = [
    { key: 'notes', bytes: notes },
    { key: 'mail', bytes: 0 },
    { key: 'attachments', bytes: attachments },
    { key: 'tasks', bytes: 0 },
    { key: 'ai', bytes: 0 },
    { key: 'other', bytes: other },
  ];
  return { total_bytes: categories.reduce((sum, c) => sum + c.bytes, 0), categories };
}

function exportOptions(body: Record<string, unknown>): { attachmentMaxMb: number; include: { notes: boolean; mail: boolean; ai: boolean; tasks: boolean }; shelfIds: string[] | null } {
  let attachmentMaxMb = ATTACHMENT_MAX_MB_DEFAULT;
  if (typeof body.attachment_max_mb === 'number' && Number.isFinite(body.attachment_max_mb)) {
    const value = body.attachment_max_mb;
    if (!Number.isInteger(value) || value < 0 || value > 4096) throw invalidBody('"attachment_max_mb" must be a whole number from 0 to 4096');
    attachmentMaxMb = value;
  }
  let include = { notes: true, mail: true, ai: true, tasks: true };
  if (body.include !== undefined && body.include !== null) {
    if (typeof body.include !== 'object' || Array.isArray(body.include)) throw invalidBody('"include" must be an object of booleans');
    const given = body.include as Record<string, unknown>;
    const flag = (key: string): boolean => {
      const value = given[key];
      if (value === undefined) return false;
      if (typeof value !== 'boolean') throw invalidBody(`"include.${key}" must be a boolean`);
      return value;
    };
    include = { notes: flag('notes'), mail: flag('mail'), ai: flag('ai'), tasks: flag('tasks') };
    if (!Object.values(include).some(Boolean)) throw new HttpError(400, 'NOTHING_TO_EXPORT', 'Choose at least one part of the data to export');
  }
  let shelfIds: string[] | null = null;
  if (body.shelf_ids !== undefined && body.shelf_ids !== null) {
    if (!Array.isArray(body.shelf_ids) || body.shelf_ids.length > 10_000 || !body.shelf_ids.every((id) => typeof id === 'string' && id.length <= 64)) {
      throw invalidBody('"shelf_ids" must be a list of shelf ids');
    }
    shelfIds = body.shelf_ids as string[];
  }
  return { attachmentMaxMb, include, shelfIds };
}

export function registerDataRoutes(router: Router, services: Services): void {
  const { sessions } = services;

  router.get('/api/stats/storage', ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    sendJson(res, 200, storageBreakdown(services, user.id));
  });

  router.post('/api/data/export-encrypted', async ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    const body = await readJsonObject(req, 1024 * 1024);
    const secret = password(body.password);
    const { attachmentMaxMb, include, shelfIds } = exportOptions(body);
    const now = services.now();
    let started = false;
    let gone = false;
    res.once('close', () => (gone = true));
    const sink = async (bytes: Buffer): Promise<void> => {
      if (gone) throw new Error('the download was cancelled');
      if (!started) {
        started = true;
        const day = new Date(now).toISOString().slice(0, 10);
        res.writeHead(200, {
          'Content-Type': 'application/octet-stream',
          'Content-Disposition': `attachment; filename="tavrin-backup-${day}.tavrin"`,
          'Cache-Control': 'no-store',
        });
      }
      // Up to a few frames wait in the socket's queue: the next one is sealed while they go out.
      if (!res.write(bytes) && res.writableLength > SEND_QUEUE) {
        await new Promise<void>((resolve) => {
          const done = (): void => {
            res.off('drain', done);
            res.off('close', done);
            resolve();
          };
          res.on('drain', done);
          res.on('close', done);
        });
      }
    };
    await writeBackup(services.db, services.config.dataDir, services.attachments, {
      userId: user.id,
      password: secret,
      attachmentMaxBytes: attachmentMaxMb * 1024 * 1024,
      include,
      shelfIds,
      serverVersion: services.version,
      serverId: services.identity.serverId,
      now,
    }, sink);
    res.end();
  });

  // One restore at a time per server: each holds the database for its closing transaction.
  let restoring = false;
  router.post('/api/data/import-encrypted', async ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    const boundary = multipartBoundary(req.headers['content-type']);
    if (boundary === null) throw new HttpError(400, 'INVALID_BODY', 'Expected a multipart/form-data body with "file" and "password"', {}, closing);
    if (restoring) throw new HttpError(409, 'RESTORE_RUNNING', 'Another restore is running; try again when it has finished', {}, closing);
    restoring = true;
    const path = join(services.attachments.root(), 'tmp', `restore-${randomBytes(8).toString('hex')}.tavrin`);
    // With the password ahead of the file, the file is checked and its attachments staged while it
    // arrives, and only its records part is kept on disk for the second pass. Otherwise the whole
    // upload goes to the temporary file first. Either way nothing is held in memory.
    let live: { password: string; head: Buffer[]; headSize: number; header?: ParsedHeader; keys?: BackupKeys; stage?: Stager; stagingDir?: string } | null = null;
    try {
      const reader = new MultipartReader(boundary);
      const file = await open(path, 'wx', 0o600);
      const upload = new BatchedWriter(file);
      let sawFile = false;
      let secret: string | null = null;
      // A refusal met while streaming: the rest of the body is read and dropped, then it is answered.
      let failure: unknown = null;
      let keeping = true;
      const feed = async (target: NonNullable<typeof live>, data: Buffer): Promise<void> => {
        if (target.stage === undefined) {
          target.head.push(Buffer.from(data));
          target.headSize += data.length;
          if (target.headSize < HEADER_BYTES) return;
          const all = Buffer.concat(target.head, target.headSize);
          target.header = parseHeader(all);
          target.keys = await openHeader(target.header, target.password);
          target.stagingDir = await newStagingDir(services.attachments);
          target.stage = stager(target.header, target.keys, target.stagingDir);
          data = all.subarray(HEADER_BYTES);
        }
        await target.stage.push(data);
      };
      let current: { kind: 'file' } | { kind: 'password'; parts: Buffer[]; size: number } | { kind: 'skip' } | null = null;
      try {
        for await (const chunk of req as AsyncIterable<Buffer>) {
          for (const event of reader.write(chunk)) {
            if (event.type === 'part') {
              if (event.name === 'file' && !sawFile) {
                sawFile = true;
                current = { kind: 'file' };
                if (secret !== null) {
                  try {
                    live = { password: password(secret), head: [], headSize: 0 };
                  } catch (error) {
                    failure = error;
                  }
                }
              } else if (event.name === 'password' && event.filename === null) current = { kind: 'password', parts: [], size: 0 };
              else current = { kind: 'skip' };
            } else if (event.type === 'data') {
              if (current?.kind === 'file') {
                if (failure !== null) continue;
                try {
                  if (keeping) await upload.write(event.data);
                  if (live !== null) {
                    await feed(live, event.data);
                    // Every record lies in the bytes kept so far: the attachments need not be kept twice.
                    if (live.stage?.pastRecords) keeping = false;
                  }
                } catch (error) {
                  failure = error;
                }
              } else if (current?.kind === 'password') {
                current.size += event.data.length;
                if (current.size > PASSWORD_MAX * 4) throw invalidBody('"password" is too long');
                current.parts.push(Buffer.from(event.data));
              }
            } else {
              if (current?.kind === 'password' && secret === null) secret = Buffer.concat(current.parts).toString('utf8');
              current = null;
            }
          }
        }
        reader.end();
        await upload.end();
      } catch (error) {
        if (error instanceof MultipartError) throw new HttpError(400, 'INVALID_BODY', error.message, {}, closing);
        throw error;
      } finally {
        await upload.settle();
        await file.close();
      }
      if (!sawFile) throw invalidBody('Choose a backup file ("file")');
      if (failure !== null) throw failure;
      let counts;
      const streamed = live as typeof live;
      if (streamed !== null) {
        if (streamed.stage === undefined) throw new BackupFormatError('This file is not a Tavrin backup');
        counts = await commitStaged(services.db, services.attachments, user.id, path, streamed.header!, streamed.keys!, streamed.stage.finish());
      } else {
        counts = await restoreBackup(services.db, services.attachments, user.id, path, password(secret ?? ''));
      }
      sendJson(res, 200, counts);
    } catch (error) {
      if (error instanceof WrongPasswordError) throw new HttpError(400, 'INVALID_PASSWORD', 'Wrong password: the backup cannot be decrypted');
      if (error instanceof BackupFormatError) throw new HttpError(400, 'INVALID_BACKUP', error.message);
      throw error;
    } finally {
      restoring = false;
      const streamed = live as typeof live;
      if (streamed?.stage !== undefined) await streamed.stage.close();
      if (streamed?.stagingDir !== undefined) await rm(streamed.stagingDir, { recursive: true, force: true });
      await rm(path, { force: true });
    }
  });
}
