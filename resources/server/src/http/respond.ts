import type { ServerResponse } from 'node:http';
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

export function sendNoContent(res: ServerResponse): void {
  res.writeHead(204, { 'Cache-Control': 'no-store' });
  res.end();
}
