import type { IncomingMessage } from 'node:http';
import { HttpError } from './errors';

/** Default JSON body limit: note contents of several MB are normal, rescue copies reach 2,000,000 chars. */
export const DEFAULT_JSON_LIMIT = 32 * 1024 * 1024;
/** Sign-in, registration and other small bodies. */
export const SMALL_JSON_LIMIT = 64 * 1024;

export function tooLarge(limit: number): HttpError {
  return new HttpError(413, 'PAYLOAD_TOO_LARGE', `Request body exceeds ${limit} bytes`, { limit });
}

/** Reads the whole body, refusing more than limit bytes (by Content-Length up front, else while reading). */
export function readBody(req: IncomingMessage, limit: number): Promise<Buffer> {
  const declared = req.headers['content-length'];
  if (declared !== undefined && Number(declared) > limit) return Promise.reject(tooLarge(limit));
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    let done = false;
    const finish = (error: Error | null, body?: Buffer): void => {
      if (done) return;
      done = true;
      req.off('data', onData);
      if (error) reject(error);
      else resolve(body!);
    };
    const onData = (chunk: Buffer): void => {
      size += chunk.length;
      if (size > limit) {
        finish(tooLarge(limit));
        return;
      }
      chunks.push(chunk);
    };
    req.on('data', onData);
    req.once('end', () => finish(null, Buffer.concat(chunks, size)));
    req.once('error', (error) => finish(error));
  });
}

/** The body as a JSON object; an empty body is {}. */
export async function readJsonObject(req: IncomingMessage, limit: number = DEFAULT_JSON_LIMIT): Promise<Record<string, unknown>> {
  const raw = await readBody(req, limit);
  if (raw.length === 0) return {};
  let value: unknown;
  try {
    value = JSON.parse(raw.toString('utf8'));
  } catch {
    throw new HttpError(400, 'INVALID_JSON', 'Request body is not valid JSON');
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new HttpError(400, 'INVALID_BODY', 'Request body must be a JSON object');
  }
  return value as Record<string, unknown>;
}
