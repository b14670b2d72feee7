import type { IncomingMessage, ServerResponse } from 'node:http';
import type { HttpError } from './errors';

export function sendJson(res: ServerResponse, status: number, body: unknown): void {
  sendJsonText(res, status, JSON.stringify(body));
}

/** For answers whose text is computed once. */
export function sendJsonText(res: ServerResponse, status: number, text: string): void {
  // Encoded once: measuring the length of a large answer and then writing it would walk it twice.
  sendJsonBuffer(res, status, Buffer.from(text, 'utf8'));
}

/** For answers already encoded as UTF-8 JSON. */
export function sendJsonBuffer(res: ServerResponse, status: number, body: Buffer): void {
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': body.length,
    'Cache-Control': 'no-store',
  });
  res.end(body);
}

export function sendError(res: ServerResponse, error: HttpError): void {
  for (const [name, value] of Object.entries(error.headers)) res.setHeader(name, value);
  sendJson(res, error.status, { ...error.extra, error: error.code, message: error.message });
}

/** The most unread request bytes read and dropped after a refusal (see sendRefusal). */
export const REFUSED_BODY_DRAIN_LIMIT = 16 * 1024 * 1024;

/**
 * Sends a refusal of a request whose body may not have been read to its end. A client still
 * sending its body when the connection closes sees a reset instead of the answer, so a body of
 * a stated length within the limit is read and dropped and the connection stays open; a larger
 * or unstated rest closes the connection (as the refusal's own headers may ask).
 */
export function sendRefusal(req: IncomingMessage, res: ServerResponse, error: HttpError): void {
  const declared = Number(req.headers['content-length']);
  if (!req.complete && Number.isFinite(declared) && declared <= REFUSED_BODY_DRAIN_LIMIT) {
    const headers = Object.fromEntries(Object.entries(error.headers).filter(([name]) => name.toLowerCase() !== 'connection'));
    req.resume();
    for (const [name, value] of Object.entries(headers)) res.setHeader(name, value);
    sendJson(res, error.status, { ...error.extra, error: error.code, message: error.message });
    return;
  }
  sendError(res, error);
}

export function sendNoContent(res: ServerResponse): void {
  res.writeHead(204, { 'Cache-Control': 'no-store' });
  res.end();
}
