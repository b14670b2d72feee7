import { describe, expect, it } from 'vitest';
import { MultipartError, MultipartReader, multipartBoundary, type MultipartEvent } from '../src/attachments/multipart';

const BOUNDARY = 'b0undary';
const body = (parts: { headers: string; data: Buffer | string }[], epilogue = ''): Buffer =>
  Buffer.concat([
    Buffer.from('preamble text\r\n'),
    ...parts.flatMap((part) => [Buffer.from(`--${BOUNDARY}\r\n${part.headers}\r\n\r\n`), Buffer.from(part.data), Buffer.from('\r\n')]),
    Buffer.from(`--${BOUNDARY}--${epilogue}`),
  ]);

/** Feeds the body cut at the given sizes (cycling) and folds the events into parts. */
function read(bytes: Buffer, sizes: number[]): { name: string; filename: string | null; data: Buffer }[] {
  const reader = new MultipartReader(BOUNDARY);
  const events: MultipartEvent[] = [];
  for (let at = 0, i = 0; at < bytes.length; i++) {
    const size = sizes[i % sizes.length]!;
    events.push(...reader.write(bytes.subarray(at, at + size)));
    at += size;
  }
  reader.end();
  const parts: { name: string; filename: string | null; data: Buffer }[] = [];
  for (const event of events) {
    if (event.type === 'part') parts.push({ name: event.name, filename: event.filename, data: Buffer.alloc(0) });
    else if (event.type === 'data') parts.at(-1)!.data = Buffer.concat([parts.at(-1)!.data, event.data]);
  }
  return parts;
}

describe('multipart reader', () => {
  // File bytes that look like the start of a delimiter must come through whole, however the body is cut.
  const tricky = Buffer.concat([Buffer.from(`\r\n--b0und\r\n--${BOUNDARY.slice(0, -1)}`), Buffer.from([0, 13, 10, 45, 45]), Buffer.from('\r\n-')]);
  const sample = body([
    { headers: 'Content-Disposition: form-data; name="id"', data: 'a_123456' },
    { headers: 'Content-Disposition: form-data; name="note_id"', data: '' },
    { headers: 'Content-Disposition: form-data; name="file"; filename="C:\\docs\\a.png"\r\nContent-Type: image/png', data: tricky },
  ], '\r\nepilogue');

  it.each([[[1]], [[2]], [[3, 7]], [[13]], [[64]], [[sample.length]]])('reads the same parts when the body arrives in pieces of %j bytes', (sizes) => {
    expect(read(sample, sizes)).toEqual([
      { name: 'id', filename: null, data: Buffer.from('a_123456') },
      { name: 'note_id', filename: null, data: Buffer.alloc(0) },
      { name: 'file', filename: 'C:\\docs\\a.png', data: tricky },
    ]);
  });

  it.each([
    ['a body without the closing boundary', Buffer.from(`--${BOUNDARY}\r\nContent-Disposition: form-data; name="file"\r\n\r\nabc`)],
    ['a part without a name', Buffer.from(`--${BOUNDARY}\r\nContent-Type: text/plain\r\n\r\nabc\r\n--${BOUNDARY}--`)],
    ['garbage after the boundary', Buffer.from(`--${BOUNDARY}xx\r\n\r\n--${BOUNDARY}--`)],
  ])('refuses %s', (_name, bytes) => {
    expect(() => read(bytes, [5])).toThrow(MultipartError);
  });

  it.each([
    ['multipart/form-data; boundary=abc', 'abc'],
    ['multipart/form-data; charset=utf-8; boundary="a b:c"', 'a b:c'],
    ['Multipart/Form-Data;boundary=x', 'x'],
    ['multipart/mixed; boundary=abc', null],
    ['multipart/form-data', null],
    [`multipart/form-data; boundary=${'x'.repeat(71)}`, null],
    [undefined, null],
  ])('finds the boundary of %j: %j', (header, expected) => {
    expect(multipartBoundary(header)).toBe(expected);
  });
});
