// SHA-256 of files too large to hold in memory, read a slice at a time.

import type { IHasher } from 'hash-wasm';
import { HASH_SLICE_BYTES } from './limits';

/** The bytes of a blob (engines and test pages without Blob.arrayBuffer read through FileReader). */
export function readBlobBytes(blob: Blob): Promise<ArrayBuffer> {
  if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error ?? new Error('the file could not be read'));
    reader.readAsArrayBuffer(blob);
  });
}

let spare: IHasher | null = null;

/** A hasher ready for use; hand it back with `release` so the next hash skips setting one up. */
async function takeHasher(): Promise<IHasher> {
  // The hasher (WebAssembly) is loaded with the first large upload, not with the page.
  const hasher = spare ?? (await (await import('hash-wasm')).createSHA256());
  spare = null;
  hasher.init();
  return hasher;
}

function release(hasher: IHasher): void {
  spare = hasher;
}

function hex(digest: ArrayBuffer): string {
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

/**
 * Lower-case hex SHA-256 of some bytes: the browser's own digest where the page may use it (it
 * runs off the page's thread, several times faster), else the WebAssembly hasher.
 */
export async function sha256Hex(bytes: ArrayBuffer | Uint8Array): Promise<string> {
  const subtle = globalThis.crypto?.subtle;
  if (subtle && typeof subtle.digest === 'function') {
    try {
      return hex(await subtle.digest('SHA-256', bytes as BufferSource));
    } catch {
      // Refused (an insecure page, an engine without it): the hasher below does the same.
    }
  }
  const hasher = await takeHasher();
  try {
    hasher.update(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
    return hasher.digest('hex');
  } finally {
    release(hasher);
  }
}

/**
 * Lower-case hex SHA-256 of a file, read `sliceSize` bytes at a time (the next slice is read
 * while the current one is hashed). Progress goes from 0 to 1; an empty file reports 1.
 */
export async function hashFileSha256(file: Blob, sliceSize: number = HASH_SLICE_BYTES, onProgress?: (fraction: number) => void): Promise<string> {
  const step = Number.isFinite(sliceSize) && sliceSize > 0 ? Math.floor(sliceSize) : HASH_SLICE_BYTES;
  const hasher = await takeHasher();
  try {
    const size = file.size;
    const read = (start: number): Promise<ArrayBuffer> => {
      const pending = readBlobBytes(file.slice(start, Math.min(start + step, size)));
      pending.catch(() => undefined); // awaited below; a failure after an earlier one is not left unhandled
      return pending;
    };
    let next: Promise<ArrayBuffer> | null = size > 0 ? read(0) : null;
    for (let offset = 0; offset < size; offset += step) {
      const bytes = await next!;
      const following = offset + step;
      next = following < size ? read(following) : null;
      hasher.update(new Uint8Array(bytes));
      onProgress?.(Math.min(1, (offset + bytes.byteLength) / size));
    }
    if (size === 0) onProgress?.(1);
    return hasher.digest('hex');
  } catch (error) {
    hasher.init();
    throw error;
  } finally {
    release(hasher);
  }
}
