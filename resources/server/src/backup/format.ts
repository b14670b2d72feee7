import { createCipheriv, createDecipheriv, createHmac, randomBytes, scrypt, timingSafeEqual } from 'node:crypto';

/**
 * Backup file (".tavrin"), format version 1. Documented in the server README ("Backup file").
 *
 *   header (72 bytes, clear):
 *     0  "TAVRINBK"            magic
 *     8  u8  format version    1
 *     9  u8  KDF               1 = scrypt
 *    10  u8  log2 N            16
 *    11  u8  r                 8
 *    12  u8  p                 1
 *    13  u8  log2 frame size   20 (1 MiB of plain text per frame at most)
 *    14  2 bytes               zero
 *    16  16 bytes              scrypt salt
 *    32  8 bytes               nonce prefix
 *    40  32 bytes              HMAC-SHA256 of bytes 0..40 under the MAC key
 *   frames, until the one flagged final:
 *     u32 BE plain length L, L bytes AES-256-GCM cipher text, 16-byte tag;
 *     nonce = prefix || u32 BE frame number (from 0), additional data = 1 byte: 1 on the last frame, else 0.
 *
 * scrypt(password UTF-8, salt, 64 bytes): bytes 0..32 the frame key, 32..64 the header MAC key, so a
 * wrong password is told apart (header MAC) from a damaged file (a frame that does not open).
 * The plain text of the frames, joined, is a POSIX tar archive (see archive.ts).
 */

export const MAGIC = Buffer.from('TAVRINBK', 'latin1');
export const FORMAT_VERSION = 1;
export const HEADER_BYTES = 72;
export const TAG_BYTES = 16;
export const KDF_SCRYPT = 1;
export const DEFAULT_KDF = { log2N: 16, r: 8, p: 1 };
export const FRAME_LOG2 = 20;
export const FRAME_PLAIN_MAX = 1 << FRAME_LOG2;

/** A file that is not a backup of this format, or one that was damaged or cut short. */
export class BackupFormatError extends Error {}
/** The header does not open with this password. */
export class WrongPasswordError extends Error {}

export interface BackupKeys {
  frameKey: Buffer;
  macKey: Buffer;
}

export interface ParsedHeader {
  bytes: Buffer;
  version: number;
  kdf: { log2N: number; r: number; p: number };
  salt: Buffer;
  noncePrefix: Buffer;
  mac: Buffer;
}

export function deriveKeys(password: string, salt: Buffer, kdf: { log2N: number; r: number; p: number }): Promise<BackupKeys> {
  const N = 2 ** kdf.log2N;
  return new Promise((resolve, reject) => {
    scrypt(Buffer.from(password, 'utf8'), salt, 64, { N, r: kdf.r, p: kdf.p, maxmem: 256 * N * kdf.r + 1024 * 1024 }, (error, key) => {
      if (error) reject(error);
      else resolve({ frameKey: key.subarray(0, 32), macKey: key.subarray(32, 64) });
    });
  });
}

export async function newHeader(password: string): Promise<{ header: Buffer; keys: BackupKeys; noncePrefix: Buffer }> {
  const header = Buffer.alloc(HEADER_BYTES);
  MAGIC.copy(header, 0);
  header[8] = FORMAT_VERSION;
  header[9] = KDF_SCRYPT;
  header[10] = DEFAULT_KDF.log2N;
  header[11] = DEFAULT_KDF.r;
  header[12] = DEFAULT_KDF.p;
  header[13] = FRAME_LOG2;
  const salt = randomBytes(16);
  const noncePrefix = randomBytes(8);
  salt.copy(header, 16);
  noncePrefix.copy(header, 32);
  const keys = await deriveKeys(password, salt, DEFAULT_KDF);
  createHmac('sha256', keys.macKey).update(header.subarray(0, 40)).digest().copy(header, 40);
  return { header, keys, noncePrefix };
}

/** Reads the clear header; refuses anything that is not a backup of a version this server reads. */
export function parseHeader(bytes: Buffer): ParsedHeader {
  if (bytes.length < HEADER_BYTES || !bytes.subarray(0, 8).equals(MAGIC)) {
    throw new BackupFormatError('This file is not a Tavrin backup');
  }
  const version = bytes[8]!;
  if (version !== FORMAT_VERSION) throw new BackupFormatError(`Backup format version ${version} is not supported (this server reads version ${FORMAT_VERSION})`);
  const kdf = { log2N: bytes[10]!, r: bytes[11]!, p: bytes[12]! };
  // Bounds keep a crafted header from asking for gigabytes of scrypt memory.
  if (bytes[9] !== KDF_SCRYPT || kdf.log2N < 10 || kdf.log2N > 20 || kdf.r < 1 || kdf.r > 16 || kdf.p < 1 || kdf.p > 4 || bytes[13] !== FRAME_LOG2) {
    throw new BackupFormatError('The backup header is damaged');
  }
  return {
    bytes: Buffer.from(bytes.subarray(0, HEADER_BYTES)),
    version,
    kdf,
    salt: Buffer.from(bytes.subarray(16, 32)),
    noncePrefix: Buffer.from(bytes.subarray(32, 40)),
    mac: Buffer.from(bytes.subarray(40, 72)),
  };
}

/** The keys of a parsed header, or WrongPasswordError. */
export async function openHeader(header: ParsedHeader, password: string): Promise<BackupKeys> {
  const keys = await deriveKeys(password, header.salt, header.kdf);
  const mac = createHmac('sha256', keys.macKey).update(header.bytes.subarray(0, 40)).digest();
  if (!timingSafeEqual(mac, header.mac)) throw new WrongPasswordError('Wrong password');
  return keys;
}

function nonce(prefix: Buffer, counter: number): Buffer {
  const iv = Buffer.alloc(12);
  prefix.copy(iv, 0);
  iv.writeUInt32BE(counter, 8);
  return iv;
}

/** Seals plain text into numbered frames. */
export class FrameSealer {
  private counter = 0;
  constructor(
    private readonly key: Buffer,
    private readonly prefix: Buffer,
  ) {}

  seal(plain: Buffer, final: boolean): Buffer {
    if (plain.length > FRAME_PLAIN_MAX) throw new Error('frame too large');
    if (this.counter > 0xffffffff) throw new Error('backup too large');
    const cipher = createCipheriv('aes-256-gcm', this.key, nonce(this.prefix, this.counter++));
    cipher.setAAD(Buffer.from([final ? 1 : 0]));
    const head = Buffer.alloc(4);
    head.writeUInt32BE(plain.length, 0);
    return Buffer.concat([head, cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
  }
}

/**
 * Opens frames as their bytes arrive (any split). Synchronous, so one reader serves a streaming pass
 * and a pass inside a database transaction alike.
 */
export class FrameOpener {
  private buffer: Buffer = Buffer.alloc(0);
  private counter = 0;
  private finished = false;
  constructor(
    private readonly key: Buffer,
    private readonly prefix: Buffer,
  ) {}

  get done(): boolean {
    return this.finished;
  }

  push(chunk: Buffer): Buffer[] {
    this.buffer = this.buffer.length === 0 ? chunk : Buffer.concat([this.buffer, chunk]);
    const out: Buffer[] = [];
    for (;;) {
      if (this.buffer.length === 0) break;
      if (this.finished) throw new BackupFormatError('The backup file has data after its end');
      if (this.buffer.length < 4) break;
      const length = this.buffer.readUInt32BE(0);
      if (length > FRAME_PLAIN_MAX) throw new BackupFormatError('The backup file is damaged');
      const total = 4 + length + TAG_BYTES;
      if (this.buffer.length < total) break;
      out.push(this.open(this.buffer.subarray(4, 4 + length), this.buffer.subarray(4 + length, total)));
      this.buffer = this.buffer.subarray(total);
    }
    return out;
  }

  private open(body: Buffer, tag: Buffer): Buffer {
    const iv = nonce(this.prefix, this.counter++);
    // A frame opens either as the last one or as an inner one: the flag is authenticated, never sent.
    for (const flag of [0, 1]) {
      try {
        const decipher = createDecipheriv('aes-256-gcm', this.key, iv);
        decipher.setAAD(Buffer.from([flag]));
        decipher.setAuthTag(tag);
        const plain = Buffer.concat([decipher.update(body), decipher.final()]);
        if (flag === 1) this.finished = true;
        return plain;
      } catch {
        // try the other flag
      }
    }
    throw new BackupFormatError('The backup file is damaged (a block does not authenticate)');
  }

  /** At the end of the input: a file without its last frame was cut short. */
  end(): void {
    if (!this.finished || this.buffer.length > 0) throw new BackupFormatError('The backup file is incomplete (cut short)');
  }
}

// ---- tar (POSIX ustar) ----

const BLOCK = 512;

function octal(value: number, width: number): string {
  return value.toString(8).padStart(width - 1, '0') + '\0';
}

/** A ustar header for a regular file (sizes past 8 GiB use the base-256 form). */
export function tarHeader(name: string, size: number, mtimeMs: number): Buffer {
  const nameBytes = Buffer.from(name, 'utf8');
  if (nameBytes.length > 100) throw new Error(`tar name too long: ${name}`);
  const h = Buffer.alloc(BLOCK);
  nameBytes.copy(h, 0);
  h.write(octal(0o600, 8), 100, 'latin1');
  h.write(octal(0, 8), 108, 'latin1');
  h.write(octal(0, 8), 116, 'latin1');
  if (size < 8 ** 11) h.write(octal(size, 12), 124, 'latin1');
  else {
    h[124] = 0x80;
    h.writeBigUInt64BE(BigInt(size), 128);
  }
  h.write(octal(Math.floor(mtimeMs / 1000), 12), 136, 'latin1');
  h.write('        ', 148, 'latin1');
  h[156] = 0x30; // '0' regular file
  h.write('ustar\0', 257, 'latin1');
  h.write('00', 263, 'latin1');
  let sum = 0;
  for (const byte of h) sum += byte;
  h.write(octal(sum, 7) + ' ', 148, 'latin1');
  return h;
}

export const tarPadding = (size: number): Buffer => Buffer.alloc((BLOCK - (size % BLOCK)) % BLOCK);
export const TAR_END = Buffer.alloc(BLOCK * 2);

export type TarEvent = { type: 'entry'; name: string; size: number } | { type: 'data'; data: Buffer } | { type: 'end-entry' } | { type: 'end' };

/** Reads a tar stream pushed in pieces; answers events. Only regular files are accepted. */
export class TarReader {
  private buffer: Buffer = Buffer.alloc(0);
  private remaining = 0;
  private padding = 0;
  private inEntry = false;
  private ended = false;

  get done(): boolean {
    return this.ended;
  }

  push(chunk: Buffer): TarEvent[] {
    this.buffer = this.buffer.length === 0 ? chunk : Buffer.concat([this.buffer, chunk]);
    const events: TarEvent[] = [];
    for (;;) {
      if (this.ended) {
        if (this.buffer.some((b) => b !== 0)) throw new BackupFormatError('The backup archive has data after its end');
        this.buffer = Buffer.alloc(0);
        return events;
      }
      if (this.inEntry) {
        if (this.remaining > 0) {
          if (this.buffer.length === 0) return events;
          const take = Math.min(this.remaining, this.buffer.length);
          events.push({ type: 'data', data: this.buffer.subarray(0, take) });
          this.buffer = this.buffer.subarray(take);
          this.remaining -= take;
          if (this.remaining > 0) return events;
        }
        if (this.buffer.length < this.padding) return events;
        this.buffer = this.buffer.subarray(this.padding);
        this.inEntry = false;
        events.push({ type: 'end-entry' });
        continue;
      }
      if (this.buffer.length < BLOCK) return events;
      const h = this.buffer.subarray(0, BLOCK);
      if (h.every((b) => b === 0)) {
        // Two zero blocks close the archive.
        if (this.buffer.length < BLOCK * 2) return events;
        if (!this.buffer.subarray(BLOCK, BLOCK * 2).every((b) => b === 0)) throw new BackupFormatError('The backup archive is damaged');
        this.buffer = this.buffer.subarray(BLOCK * 2);
        this.ended = true;
        events.push({ type: 'end' });
        continue;
      }
      let sum = 0;
      for (let i = 0; i < BLOCK; i++) sum += i >= 148 && i < 156 ? 32 : h[i]!;
      const stored = parseInt(h.subarray(148, 156).toString('latin1').replace(/[\0 ]+$/, ''), 8);
      if (stored !== sum || h.subarray(257, 262).toString('latin1') !== 'ustar' || (h[156] !== 0x30 && h[156] !== 0)) {
        throw new BackupFormatError('The backup archive is damaged');
      }
      const end = h.indexOf(0);
      const name = h.subarray(0, end < 0 || end > 100 ? 100 : end).toString('utf8');
      let size: number;
      if (h[124]! & 0x80) size = Number(h.readBigUInt64BE(128));
      else size = parseInt(h.subarray(124, 136).toString('latin1').replace(/[\0 ]+$/, '') || '0', 8);
      if (!Number.isSafeInteger(size) || size < 0) throw new BackupFormatError('The backup archive is damaged');
      this.buffer = this.buffer.subarray(BLOCK);
      this.inEntry = true;
      this.remaining = size;
      this.padding = (BLOCK - (size % BLOCK)) % BLOCK;
      events.push({ type: 'entry', name, size });
    }
  }
}
