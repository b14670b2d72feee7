import { createHash, createHmac, timingSafeEqual, type Hash } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { open, stat, type FileHandle } from 'node:fs/promises';
import { pipeline } from 'node:stream/promises';
import { writeAll, writeBodyAt } from '../attachments/chunk-stream';
import { cleanFilename, contentDisposition, recordedType } from '../attachments/content-type';
import { MultipartError, MultipartReader, multipartBoundary } from '../attachments/multipart';
import { CLIENT_ID, IncomingFile, type AttachmentRecord, type AttachmentStore, type UploadSession } from '../attachments/store';
import { readBody, readJsonObject, SMALL_JSON_LIMIT } from '../http/body';
import { HttpError, invalidBody } from '../http/errors';
import { resourceRoutes } from '../http/resource-routes';
import { sendJson, sendNoContent } from '../http/respond';
import type { RequestContext, Router } from '../http/router';
import type { Services } from '../services';

const NOTE_ID_MAX = 64;
const TEXT_FIELD_MAX = 1024;
/** Room for the multipart framing and the small fields around the file. */
const MULTIPART_OVERHEAD = 64 * 1024;
const HASH = /^[0-9a-fA-F]{64}$/;
const CHUNK_INDEX = /^(0|[1-9][0-9]{0,8})$/;
/** Optional header with the lower-case hex SHA-256 of one chunk's bytes. */
const CHUNK_HASH_HEADER = 'x-chunk-sha256';

/** How long a signed link to an attachment opens it. */
export const LINK_TTL_MS = 15 * 60 * 1000;

const attachmentNotFound = (): HttpError => new HttpError(404, 'ATTACHMENT_NOT_FOUND', 'Attachment not found');
const uploadNotFound = (): HttpError => new HttpError(404, 'UPLOAD_NOT_FOUND', 'Upload session not found or expired');
// Sent as the answer to a body that was not read to its end: the connection cannot carry another request.
const closing = { Connection: 'close' };
const fileTooLarge = (limit: number, headers: Record<string, string> = {}): HttpError =>
  new HttpError(413, 'FILE_TOO_LARGE', `File exceeds the upload limit of ${limit} bytes`, { limit }, headers);
const quotaExceeded = (quota: number, headers: Record<string, string> = {}): HttpError =>
  new HttpError(413, 'QUOTA_EXCEEDED', `Attachments would exceed the storage quota of ${quota} bytes`, { limit: quota }, headers);
const chunkTooLarge = (limit: number): HttpError =>
  new HttpError(413, 'CHUNK_TOO_LARGE', `A chunk holds at most ${limit} bytes`, { limit }, closing);
const sizeMismatch = (index: number, expected: number, got: number, headers: Record<string, string> = {}): HttpError =>
  new HttpError(400, 'CHUNK_SIZE_MISMATCH', `Chunk ${index} must hold ${expected} bytes, got ${got}`, { expected }, headers);
const idTaken = (): HttpError => new HttpError(409, 'ATTACHMENT_ID_TAKEN', 'This attachment id is in use');

function clientId(value: unknown, field = 'id'): string | null {
  if (value === undefined || value === null || value === '') return null;
  if (typeof value !== 'string' || !CLIENT_ID.test(value)) {
    throw new HttpError(400, 'INVALID_ID', `"${field}" must be "a_" followed by 6 to 62 letters, digits, "_" or "-"`);
  }
  return value;
}

function noteId(value: unknown): string | null {
  if (value === undefined || value === null || value === '') return null;
  if (typeof value !== 'string' || value.length > NOTE_ID_MAX) throw invalidBody(`"note_id" must be a string of at most ${NOTE_ID_MAX} characters`);
  return value;
}

function describe(record: AttachmentRecord): Record<string, unknown> {
  return {
    id: record.id,
    filename: record.filename,
    mime_type: record.mime_type,
    size: record.size,
    sha256: record.sha256,
    note_id: record.note_id,
    created_at: record.created_at,
  };
}

async function fileExists(path: string): Promise<boolean> {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

/**
 * Attachments: uploaded files of a user's notes. Every call needs the owner's bearer token; an id
 * alone never opens a file, and another user's id answers exactly like a missing one (404).
 */
export function registerAttachmentRoutes(router: Router, services: Services): void {
  const { sessions } = services;
  const store: AttachmentStore = services.attachments;
  const { maxUploadSize, quota } = store.limits;
  const linkKey = createHmac('sha256', services.identity.tokenSecret).update('attachment links').digest();
  // Chunk writes in flight and completions running, per upload: the two never overlap, so the file
  // whose hash was checked is the file kept.
  const completing = new Set<string>();
  const writing = new Map<string, number>();
  // SHA-256 of the chunks so far while they arrive in order from 0 (the usual case), so completing
  // need not read the file again. Anything else (a gap, a changed chunk, a restart) drops it and
  // completing reads the file.
  const running = new Map<string, { next: number; hash: ReturnType<typeof createHash> }>();
  const advance = (uploadId: string, index: number, bytes: Buffer, changed: boolean): void => {
    let state = running.get(uploadId);
    if (state === undefined && index === 0) running.set(uploadId, (state = { next: 0, hash: createHash('sha256') }));
    if (state === undefined) return;
    if (index === state.next) {
      state.hash.update(bytes);
      state.next++;
    } else if (index > state.next || changed) running.delete(uploadId);
  };

  const withinQuota = (userId: number, size: number, replacing: string): boolean => store.withinQuota(userId, size, replacing);

  router.post('/api/attachments/precheck', async ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    const body = await readJsonObject(req, SMALL_JSON_LIMIT);
    const size = body.size;
    if (typeof size !== 'number' || !Number.isSafeInteger(size) || size < 0) throw invalidBody('"size" must be a whole number of bytes');
    if (size > maxUploadSize) {
      const error = fileTooLarge(maxUploadSize);
      sendJson(res, 200, { ok: false, error: error.code, message: error.message, limit: maxUploadSize });
    } else if (!withinQuota(user.id, size, '')) {
      const error = quotaExceeded(quota);
      sendJson(res, 200, { ok: false, error: error.code, message: error.message, limit: quota });
    } else {
      sendJson(res, 200, { ok: true, limit: maxUploadSize });
    }
  });

  router.post('/api/attachments', async (ctx) => {
    const { user } = sessions.authenticate(ctx.req);
    // A file that cannot fit the quota is refused while it arrives, not after all of it was stored.
    // What it replaces is known when its id came first (as the app sends it); otherwise it may
    // replace at most the user's largest file, and the final check decides.
    let room: number | undefined;
    const refuse = (size: number, fields: Map<string, string>): HttpError | null => {
      if (quota <= 0) return null;
      if (room === undefined) {
        const id = fields.get('id');
        room = id !== undefined && CLIENT_ID.test(id) ? quota - store.usedBy(user.id, id) : quota - store.usedBy(user.id) + store.largestOf(user.id);
      }
      return size > room ? quotaExceeded(quota, closing) : null;
    };
    const result = await readMultipartUpload(ctx, store, maxUploadSize, refuse);
    const { file, sha256 } = result;
    try {
      const id = clientId(result.fields.get('id')) ?? store.newId();
      const note = noteId(result.fields.get('note_id'));
      const owner = store.get(id);
      if (owner !== null && owner.user_id !== user.id) throw idTaken();
      const record = await store.keep(file, sha256, {
        id,
        userId: user.id,
        noteId: note,
        filename: cleanFilename(result.filename),
        mimeType: recordedType(file.head, result.contentType),
      });
      if (record === 'taken') throw idTaken();
      if (record === 'quota') throw quotaExceeded(quota);
      // The note refers to attachment:<id>; fetching it needs the owner's bearer token.
      sendJson(ctx.res, 201, { ...describe(record), url: `attachment:${record.id}` });
    } finally {
      await file.discard();
    }
  });

  router.post('/api/attachments/resumable/init', async ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    const body = await readJsonObject(req, SMALL_JSON_LIMIT);
    const id = clientId(body.id) ?? store.newId();
    const note = noteId(body.note_id);
    const totalSize = body.total_size;
    if (typeof totalSize !== 'number' || !Number.isSafeInteger(totalSize) || totalSize < 0) throw invalidBody('"total_size" must be a whole number of bytes');
    if (typeof body.content_hash !== 'string' || !HASH.test(body.content_hash)) throw invalidBody('"content_hash" must be the hex SHA-256 of the file');
    if (body.filename !== undefined && body.filename !== null && (typeof body.filename !== 'string' || body.filename.length > TEXT_FIELD_MAX)) {
      throw invalidBody('"filename" must be a string');
    }
    if (body.mime_type !== undefined && body.mime_type !== null && (typeof body.mime_type !== 'string' || body.mime_type.length > 255)) {
      throw invalidBody('"mime_type" must be a string');
    }
    if (totalSize > maxUploadSize) throw fileTooLarge(maxUploadSize);
    if (!withinQuota(user.id, totalSize, id)) throw quotaExceeded(quota);
    const owner = store.get(id);
    if (owner !== null && owner.user_id !== user.id) throw idTaken();
    const hash = body.content_hash.toLowerCase();
    // New sessions are when old ones are worth clearing out; the index on expires_at keeps it cheap.
    store.dropExpired();
    // The same file sent again (same id, hash and size) picks up the chunks already received.
    let session = store.findSession(user.id, id, hash, totalSize);
    if (session !== null) store.touch(session);
    else {
      session = store.createSession({
        user_id: user.id,
        attachment_id: id,
        note_id: note,
        filename: cleanFilename(typeof body.filename === 'string' ? body.filename : null),
        mime_type: typeof body.mime_type === 'string' ? body.mime_type : 'application/octet-stream',
        total_size: totalSize,
        content_hash: hash,
      });
    }
    sendJson(res, 200, { uploadId: session.upload_id, chunkSize: session.chunk_size, received: store.receivedChunks(session.upload_id) });
  });

  resourceRoutes(router, '/api/attachments/', [
    ['GET', ':id', (ctx, [id]) => download(ctx, id!)],
    ['HEAD', ':id', (ctx, [id]) => download(ctx, id!)],
    ['POST', ':id/link', async ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      await readBody(req, SMALL_JSON_LIMIT);
      const record = store.owned(user.id, id!);
      if (record === null || !(await fileExists(store.filePath(record)))) throw attachmentNotFound();
      const expires = services.now() + LINK_TTL_MS;
      const url = `/api/attachments/${encodeURIComponent(record.id)}?expires=${expires}&sig=${linkSignature(record, expires)}`;
      sendJson(res, 200, { url, expires_at: expires });
    }],
    ['GET', ':id/meta', async ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      const record = store.owned(user.id, id!);
      // A row whose file is gone counts as gone, so the client uploads it again.
      if (record === null || !(await fileExists(store.filePath(record)))) throw attachmentNotFound();
      sendJson(res, 200, describe(record));
    }],
    ['DELETE', ':id', async ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      if (!(await store.remove(user.id, id!))) throw attachmentNotFound();
      sendNoContent(res);
    }],
    ['GET', 'resumable/:uploadId/status', ({ req, res }, [uploadId]) => {
      const { user } = sessions.authenticate(req);
      const session = store.session(user.id, uploadId!);
      if (session === null) throw uploadNotFound();
      sendJson(res, 200, { uploadId: session.upload_id, chunkSize: session.chunk_size, receivedChunks: store.receivedChunks(session.upload_id) });
    }],
    ['PUT', 'resumable/:uploadId/:index', async ({ req, res }, [uploadId, indexText]) => {
      const { user } = sessions.authenticate(req);
      const session = store.session(user.id, uploadId!);
      if (session === null) throw uploadNotFound();
      if (!CHUNK_INDEX.test(indexText!)) throw new HttpError(400, 'INVALID_CHUNK_INDEX', 'Chunk index must be a whole number from 0', {}, closing);
      const index = Number(indexText);
      const count = chunkCount(session);
      if (index >= count) throw new HttpError(400, 'CHUNK_OUT_OF_RANGE', `This upload has ${count} chunks (0 to ${count - 1})`, { chunks: count }, closing);
      const expected = Math.min(session.chunk_size, session.total_size - index * session.chunk_size);
      const declared = req.headers['content-length'];
      if (declared !== undefined && Number(declared) > session.chunk_size) throw chunkTooLarge(session.chunk_size);
      if (declared !== undefined && Number(declared) !== expected) throw sizeMismatch(index, expected, Number(declared), closing);
      const claimedHeader = req.headers[CHUNK_HASH_HEADER];
      const claimed = claimedHeader === undefined ? null : Array.isArray(claimedHeader) ? claimedHeader[0]! : claimedHeader;
      if (claimed !== null && !HASH.test(claimed)) throw new HttpError(400, 'INVALID_BODY', `${CHUNK_HASH_HEADER} must be a hex SHA-256`, {}, closing);
      const checkClaim = (sha256: string): void => {
        if (claimed !== null && claimed.toLowerCase() !== sha256) {
          throw new HttpError(400, 'CHUNK_HASH_MISMATCH', `Chunk ${index} does not match its hash; send it again`, { index });
        }
      };
      // Two sends of one chunk (a retry while the first still runs) take turns.
      const release = await chunkTurn(`${session.upload_id}/${index}`);
      try {
        if (store.chunkHash(session.upload_id, index) !== null) {
          // Sent before: its bytes on disk are acknowledged, so the new ones are read whole and checked first.
          const bytes = await readChunkBody(req, session.chunk_size);
          if (bytes.length !== expected) throw sizeMismatch(index, expected, bytes.length);
          const sha256 = createHash('sha256').update(bytes).digest('hex');
          checkClaim(sha256);
          if (store.chunkHash(session.upload_id, index) !== sha256) {
            await whileWriting(session, () => writeChunk(session, index, bytes));
            if (store.session(user.id, session.upload_id) === null) throw uploadNotFound();
            store.recordChunk(session.upload_id, index, sha256);
            advance(session.upload_id, index, bytes, true);
          } else {
            advance(session.upload_id, index, bytes, false);
            store.touch(session);
          }
          sendJson(res, 200, { index, size: bytes.length, sha256 });
          return;
        }
        // A new chunk goes straight to its place in the file as it arrives, hashed on the way; it
        // counts only once it is flushed, checked and recorded. Until then its bytes are nobody's.
        const base = running.get(session.upload_id);
        const extended = base !== undefined ? (base.next === index ? base.hash.copy() : null) : index === 0 ? createHash('sha256') : null;
        const sha256 = await whileWriting(session, () => streamChunk(req, session, index, expected, extended));
        checkClaim(sha256);
        if (store.session(user.id, session.upload_id) === null) throw uploadNotFound();
        store.recordChunk(session.upload_id, index, sha256);
        const now = running.get(session.upload_id);
        if (extended !== null && now === base && (base?.next ?? 0) === index) {
          if (base === undefined) running.set(session.upload_id, { next: 1, hash: extended });
          else {
            base.hash = extended;
            base.next++;
          }
        } else if (now !== undefined) running.delete(session.upload_id);
        sendJson(res, 200, { index, size: expected, sha256 });
      } finally {
        release();
      }
    }],
    ['POST', 'resumable/:uploadId/complete', async ({ req, res }, [uploadId]) => {
      const { user } = sessions.authenticate(req);
      await readBody(req, SMALL_JSON_LIMIT);
      const session = store.session(user.id, uploadId!);
      if (session === null) throw uploadNotFound();
      if (completing.has(session.upload_id) || writing.has(session.upload_id)) {
        throw new HttpError(409, 'UPLOAD_BUSY', 'This upload is still receiving chunks or being completed');
      }
      completing.add(session.upload_id);
      // Not dropped as abandoned while it is being completed.
      store.touch(session);
      try {
        sendJson(res, 200, await complete(session));
      } finally {
        completing.delete(session.upload_id);
      }
    }],
  ]);

  /**
   * Who may read an attachment: the owner's bearer token, or a link the owner asked for (signed
   * for this attachment and its owner, and good for a few minutes). Answers the record and whether
   * a link opened it.
   */
  function readable({ req, query }: RequestContext, id: string): { record: AttachmentRecord; byLink: boolean } {
    if (req.headers.authorization === undefined && query.has('sig')) {
      const record = store.get(id);
      const expires = Number(query.get('expires'));
      const sig = query.get('sig') ?? '';
      const expected = record === null || !Number.isSafeInteger(expires) ? '' : linkSignature(record, expires);
      if (expected === '' || sig.length !== expected.length || !timingSafeEqual(Buffer.from(sig), Buffer.from(expected))) {
        throw new HttpError(403, 'LINK_INVALID', 'This link does not open this attachment');
      }
      if (expires <= services.now()) throw new HttpError(403, 'LINK_EXPIRED', 'This link has expired; ask for a new one');
      return { record: record!, byLink: true };
    }
    const { user } = sessions.authenticate(req);
    const record = store.owned(user.id, id);
    if (record === null) throw attachmentNotFound();
    return { record, byLink: false };
  }

  function linkSignature(record: AttachmentRecord, expires: number): string {
    return createHmac('sha256', linkKey).update(`${record.id}\n${record.user_id}\n${expires}`).digest('base64url');
  }

  /** GET and HEAD of the bytes, whole or one byte range (so players can seek). */
  async function download(ctx: RequestContext, id: string): Promise<void> {
    const { req, res } = ctx;
    const { record, byLink } = readable(ctx, id);
    const path = store.filePath(record);
    if (!(await fileExists(path))) throw attachmentNotFound();
    const etag = `"${record.sha256}"`;
    const headers: Record<string, string | number> = {
      'Content-Type': record.mime_type,
      'Content-Disposition': contentDisposition(record.mime_type, record.filename),
      'X-Content-Type-Options': 'nosniff',
      // Opened directly, the file is its own sandboxed, script-less document.
      'Content-Security-Policy': "sandbox; default-src 'none'; img-src 'self' data:; media-src 'self'; style-src 'unsafe-inline'",
      // A signed link is its own permission, and is made for players on the app's page.
      'Cross-Origin-Resource-Policy': byLink ? 'cross-origin' : 'same-site',
      'Cache-Control': 'private, no-store',
      'Accept-Ranges': 'bytes',
      'Access-Control-Expose-Headers': 'Content-Length, Content-Range, Accept-Ranges, Content-Disposition, ETag',
      ETag: etag,
    };
    const ifRange = req.headers['if-range'];
    const range = ifRange === undefined || ifRange === etag ? byteRange(req.headers.range, record.size) : null;
    if (range === 'unsatisfiable') {
      res.writeHead(416, { ...headers, 'Content-Range': `bytes */${record.size}`, 'Content-Length': 0 });
      res.end();
      return;
    }
    const { start, end } = range ?? { start: 0, end: record.size - 1 };
    res.writeHead(range === null ? 200 : 206, {
      ...headers,
      'Content-Length': end - start + 1,
      ...(range === null ? {} : { 'Content-Range': `bytes ${start}-${end}/${record.size}` }),
    });
    if (ctx.method === 'HEAD' || end < start) {
      res.end();
      return;
    }
    await pipeline(createReadStream(path, { start, end }), res);
  }

  /** Runs a write into an upload's file, never while it is being completed (nor a completion during it). */
  async function whileWriting<T>(session: UploadSession, write: () => Promise<T>): Promise<T> {
    if (completing.has(session.upload_id)) throw new HttpError(409, 'UPLOAD_BUSY', 'This upload is being completed', {}, closing);
    writing.set(session.upload_id, (writing.get(session.upload_id) ?? 0) + 1);
    try {
      return await write();
    } finally {
      const left = writing.get(session.upload_id)! - 1;
      if (left === 0) writing.delete(session.upload_id);
      else writing.set(session.upload_id, left);
    }
  }

  /**
   * Writes the request body at the chunk's offset while it arrives (one batch on its way to disk
   * while the next is read), hashing it, and flushes it. Never writes past the chunk's end.
   * Answers the chunk's SHA-256; `extended` is fed the same bytes.
   */
  async function streamChunk(req: RequestContext['req'], session: UploadSession, index: number, expected: number, extended: Hash | null): Promise<string> {
    const handle = await openUpload(session);
    const hash = createHash('sha256');
    try {
      await writeBodyAt(req, handle, index * session.chunk_size, {
        expected,
        tooLong: (received) => (received > session.chunk_size ? chunkTooLarge(session.chunk_size) : sizeMismatch(index, expected, received, closing)),
        tooShort: (received) => sizeMismatch(index, expected, received),
        onBytes: (data) => {
          hash.update(data);
          extended?.update(data);
        },
      });
      return hash.digest('hex');
    } finally {
      await handle.close();
    }
  }

  async function openUpload(session: UploadSession): Promise<FileHandle> {
    try {
      return await open(store.uploadData(session.upload_id), 'r+');
    } catch {
      throw uploadNotFound(); // completed or dropped meanwhile
    }
  }

  async function writeChunk(session: UploadSession, index: number, bytes: Buffer): Promise<void> {
    const handle = await openUpload(session);
    try {
      await writeAll(handle, bytes, index * session.chunk_size);
      await handle.datasync();
    } finally {
      await handle.close();
    }
  }

  async function complete(session: UploadSession): Promise<Record<string, unknown>> {
    const count = chunkCount(session);
    const received = new Set(store.receivedChunks(session.upload_id));
    const missing: number[] = [];
    for (let i = 0; i < count; i++) if (!received.has(i)) missing.push(i);
    if (missing.length > 0) {
      // The same file is stored under this id already (an earlier upload whose answer was lost):
      // nothing more needs to arrive.
      const stored = store.owned(session.user_id, session.attachment_id);
      if (stored !== null && stored.sha256 === session.content_hash && stored.size === session.total_size && (await fileExists(store.filePath(stored)))) {
        store.dropSession(session.upload_id);
        running.delete(session.upload_id);
        return { id: stored.id, size: stored.size, filename: stored.filename, mime_type: stored.mime_type };
      }
      throw new HttpError(400, 'UPLOAD_INCOMPLETE', `${missing.length} of ${count} chunks have not arrived`, { missing: missing.slice(0, 1000) });
    }
    if (!withinQuota(session.user_id, session.total_size, session.attachment_id)) throw quotaExceeded(quota);
    const path = store.uploadData(session.upload_id);
    const state = running.get(session.upload_id);
    running.delete(session.upload_id);
    const { size, sha256, head } =
      state !== undefined && state.next === count ? await checkedSize(path, state.hash.digest('hex')) : await hashFile(path);
    if (size !== session.total_size || sha256 !== session.content_hash) {
      // Never kept: the chunks do not make the file announced at init. The client starts over.
      store.dropSession(session.upload_id);
      throw new HttpError(400, 'CONTENT_HASH_MISMATCH', 'The uploaded chunks do not match the file\'s size and hash; upload it again', {
        expected: session.content_hash,
        actual: sha256,
      });
    }
    const record = await store.keep({ path, size }, sha256, {
      id: session.attachment_id,
      userId: session.user_id,
      noteId: session.note_id,
      filename: session.filename,
      mimeType: recordedType(head, session.mime_type),
    });
    // Kept or refused, the assembled file has left the session.
    store.dropSession(session.upload_id);
    if (record === 'quota') throw quotaExceeded(quota);
    if (record === 'taken') throw idTaken();
    return { id: record.id, size: record.size, filename: record.filename, mime_type: record.mime_type };
  }
}

/** The body of a chunk sent again, read whole (at most one chunk). */
function readChunkBody(req: RequestContext['req'], limit: number): Promise<Buffer> {
  return readBody(req, limit).catch((error: unknown) => {
    throw error instanceof HttpError && error.status === 413 ? chunkTooLarge(limit) : error;
  });
}

/** Turns per key: each caller waits for the one before it to release. */
const turns = new Map<string, Promise<void>>();
async function chunkTurn(key: string): Promise<() => void> {
  const before = turns.get(key);
  let release!: () => void;
  const mine = new Promise<void>((resolve) => (release = resolve));
  const chained = (before ?? Promise.resolve()).then(() => mine);
  turns.set(key, chained);
  await before;
  return () => {
    release();
    if (turns.get(key) === chained) turns.delete(key);
  };
}

/** Size and first bytes of a file whose hash is known already. */
async function checkedSize(path: string, sha256: string): Promise<{ size: number; sha256: string; head: Buffer }> {
  const handle = await open(path, 'r');
  try {
    const head = Buffer.alloc(4096);
    const { bytesRead } = await handle.read(head, 0, head.length, 0);
    return { size: (await handle.stat()).size, sha256, head: head.subarray(0, bytesRead) };
  } finally {
    await handle.close();
  }
}

/** Size, SHA-256 and first bytes of a file, read once. */
async function hashFile(path: string): Promise<{ size: number; sha256: string; head: Buffer }> {
  const hash = createHash('sha256');
  let size = 0;
  let head = Buffer.alloc(0);
  for await (const chunk of createReadStream(path, { highWaterMark: 1024 * 1024 }) as AsyncIterable<Buffer>) {
    if (head.length < 4096) head = Buffer.concat([head, chunk.subarray(0, 4096 - head.length)]);
    hash.update(chunk);
    size += chunk.length;
  }
  return { size, sha256: hash.digest('hex'), head };
}

/**
 * The one byte range a Range header asks for, clipped to the file; null for none (or a form this
 * server answers with the whole file: several ranges, other units, nonsense); 'unsatisfiable' for
 * a range wholly past the end.
 */
export function byteRange(header: string | undefined, size: number): { start: number; end: number } | 'unsatisfiable' | null {
  if (header === undefined) return null;
  const match = /^bytes=\s*(\d*)\s*-\s*(\d*)\s*$/.exec(header);
  if (match === null || (match[1] === '' && match[2] === '')) return null;
  if (match[1] === '') {
    const suffix = Number(match[2]);
    if (suffix === 0 || size === 0) return 'unsatisfiable';
    return { start: Math.max(0, size - suffix), end: size - 1 };
  }
  const start = Number(match[1]);
  if (match[2] !== '' && Number(match[2]) < start) return null;
  if (start >= size) return 'unsatisfiable';
  return { start, end: match[2] === '' ? size - 1 : Math.min(Number(match[2]), size - 1) };
}

function chunkCount(session: UploadSession): number {
  return Math.max(1, Math.ceil(session.total_size / session.chunk_size));
}

interface MultipartUpload {
  file: IncomingFile;
  sha256: string;
  filename: string | null;
  contentType: string | null;
  fields: Map<string, string>;
}

/** Reads a multipart upload: the "file" part streamed to a temporary file, small text fields kept. */
async function readMultipartUpload(
  { req }: RequestContext,
  store: AttachmentStore,
  limit: number,
  refuse: (size: number, fields: Map<string, string>) => HttpError | null,
): Promise<MultipartUpload> {
  const boundary = multipartBoundary(req.headers['content-type']);
  if (boundary === null) throw new HttpError(400, 'INVALID_BODY', 'Expected a multipart/form-data body with a "file" field', {}, closing);
  const declared = req.headers['content-length'];
  if (declared !== undefined && Number(declared) > limit + MULTIPART_OVERHEAD) throw fileTooLarge(limit, closing);
  const reader = new MultipartReader(boundary);
  const fields = new Map<string, string>();
  let file: IncomingFile | null = null;
  let filename: string | null = null;
  let contentType: string | null = null;
  let current: { kind: 'file' } | { kind: 'field'; name: string; parts: Buffer[]; size: number } | { kind: 'skip' } | null = null;
  try {
    for await (const chunk of req as AsyncIterable<Buffer>) {
      for (const event of reader.write(chunk)) {
        if (event.type === 'part') {
          if (event.name === 'file') {
            if (file !== null) throw new HttpError(400, 'INVALID_BODY', 'Only one "file" field is accepted', {}, closing);
            file = await store.incoming();
            filename = event.filename;
            contentType = event.contentType;
            current = { kind: 'file' };
          } else if (event.filename === null) {
            current = { kind: 'field', name: event.name, parts: [], size: 0 };
          } else current = { kind: 'skip' };
        } else if (event.type === 'data') {
          if (current?.kind === 'file') {
            if (file!.size + event.data.length > limit) throw fileTooLarge(limit, closing);
            const refusal = refuse(file!.size + event.data.length, fields);
            if (refusal !== null) throw refusal;
            await file!.write(event.data);
          } else if (current?.kind === 'field') {
            current.size += event.data.length;
            if (current.size > TEXT_FIELD_MAX) throw invalidBody(`form field "${current.name}" is too long`);
            current.parts.push(Buffer.from(event.data));
          }
        } else {
          if (current?.kind === 'field' && !fields.has(current.name)) fields.set(current.name, Buffer.concat(current.parts).toString('utf8'));
          current = null;
        }
      }
    }
    reader.end();
    if (file === null) throw new HttpError(400, 'INVALID_BODY', 'Expected a multipart/form-data body with a "file" field');
    const sha256 = await file.finish();
    return { file, sha256, filename, contentType, fields };
  } catch (error) {
    await (file as IncomingFile | null)?.discard();
    if (error instanceof MultipartError) throw new HttpError(400, 'INVALID_BODY', error.message, {}, closing);
    if (error instanceof HttpError && error.status === 400 && !error.headers.Connection) {
      throw new HttpError(error.status, error.code, error.message, error.extra, reader.finished ? {} : closing);
    }
    throw error;
  }
}
