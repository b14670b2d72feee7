import { createHash } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { open, stat } from 'node:fs/promises';
import { pipeline } from 'node:stream/promises';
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

const attachmentNotFound = (): HttpError => new HttpError(404, 'ATTACHMENT_NOT_FOUND', 'Attachment not found');
const uploadNotFound = (): HttpError => new HttpError(404, 'UPLOAD_NOT_FOUND', 'Upload session not found or expired');
// Sent as the answer to a body that was not read to its end: the connection cannot carry another request.
const closing = { Connection: 'close' };
const fileTooLarge = (limit: number, headers: Record<string, string> = {}): HttpError =>
  new HttpError(413, 'FILE_TOO_LARGE', `File exceeds the upload limit of ${limit} bytes`, { limit }, headers);
const quotaExceeded = (quota: number, headers: Record<string, string> = {}): HttpError =>
  new HttpError(413, 'QUOTA_EXCEEDED', `Attachments would exceed the storage quota of ${quota} bytes`, { limit: quota }, headers);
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

  const withinQuota = (userId: number, size: number, replacing: string): boolean =>
    quota <= 0 || store.usedBy(userId, replacing) + size <= quota;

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
    const result = await readMultipartUpload(ctx, store, maxUploadSize);
    const { file, sha256 } = result;
    try {
      const id = clientId(result.fields.get('id')) ?? store.newId();
      const note = noteId(result.fields.get('note_id'));
      if (!withinQuota(user.id, file.size, id)) throw quotaExceeded(quota);
      const owner = store.get(id);
      if (owner !== null && owner.user_id !== user.id) throw idTaken();
      const record = await store.keep(file, sha256, {
        id,
        userId: user.id,
        noteId: note,
        filename: cleanFilename(result.filename),
        mimeType: recordedType(file.head, result.contentType),
      });
      if (record === null) throw idTaken();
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
    ['GET', ':id', async ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      const record = store.owned(user.id, id!);
      if (record === null) throw attachmentNotFound();
      const path = store.filePath(record);
      if (!(await fileExists(path))) throw attachmentNotFound();
      res.writeHead(200, {
        'Content-Type': record.mime_type,
        'Content-Length': record.size,
        'Content-Disposition': contentDisposition(record.mime_type, record.filename),
        'X-Content-Type-Options': 'nosniff',
        // Opened directly, the file is its own sandboxed, script-less document.
        'Content-Security-Policy': "sandbox; default-src 'none'; img-src 'self' data:; media-src 'self'; style-src 'unsafe-inline'",
        'Cross-Origin-Resource-Policy': 'same-site',
        'Cache-Control': 'private, no-store',
        ETag: `"${record.sha256}"`,
      });
      await pipeline(createReadStream(path), res);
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
    ['PUT', 'resumable/:uploadId/:index', async ({ req, res }, [uploadId, indexText]) => {
      const { user } = sessions.authenticate(req);
      const session = store.session(user.id, uploadId!);
      if (session === null) throw uploadNotFound();
      if (!CHUNK_INDEX.test(indexText!)) throw new HttpError(400, 'INVALID_CHUNK_INDEX', 'Chunk index must be a whole number from 0', {}, closing);
      const index = Number(indexText);
      const count = chunkCount(session);
      if (index >= count) throw new HttpError(400, 'CHUNK_OUT_OF_RANGE', `This upload has ${count} chunks (0 to ${count - 1})`, { chunks: count }, closing);
      const expected = Math.min(session.chunk_size, session.total_size - index * session.chunk_size);
      const bytes = await readBody(req, session.chunk_size).catch((error: unknown) => {
        if (error instanceof HttpError && error.status === 413) {
          throw new HttpError(413, 'CHUNK_TOO_LARGE', `A chunk holds at most ${session.chunk_size} bytes`, { limit: session.chunk_size }, closing);
        }
        throw error;
      });
      if (bytes.length !== expected) {
        throw new HttpError(400, 'CHUNK_SIZE_MISMATCH', `Chunk ${index} must hold ${expected} bytes, got ${bytes.length}`, { expected });
      }
      const sha256 = createHash('sha256').update(bytes).digest('hex');
      const claimed = req.headers[CHUNK_HASH_HEADER];
      if (claimed !== undefined) {
        const text = Array.isArray(claimed) ? claimed[0]! : claimed;
        if (!HASH.test(text)) throw invalidBody(`${CHUNK_HASH_HEADER} must be a hex SHA-256`);
        if (text.toLowerCase() !== sha256) {
          throw new HttpError(400, 'CHUNK_HASH_MISMATCH', `Chunk ${index} does not match its hash; send it again`, { index });
        }
      }
      if (store.chunkHash(session.upload_id, index) !== sha256) {
        // Written at its offset and flushed before it is recorded: an acknowledged chunk is on disk whole.
        if (completing.has(session.upload_id)) throw new HttpError(409, 'UPLOAD_BUSY', 'This upload is being completed');
        writing.set(session.upload_id, (writing.get(session.upload_id) ?? 0) + 1);
        try {
          await writeChunk(session, index, bytes);
        } finally {
          const left = writing.get(session.upload_id)! - 1;
          if (left === 0) writing.delete(session.upload_id);
          else writing.set(session.upload_id, left);
        }
        if (store.session(user.id, session.upload_id) === null) throw uploadNotFound();
        store.recordChunk(session.upload_id, index, sha256);
        advance(session.upload_id, index, bytes, true);
      } else {
        advance(session.upload_id, index, bytes, false);
      }
      store.touch(session);
      sendJson(res, 200, { index, size: bytes.length, sha256 });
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
      try {
        sendJson(res, 200, await complete(session));
      } finally {
        completing.delete(session.upload_id);
      }
    }],
  ]);

  async function writeChunk(session: UploadSession, index: number, bytes: Buffer): Promise<void> {
    let handle;
    try {
      handle = await open(store.uploadData(session.upload_id), 'r+');
    } catch {
      throw uploadNotFound(); // completed or dropped meanwhile
    }
    try {
      let written = 0;
      while (written < bytes.length) {
        written += (await handle.write(bytes, written, bytes.length - written, index * session.chunk_size + written)).bytesWritten;
      }
      await handle.sync();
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
    store.dropSession(session.upload_id);
    if (record === null) throw idTaken();
    return { id: record.id, size: record.size, filename: record.filename, mime_type: record.mime_type };
  }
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
async function readMultipartUpload({ req }: RequestContext, store: AttachmentStore, limit: number): Promise<MultipartUpload> {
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
