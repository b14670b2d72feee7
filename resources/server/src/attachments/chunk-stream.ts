import type { EventEmitter } from 'node:events';
import { WRITE_BATCH } from './store';

/** What is read of a request body: its events, and the pause that holds it back while a batch is written. */
export interface BodyStream extends EventEmitter {
  pause(): unknown;
  resume(): unknown;
  /** True once the whole body arrived (as on an incoming HTTP message). */
  readonly complete?: boolean;
  /** True once the stream was torn down (the sender went away): no event will come any more. */
  readonly destroyed?: boolean;
}

/** The part of a file handle the writer uses. */
export interface PositionalFile {
  write(buffer: Buffer, offset: number, length: number, position: number): Promise<{ bytesWritten: number }>;
  datasync(): Promise<void>;
}

export async function writeAll(file: PositionalFile, bytes: Buffer, position: number): Promise<void> {
  let written = 0;
  while (written < bytes.length) written += (await file.write(bytes, written, bytes.length - written, position + written)).bytesWritten;
}

export interface BodyLimits {
  /** Bytes the body must hold. */
  expected: number;
  /** The failure for a body that goes past `expected` (nothing past it is written). */
  tooLong(received: number): Error;
  /** The failure for a body that ends short. */
  tooShort(received: number): Error;
  /** Sees every byte, in order, before it is written (hashing). */
  onBytes(data: Buffer): void;
  /** Bytes gathered before a write; one batch is written while the next is read. */
  batch?: number;
}

/**
 * Writes a body into the file from position while it arrives, then flushes it. Settles, resolved
 * or rejected, only once no write is running or still to start, so the caller may close the file
 * right after.
 */
export async function writeBodyAt(body: BodyStream, file: PositionalFile, position: number, limits: BodyLimits): Promise<void> {
  const batchSize = limits.batch ?? WRITE_BATCH;
  let received = 0;
  let next = position;
  let pending: Buffer[] = [];
  let pendingSize = 0;
  let inFlight: Promise<void> = Promise.resolve();
  let sending: Promise<void> = Promise.resolve();
  const send = async (): Promise<void> => {
    const batch = pending.length === 1 ? pending[0]! : Buffer.concat(pending, pendingSize);
    const at = next;
    next += pendingSize;
    pending = [];
    pendingSize = 0;
    await inFlight;
    inFlight = writeAll(file, batch, at);
    // Its failure is met where it is awaited (the next batch, the end, or the cleanup below).
    inFlight.catch(() => undefined);
  };
  try {
    await new Promise<void>((resolve, reject) => {
      let done = false;
      const finish = (error?: unknown): void => {
        if (done) return;
        done = true;
        body.off('data', onData);
        body.off('end', onEnd);
        body.off('error', finish);
        body.off('close', onClose);
        if (error === undefined) resolve();
        else reject(error);
      };
      const onData = (data: Buffer): void => {
        received += data.length;
        if (received > limits.expected) {
          finish(limits.tooLong(received));
          return;
        }
        limits.onBytes(data);
        pending.push(data);
        pendingSize += data.length;
        if (pendingSize >= batchSize) {
          body.pause();
          sending = send();
          sending.then(() => done || body.resume(), finish);
        }
      };
      const onEnd = (): void => finish();
      const onClose = (): void => finish(body.complete ? undefined : new Error('the body was not sent to its end'));
      body.on('data', onData);
      body.once('end', onEnd);
      body.once('error', finish);
      body.once('close', onClose);
      // Gone before its turn came (a send waiting behind another one): its close is past.
      if (body.destroyed === true) finish(new Error('the body was not sent to its end'));
    });
    if (received !== limits.expected) throw limits.tooShort(received);
    if (pendingSize > 0) await send();
    await inFlight;
    await file.datasync();
  } finally {
    // A send cut short by a failure (the client gone mid-body) may be about to write: let it end first.
    await sending.catch(() => undefined);
    await inFlight.catch(() => undefined);
  }
}
