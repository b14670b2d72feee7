// The chunked upload protocol for very large files: the file's SHA-256 announced at init, one
// PUT per chunk (each with its own SHA-256, so a chunk damaged on the way is refused and sent
// again), then complete, where the server checks size and hash before it keeps the file. A new
// init for the same id, size and hash names the chunks the server already holds (also after it
// restarted), and only the others are sent.

import { isAxiosError } from 'axios';
import { api } from '../api/http';
import { ResumableUploadError } from './errors';
import { hashFileSha256, readBlobBytes, sha256Hex } from './hash';
import { CHUNK_TRIES, HASH_SLICE_BYTES, planChunks, uploadTimeoutMs } from './limits';

/** Header carrying a chunk's own SHA-256 (lower-case hex). */
export const CHUNK_HASH_HEADER = 'X-Chunk-Sha256';

export interface ResumableUploadInput {
  file: Blob & { name?: string };
  id: string;
  noteId?: string | number | null;
  onProgress?: (percent: number) => void;
}

export interface ResumableUploadResult {
  id: string;
  size: number;
}

interface InitAnswer {
  uploadId?: unknown;
  chunkSize?: unknown;
  received?: unknown;
}

function receivedChunks(value: unknown, count: number): Set<number> {
  const held = new Set<number>();
  if (!Array.isArray(value)) return held;
  for (const index of value) if (Number.isInteger(index) && index >= 0 && index < count) held.add(index as number);
  return held;
}

interface PreparedChunk {
  /** Sent as a slice of the file: browsers stream a Blob body far faster than a buffer's bytes. */
  body: Blob;
  hash: string;
}

async function prepareChunk(file: Blob, start: number, end: number): Promise<PreparedChunk> {
  const body = file.slice(start, end);
  return { body, hash: await sha256Hex(await readBlobBytes(body)) };
}

export async function resumableUpload({ file, id, noteId, onProgress }: ResumableUploadInput): Promise<ResumableUploadResult> {
  const progress = (percent: number): void => {
    try {
      onProgress?.(percent);
    } catch {
      // A progress display never stops the upload.
    }
  };
  const contentHash = await hashFileSha256(file, HASH_SLICE_BYTES, (fraction) => progress(Math.round(fraction * 5)));

  let init: InitAnswer;
  try {
    const response = await api.post<InitAnswer>('/attachments/resumable/init', {
      id,
      note_id: noteId != null && noteId !== '' ? String(noteId) : null,
      filename: typeof file.name === 'string' ? file.name : '',
      mime_type: file.type || 'application/octet-stream',
      total_size: file.size,
      content_hash: contentHash,
    });
    init = response.data ?? {};
  } catch (error) {
    if (isAxiosError(error) && error.response?.status === 404) throw error; // no chunked protocol: the caller falls back
    throw new ResumableUploadError('init', error);
  }
  const uploadId = typeof init.uploadId === 'string' || typeof init.uploadId === 'number' ? String(init.uploadId) : '';
  if (uploadId === '') throw new ResumableUploadError('init', new Error('the server named no upload'));

  const { chunkSize, count } = planChunks(file.size, init.chunkSize);
  const held = receivedChunks(init.received, count);
  const base = `/attachments/resumable/${encodeURIComponent(uploadId)}`;
  const toSend: number[] = [];
  for (let i = 0; i < count; i++) if (!held.has(i)) toSend.push(i);
  if (held.size > 0) progress(5 + Math.round((held.size / count) * 95));

  const prepare = (index: number): Promise<PreparedChunk> => {
    const pending = prepareChunk(file, index * chunkSize, Math.min(file.size, (index + 1) * chunkSize));
    pending.catch(() => undefined); // awaited in turn; never left unhandled when an earlier chunk fails
    return pending;
  };
  let sent = held.size;
  let next = toSend.length > 0 ? prepare(toSend[0]!) : null;
  for (let k = 0; k < toSend.length; k++) {
    const index = toSend[k]!;
    let chunk: PreparedChunk;
    try {
      chunk = await next!;
    } catch (error) {
      throw new ResumableUploadError('chunk', error, index, count);
    }
    // The next chunk is read and hashed while this one travels.
    next = k + 1 < toSend.length ? prepare(toSend[k + 1]!) : null;
    let lastError: unknown = null;
    let done = false;
    for (let attempt = 0; attempt < CHUNK_TRIES && !done; attempt++) {
      try {
        await api.put(`${base}/${index}`, chunk.body, {
          headers: { 'Content-Type': 'application/octet-stream', [CHUNK_HASH_HEADER]: chunk.hash },
          timeout: uploadTimeoutMs(chunk.body.size),
        });
        done = true;
      } catch (error) {
        lastError = error;
      }
    }
    if (!done) throw new ResumableUploadError('chunk', lastError, index, count);
    sent += 1;
    progress(5 + Math.round((sent / count) * 95));
  }

  try {
    const response = await api.post<{ id?: unknown; size?: unknown }>(`${base}/complete`, {}, { timeout: uploadTimeoutMs(file.size) });
    const answer = response.data ?? {};
    return {
      id: typeof answer.id === 'string' && answer.id !== '' ? answer.id : id,
      size: typeof answer.size === 'number' ? answer.size : file.size,
    };
  } catch (error) {
    throw new ResumableUploadError('complete', error);
  }
}
