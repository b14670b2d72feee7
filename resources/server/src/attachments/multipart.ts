/**
 * Streaming multipart/form-data reader: parts arrive as events while the body is read, so a file
 * part of hundreds of megabytes is never held in memory.
 */

export type MultipartEvent =
  | { type: 'part'; name: string; filename: string | null; contentType: string | null }
  | { type: 'data'; data: Buffer }
  | { type: 'end-part' };

const CRLF = Buffer.from('\r\n');
const HEADER_END = Buffer.from('\r\n\r\n');
const MAX_HEADER_BYTES = 16 * 1024;
const MAX_PARTS = 16;

export class MultipartError extends Error {}

/** The boundary of a multipart/form-data Content-Type, or null. */
export function multipartBoundary(contentType: string | undefined): string | null {
  if (contentType === undefined) return null;
  const [type, ...params] = contentType.split(';');
  if (type!.trim().toLowerCase() !== 'multipart/form-data') return null;
  for (const param of params) {
    const eq = param.indexOf('=');
    if (eq < 0) continue;
    if (param.slice(0, eq).trim().toLowerCase() !== 'boundary') continue;
    let value = param.slice(eq + 1).trim();
    if (value.startsWith('"') && value.endsWith('"') && value.length >= 2) value = value.slice(1, -1);
    // RFC 2046: 1..70 characters.
    return value.length >= 1 && value.length <= 70 ? value : null;
  }
  return null;
}

type State = 'preamble' | 'after-delimiter' | 'headers' | 'body' | 'done';

export class MultipartReader {
  private readonly delimiter: Buffer;
  private buffer: Buffer = Buffer.alloc(0);
  private state: State = 'preamble';
  private parts = 0;

  constructor(boundary: string) {
    this.delimiter = Buffer.from(`\r\n--${boundary}`);
    // The first delimiter has no line break in front of it: reading as if one came first keeps one search.
    this.buffer = Buffer.from(CRLF);
  }

  get finished(): boolean {
    return this.state === 'done';
  }

  /** Feeds bytes; answers the events they complete. */
  write(chunk: Buffer): MultipartEvent[] {
    this.buffer = this.buffer.length === 0 ? chunk : Buffer.concat([this.buffer, chunk]);
    const events: MultipartEvent[] = [];
    for (;;) {
      if (this.state === 'done') {
        this.buffer = Buffer.alloc(0); // epilogue is ignored
        return events;
      }
      if (this.state === 'preamble' || this.state === 'body') {
        const at = this.buffer.indexOf(this.delimiter);
        if (at < 0) {
          // Keep what could be the start of a delimiter split across chunks.
          const keep = Math.min(this.buffer.length, this.delimiter.length - 1);
          const emit = this.buffer.length - keep;
          if (this.state === 'body' && emit > 0) events.push({ type: 'data', data: this.buffer.subarray(0, emit) });
          else if (this.state === 'preamble' && emit > MAX_HEADER_BYTES) throw new MultipartError('no multipart boundary found');
          this.buffer = this.buffer.subarray(emit);
          return events;
        }
        if (this.state === 'body') {
          if (at > 0) events.push({ type: 'data', data: this.buffer.subarray(0, at) });
          events.push({ type: 'end-part' });
        }
        this.buffer = this.buffer.subarray(at + this.delimiter.length);
        this.state = 'after-delimiter';
        continue;
      }
      if (this.state === 'after-delimiter') {
        if (this.buffer.length < 2) return events;
        const two = this.buffer.subarray(0, 2).toString('latin1');
        if (two === '--') {
          this.state = 'done';
          continue;
        }
        // Transport padding (spaces/tabs) may follow the boundary before the line break.
        const lineEnd = this.buffer.indexOf(CRLF);
        if (lineEnd < 0) {
          if (this.buffer.length > 256) throw new MultipartError('malformed multipart boundary line');
          return events;
        }
        if (!/^[ \t]*$/.test(this.buffer.subarray(0, lineEnd).toString('latin1'))) throw new MultipartError('malformed multipart boundary line');
        this.buffer = this.buffer.subarray(lineEnd + 2);
        this.state = 'headers';
        continue;
      }
      // headers
      const end = this.buffer.indexOf(HEADER_END);
      if (end < 0) {
        if (this.buffer.length > MAX_HEADER_BYTES) throw new MultipartError('multipart part headers too long');
        // A part without headers starts with the blank line right away.
        if (this.buffer.length >= 2 && this.buffer[0] === 13 && this.buffer[1] === 10) {
          throw new MultipartError('multipart part without Content-Disposition');
        }
        return events;
      }
      if (++this.parts > MAX_PARTS) throw new MultipartError('too many multipart parts');
      events.push(parsePartHeaders(this.buffer.subarray(0, end).toString('utf8')));
      this.buffer = this.buffer.subarray(end + HEADER_END.length);
      this.state = 'body';
    }
  }

  /** Call at the end of the body: a body cut short is refused. */
  end(): void {
    if (this.state !== 'done') throw new MultipartError('multipart body ended before its closing boundary');
  }
}

function parsePartHeaders(text: string): MultipartEvent {
  let name: string | null = null;
  let filename: string | null = null;
  let contentType: string | null = null;
  for (const line of text.split('\r\n')) {
    const colon = line.indexOf(':');
    if (colon < 0) continue;
    const header = line.slice(0, colon).trim().toLowerCase();
    const value = line.slice(colon + 1).trim();
    if (header === 'content-type') contentType = value;
    if (header !== 'content-disposition') continue;
    const params = dispositionParams(value);
    name = params.get('name') ?? null;
    const extended = params.get('filename*');
    if (extended !== undefined) filename = decodeExtended(extended);
    filename ??= params.get('filename') ?? null;
  }
  if (name === null) throw new MultipartError('multipart part without a field name');
  return { type: 'part', name, filename, contentType };
}

/**
 * form-data; name="file"; filename="a.png" → Map of the parameters. Browsers send quoted values
 * as they are (a backslash is part of a Windows path, not an escape; quotes arrive as %22).
 */
function dispositionParams(value: string): Map<string, string> {
  const params = new Map<string, string>();
  const pattern = /;\s*([^=;\s]+)\s*=\s*(?:"([^"]*)"|([^;]*))/g;
  let match: RegExpExecArray | null;
  while ((match = pattern.exec(value)) !== null) {
    const key = match[1]!.toLowerCase();
    const raw = match[2] !== undefined ? match[2] : match[3]!.trim();
    if (!params.has(key)) params.set(key, raw);
  }
  return params;
}

function decodeExtended(value: string): string | null {
  const match = /^([^']*)'[^']*'(.*)$/.exec(value);
  if (!match || !/^utf-8$/i.test(match[1]!)) return null;
  try {
    return decodeURIComponent(match[2]!);
  } catch {
    return null;
  }
}
