// Sizes and time-outs of attachment uploads.

/** Files at least this large are checked against the server's limit before uploading. */
export const UPLOAD_PRECHECK_MIN_BYTES = 2 * 1024 * 1024;
/** Files larger than this go up in chunks that survive a dropped connection. */
export const RESUMABLE_THRESHOLD_BYTES = 90 * 1024 * 1024;
/** Hashing reads the file this much at a time. */
export const HASH_SLICE_BYTES = 4 * 1024 * 1024;
/** Chunk size when the server names none. */
export const DEFAULT_CHUNK_SIZE = 5 * 1024 * 1024;
/** Sends of one chunk: the first and two more, without pause. */
export const CHUNK_TRIES = 3;

function nonNegative(value: number): number {
  return Number.isFinite(value) && value > 0 ? value : 0;
}

/** A minute plus 1 ms per 100 bytes, at most half an hour. */
export function uploadTimeoutMs(bytes: number): number {
  return Math.min(1_800_000, 60_000 + Math.round(nonNegative(bytes) / 100));
}

/** A minute plus 1 ms per 100 characters, at most five minutes. */
export function adaptiveSaveTimeoutMs(characters: number): number {
  return Math.min(300_000, 60_000 + Math.round(nonNegative(characters) / 100));
}

export interface ChunkPlan {
  chunkSize: number;
  count: number;
}

/** How a file of `size` bytes is cut: the server's chunk size when positive, else 5 MiB. */
export function planChunks(size: number, serverChunkSize: unknown): ChunkPlan {
  const chunkSize = typeof serverChunkSize === 'number' && Number.isFinite(serverChunkSize) && serverChunkSize > 0 ? Math.floor(serverChunkSize) : DEFAULT_CHUNK_SIZE;
  return { chunkSize, count: Math.max(1, Math.ceil(nonNegative(size) / chunkSize)) };
}

/** "512 B", "1.5 KB", "2.25 MB". */
export function formatSizeText(bytes: number): string {
  const size = nonNegative(bytes);
  if (size < 1024) return `${Math.round(size)} B`;
  if (size < 1024 * 1024) return `${(size / 1024).toFixed(1)} KB`;
  return `${(size / (1024 * 1024)).toFixed(2)} MB`;
}
