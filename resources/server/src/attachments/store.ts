import type { Database } from 'better-sqlite3';
import { createHash, randomBytes, type Hash } from 'node:crypto';
import { closeSync, fsyncSync, mkdirSync, mkdtempSync, openSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { open, rename, rm, type FileHandle } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { referencedIds, searchableText } from './references';

/** Client-made attachment ids: "a_" and 6..62 characters of [A-Za-z0-9_-]. */
export const CLIENT_ID = /^a_[A-Za-z0-9_-]{6,62}$/;
const UPLOAD_ID = /^[0-9a-f]{32}$/;
const STORED_NAME = /^[0-9a-f]{32}$/;
/** Sessions untouched for this long are dropped with their chunks. */
export const RESUMABLE_TTL_MS = 24 * 60 * 60 * 1000;

export interface AttachmentRecord {
  id: string;
  user_id: number;
  note_id: string | null;
  filename: string;
  mime_type: string;
  size: number;
  sha256: string;
  storage_path: string;
  created_at: number;
}

export interface UploadSession {
  upload_id: string;
  user_id: number;
  attachment_id: string;
  note_id: string | null;
  filename: string;
  mime_type: string;
  total_size: number;
  content_hash: string;
  chunk_size: number;
  created_at: number;
  expires_at: number;
}

export interface AttachmentLimits {
  /** Largest single file, in bytes. */
  maxUploadSize: number;
  /** Bytes of attachments one user may keep; 0 = no limit. */
  quota: number;
  /** Chunk size named to resumable uploads. */
  chunkSize: number;
}

/**
 * A file being written into storage: bytes go to a temporary file beside the store (same file
 * system, so keeping it is a rename) while their SHA-256 and first bytes are taken.
 */
export class IncomingFile {
  size = 0;
  head: Buffer = Buffer.alloc(0);
  private pending: Buffer[] = [];
  private pendingSize = 0;
  private readonly hash: Hash = createHash('sha256');
  private constructor(
    readonly path: string,
    private readonly handle: FileHandle,
  ) {}

  static async create(dir: string): Promise<IncomingFile> {
    const path = join(dir, randomName());
    return new IncomingFile(path, await open(path, 'wx', 0o600));
  }

  /** Takes bytes (not copied: the caller must not change them later); written out about 1 MiB at a time. */
  async write(data: Buffer): Promise<void> {
    if (this.head.length < 4096) this.head = Buffer.concat([this.head, data.subarray(0, 4096 - this.head.length)]);
    this.hash.update(data);
    this.size += data.length;
    this.pending.push(data);
    this.pendingSize += data.length;
    if (this.pendingSize >= WRITE_BATCH) await this.flush();
  }

  private async flush(): Promise<void> {
    if (this.pendingSize === 0) return;
    const data = this.pending.length === 1 ? this.pending[0]! : Buffer.concat(this.pending, this.pendingSize);
    this.pending = [];
    this.pendingSize = 0;
    let offset = 0;
    while (offset < data.length) offset += (await this.handle.write(data, offset)).bytesWritten;
  }

  /** Flushes to disk and answers the hex SHA-256 of what was written. */
  async finish(): Promise<string> {
    await this.flush();
    await this.handle.sync();
    await this.handle.close();
    return this.hash.digest('hex');
  }

  async discard(): Promise<void> {
    await this.handle.close().catch(() => undefined);
    await rm(this.path, { force: true });
  }
}

export const WRITE_BATCH = 1024 * 1024;

async function syncDirectoryAsync(path: string): Promise<void> {
  const handle = await open(path, 'r');
  try {
    await handle.sync();
  } finally {
    await handle.close();
  }
}

function syncDirectory(path: string): void {
  const fd = openSync(path, 'r');
  try {
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
}
const randomName = (): string => randomBytes(16).toString('hex');

/**
 * Attachment metadata in SQLite, bytes as files under <root>/files named by random ids (never by
 * anything a caller sent). A resumable upload is assembled in <root>/uploads/<upload id>/data until
 * it completes or expires.
 */
export class AttachmentStore {
  private rootDir: string | null;
  private readonly stmts;

  constructor(
    private readonly db: Database,
    dataDir: string | null,
    readonly limits: AttachmentLimits,
    private readonly now: () => number,
  ) {
    this.rootDir = dataDir === null ? null : join(dataDir, 'attachments');
    this.stmts = {
      get: db.prepare('SELECT * FROM attachments WHERE id = ?'),
      largest: db.prepare('SELECT COALESCE(MAX(size), 0) FROM attachments WHERE user_id = ?').pluck(),
      used: db.prepare('SELECT COALESCE(SUM(size), 0) FROM attachments WHERE user_id = ? AND id <> ?').pluck(),
      upsert: db.prepare(`INSERT INTO attachments (id, user_id, note_id, filename, mime_type, size, sha256, storage_path, created_at)
        VALUES (@id, @user_id, @note_id, @filename, @mime_type, @size, @sha256, @storage_path, @created_at)
        ON CONFLICT(id) DO UPDATE SET note_id = excluded.note_id, filename = excluded.filename, mime_type = excluded.mime_type,
          size = excluded.size, sha256 = excluded.sha256, storage_path = excluded.storage_path, created_at = excluded.created_at
        WHERE attachments.user_id = excluded.user_id`),
      remove: db.prepare('DELETE FROM attachments WHERE id = ? AND user_id = ?'),
      session: db.prepare('SELECT * FROM resumable_uploads WHERE upload_id = ?'),
      sameSession: db.prepare(`SELECT * FROM resumable_uploads WHERE user_id = ? AND attachment_id = ? AND content_hash = ?
        AND total_size = ? AND chunk_size = ? AND expires_at > ? ORDER BY created_at DESC LIMIT 1`),
      insertSession: db.prepare(`INSERT INTO resumable_uploads (upload_id, user_id, attachment_id, note_id, filename, mime_type,
        total_size, content_hash, chunk_size, created_at, expires_at) VALUES (@upload_id, @user_id, @attachment_id, @note_id,
        @filename, @mime_type, @total_size, @content_hash, @chunk_size, @created_at, @expires_at)`),
      touchSession: db.prepare('UPDATE resumable_uploads SET expires_at = ? WHERE upload_id = ?'),
      dropSession: db.prepare('DELETE FROM resumable_uploads WHERE upload_id = ?'),
      expired: db.prepare('SELECT upload_id FROM resumable_uploads WHERE expires_at <= ?').pluck(),
      chunks: db.prepare('SELECT idx FROM resumable_chunks WHERE upload_id = ? ORDER BY idx').pluck(),
      chunk: db.prepare('SELECT sha256 FROM resumable_chunks WHERE upload_id = ? AND idx = ?').pluck(),
      putChunk: db.prepare('INSERT OR REPLACE INTO resumable_chunks (upload_id, idx, sha256) VALUES (?, ?, ?)'),
      ofNote: db.prepare('SELECT * FROM attachments WHERE user_id = ? AND note_id = ?'),
      otherContents: db.prepare(`SELECT id, content FROM notes WHERE owner_id = @userId AND id <> @noteId
        UNION ALL SELECT v.note_id, v.content FROM note_versions v JOIN notes n ON n.id = v.note_id
          WHERE n.owner_id = @userId AND n.id <> @noteId AND v.content IS NOT NULL`),
      otherSyncStates: db.prepare(`SELECT u.note_id AS id, u.data FROM note_sync_updates u JOIN notes n ON n.id = u.note_id
        WHERE n.owner_id = @userId AND n.id <> @noteId`),
      moveToNote: db.prepare('UPDATE attachments SET note_id = ? WHERE id = ? AND user_id = ?'),
      storedPaths: db.prepare('SELECT storage_path FROM attachments').pluck(),
    };
    if (this.rootDir !== null) this.sweep();
  }

  /** The storage directory, made on first use (a server without a data directory uses a private temporary one). */
  root(): string {
    if (this.rootDir === null) {
      const dir = mkdtempSync(join(tmpdir(), 'tavrin-attachments-'));
      // Goes with the in-memory database it belongs to.
      process.once('exit', () => rmSync(dir, { recursive: true, force: true }));
      this.rootDir = dir;
    }
    for (const sub of ['files', 'tmp', 'uploads']) mkdirSync(join(this.rootDir, sub), { recursive: true, mode: 0o700 });
    return this.rootDir;
  }

  /** At start: drops expired resumable sessions and what an interrupted write left in tmp. */
  private sweep(): void {
    const root = this.root();
    this.dropExpired();
    for (const name of readdirSync(join(root, 'tmp'))) rmSync(join(root, 'tmp', name), { force: true, recursive: true });
    const known = new Set((this.db.prepare('SELECT upload_id FROM resumable_uploads').pluck().all() as string[]));
    for (const name of readdirSync(join(root, 'uploads'))) {
      if (!known.has(name)) rmSync(join(root, 'uploads', name), { force: true, recursive: true });
    }
    // A file no row names: its row was deleted (or never written) by a run that stopped before the
    // file followed. Nothing else can be writing files/ before the server listens.
    const kept = new Set((this.stmts.storedPaths.all() as string[]).map((path) => path.replace(/^files\//, '')));
    for (const name of readdirSync(join(root, 'files'))) {
      if (!kept.has(name)) rmSync(join(root, 'files', name), { force: true, recursive: true });
    }
  }

  /**
   * Drops expired resumable sessions every intervalMs while the server runs, so an abandoned
   * upload's bytes go even when nobody starts another upload. Answers the function that stops it.
   */
  startSweeping(intervalMs: number): () => void {
    const timer = setInterval(() => {
      try {
        this.dropExpired();
      } catch (error) {
        process.stderr.write(`[server] sweeping expired uploads failed: ${error instanceof Error ? error.message : String(error)}\n`);
      }
    }, intervalMs);
    timer.unref();
    return () => clearInterval(timer);
  }

  /** Drops resumable sessions nobody touched for a day, with their bytes. */
  dropExpired(): void {
    for (const uploadId of this.stmts.expired.all(this.now()) as string[]) this.dropSession(uploadId);
  }

  get(id: string): AttachmentRecord | null {
    return (this.stmts.get.get(id) as AttachmentRecord | undefined) ?? null;
  }

  /** The user's attachment, or null for one that is missing or someone else's. */
  owned(userId: number, id: string): AttachmentRecord | null {
    const record = this.get(id);
    return record !== null && record.user_id === userId ? record : null;
  }

  /** Whether the user may keep size more bytes under the id replacing (whose current size does not count). */
  withinQuota(userId: number, size: number, replacing = ''): boolean {
    return this.limits.quota <= 0 || this.usedBy(userId, replacing) + size <= this.limits.quota;
  }

  /** Bytes the user keeps, not counting the attachment `except` (which an upload is about to replace). */
  usedBy(userId: number, except = ''): number {
    return this.stmts.used.get(userId, except) as number;
  }

  /** Size of the user's largest attachment (0 without any). */
  largestOf(userId: number): number {
    return this.stmts.largest.get(userId) as number;
  }

  /** Where the user's stored files are (the rows go with the account; the files are removed after). */
  filesOf(userId: number): string[] {
    const rows = this.db.prepare('SELECT * FROM attachments WHERE user_id = ?').all(userId) as AttachmentRecord[];
    return rows.map((record) => this.filePath(record));
  }

  filePath(record: AttachmentRecord): string {
    const name = record.storage_path.replace(/^files\//, '');
    if (!STORED_NAME.test(name)) throw new Error(`unexpected storage path for attachment ${record.id}`);
    return join(this.root(), 'files', name);
  }

  newId(): string {
    return `a_${randomName()}`;
  }

  incoming(): Promise<IncomingFile> {
    return IncomingFile.create(join(this.root(), 'tmp'));
  }

  /**
   * Moves a finished file into storage and records it under id. Answers null when the id belongs to
   * another user (the file is then discarded). A re-upload of the user's own id replaces the earlier file.
   */
  async keep(
    file: { path: string; size: number },
    sha256: string,
    fields: { id: string; userId: number; noteId: string | null; filename: string; mimeType: string },
  ): Promise<AttachmentRecord | 'taken' | 'quota'> {
    const name = randomName();
    const target = join(this.root(), 'files', name);
    await rename(file.path, target);
    // The move itself is flushed before the row names the file.
    await syncDirectoryAsync(join(this.root(), 'files'));
    const record: AttachmentRecord = {
      id: fields.id,
      user_id: fields.userId,
      note_id: fields.noteId,
      filename: fields.filename,
      mime_type: fields.mimeType,
      size: file.size,
      sha256,
      storage_path: `files/${name}`,
      created_at: this.now(),
    };
    // Checked and written in one step: uploads finishing at the same time cannot pass the quota together.
    const earlier = this.db.transaction((): AttachmentRecord | null | 'taken' | 'quota' => {
      const before = this.get(fields.id);
      if (before !== null && before.user_id !== fields.userId) return 'taken';
      if (!this.withinQuota(fields.userId, file.size, fields.id)) return 'quota';
      this.stmts.upsert.run(record);
      return before;
    })();
    if (earlier === 'taken' || earlier === 'quota') {
      await rm(target, { force: true });
      return earlier;
    }
    if (earlier !== null && earlier.storage_path !== record.storage_path) await rm(this.filePath(earlier), { force: true });
    return record;
  }

  async remove(userId: number, id: string): Promise<boolean> {
    const record = this.owned(userId, id);
    if (record === null) return false;
    if (this.stmts.remove.run(id, userId).changes === 0) return false;
    await rm(this.filePath(record), { force: true });
    return true;
  }

  /**
   * After a note was deleted for good: deletes the attachments that belonged to it (uploaded with
   * its id, or named in its content or versions, given as contents) unless another of the owner's
   * notes (in the trash too, in a version, or in its co-editing state) still names them; those move
   * to that note. Rows go
   * in one transaction with the search, so no save can slip between; files follow.
   */
  async releaseNote(userId: number, noteId: string, contents: (string | null)[]): Promise<string[]> {
    const named = new Set<string>();
    for (const content of contents) referencedIds(content, named);
    const removed = this.db.transaction((): AttachmentRecord[] => {
      const candidates = new Map<string, AttachmentRecord>();
      for (const record of this.stmts.ofNote.all(userId, noteId) as AttachmentRecord[]) candidates.set(record.id, record);
      for (const id of named) {
        const record = this.owned(userId, id);
        if (record !== null) candidates.set(id, record);
      }
      if (candidates.size === 0) return [];
      const left = new Set(candidates.keys());
      const moves: [string, string][] = [];
      for (const row of this.stmts.otherContents.iterate({ userId, noteId }) as Iterable<{ id: string; content: string | null }>) {
        const text = searchableText(row.content);
        for (const id of left) {
          if (!text.includes(id)) continue;
          left.delete(id);
          if (candidates.get(id)!.note_id === noteId) moves.push([row.id, id]);
        }
        if (left.size === 0) break;
      }
      // Co-edited notes hold their newest words in their update log before a save: a name there counts too.
      if (left.size > 0) {
        for (const row of this.stmts.otherSyncStates.iterate({ userId, noteId }) as Iterable<{ id: string; data: Buffer }>) {
          for (const id of left) {
            if (!row.data.includes(id)) continue;
            left.delete(id);
            if (candidates.get(id)!.note_id === noteId) moves.push([row.id, id]);
          }
          if (left.size === 0) break;
        }
      }
      for (const [to, id] of moves) this.stmts.moveToNote.run(to, id, userId);
      const gone = [...left].map((id) => candidates.get(id)!);
      for (const record of gone) this.stmts.remove.run(record.id, userId);
      return gone;
    })();
    for (const record of removed) await rm(this.filePath(record), { force: true });
    return removed.map((record) => record.id);
  }

  // ---- resumable sessions ----

  /** An unexpired session of the same file (same user, id, hash, size and chunk size), so a new init resumes it. */
  findSession(userId: number, attachmentId: string, hash: string, totalSize: number): UploadSession | null {
    return (this.stmts.sameSession.get(userId, attachmentId, hash, totalSize, this.limits.chunkSize, this.now()) as UploadSession | undefined) ?? null;
  }

  createSession(fields: Omit<UploadSession, 'upload_id' | 'created_at' | 'expires_at' | 'chunk_size'>): UploadSession {
    const now = this.now();
    const session: UploadSession = { ...fields, upload_id: randomName(), chunk_size: this.limits.chunkSize, created_at: now, expires_at: now + RESUMABLE_TTL_MS };
    const dir = join(this.root(), 'uploads', session.upload_id);
    mkdirSync(dir, { mode: 0o700 });
    writeFileSync(this.uploadData(session.upload_id), '', { mode: 0o600 });
    // The chunks' own flushes keep their bytes; the file's name must outlive a crash as well.
    syncDirectory(dir);
    syncDirectory(join(this.root(), 'uploads'));
    this.stmts.insertSession.run(session);
    return session;
  }

  /** The user's live session, or null (missing, expired, someone else's, or not an upload id at all). */
  session(userId: number, uploadId: string): UploadSession | null {
    if (!UPLOAD_ID.test(uploadId)) return null;
    const session = this.stmts.session.get(uploadId) as UploadSession | undefined;
    if (session === undefined || session.user_id !== userId) return null;
    if (session.expires_at <= this.now()) {
      this.dropSession(uploadId);
      return null;
    }
    return session;
  }

  touch(session: UploadSession): void {
    this.stmts.touchSession.run(this.now() + RESUMABLE_TTL_MS, session.upload_id);
  }

  receivedChunks(uploadId: string): number[] {
    return this.stmts.chunks.all(uploadId) as number[];
  }

  chunkHash(uploadId: string, index: number): string | null {
    return (this.stmts.chunk.get(uploadId, index) as string | undefined) ?? null;
  }

  /**
   * The file a resumable upload is assembled in: each chunk is written at its own offset, so
   * completing needs no copy, only one read to check the hash.
   */
  uploadData(uploadId: string): string {
    if (!UPLOAD_ID.test(uploadId)) throw new Error('not an upload id');
    return join(this.root(), 'uploads', uploadId, 'data');
  }

  /**
   * Records a chunk whose bytes are already (durably) in place in the upload's data file, and
   * keeps the session alive: one commit per chunk.
   */
  recordChunk(uploadId: string, index: number, sha256: string): void {
    this.db.transaction(() => {
      this.stmts.putChunk.run(uploadId, index, sha256);
      this.stmts.touchSession.run(this.now() + RESUMABLE_TTL_MS, uploadId);
    })();
  }

  dropSession(uploadId: string): void {
    this.stmts.dropSession.run(uploadId);
    if (UPLOAD_ID.test(uploadId)) rmSync(join(this.root(), 'uploads', uploadId), { force: true, recursive: true });
  }
}
