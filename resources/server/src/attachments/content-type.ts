/**
 * What an uploaded file is and how it is handed back. The declared type and name come from the
 * uploader and are never trusted: the type is read from the bytes, and only types whose signature
 * was recognised are ever shown inline. Everything else is sent as a download.
 */

/** Types shown inline: pictures, sound and video whose signature matched. None of them can run script. */
const INLINE_TYPES = new Set([
  'image/png', 'image/jpeg', 'image/gif', 'image/webp', 'image/bmp',
  'audio/mpeg', 'audio/wav', 'audio/ogg', 'audio/webm', 'video/webm', 'video/mp4', 'audio/mp4',
]);

const startsWith = (head: Buffer, bytes: number[], at = 0): boolean =>
  head.length >= at + bytes.length && bytes.every((b, i) => head[at + i] === b);
const ascii = (head: Buffer, at: number, text: string): boolean =>
  head.length >= at + text.length && head.toString('latin1', at, at + text.length) === text;

/** The type the first bytes of a file show, or null when they show none this server knows. */
export function sniffType(head: Buffer): string | null {
  if (startsWith(head, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return 'image/png';
  if (startsWith(head, [0xff, 0xd8, 0xff])) return 'image/jpeg';
  if (ascii(head, 0, 'GIF87a') || ascii(head, 0, 'GIF89a')) return 'image/gif';
  if (ascii(head, 0, 'RIFF') && ascii(head, 8, 'WEBP')) return 'image/webp';
  if (ascii(head, 0, 'RIFF') && ascii(head, 8, 'WAVE')) return 'audio/wav';
  if (ascii(head, 0, 'BM') && head.length >= 14) return 'image/bmp';
  if (ascii(head, 0, '%PDF-')) return 'application/pdf';
  if (ascii(head, 0, 'ID3') || startsWith(head, [0xff, 0xfb]) || startsWith(head, [0xff, 0xf3])) return 'audio/mpeg';
  if (ascii(head, 0, 'OggS')) return 'audio/ogg';
  if (startsWith(head, [0x1a, 0x45, 0xdf, 0xa3])) return 'video/webm';
  if (ascii(head, 4, 'ftyp')) return ascii(head, 8, 'M4A ') ? 'audio/mp4' : 'video/mp4';
  if (startsWith(head, [0x50, 0x4b, 0x03, 0x04])) return 'application/zip';
  const text = head.toString('utf8', 0, Math.min(head.length, 1024)).replace(/^\uFEFF/, '').trimStart().toLowerCase();
  if (text.startsWith('<')) {
    if (text.includes('<svg')) return 'image/svg+xml';
    if (/<(!doctype html|html|head|body|script|iframe|object|embed|meta|a |img |div|p>|style)/.test(text)) return 'text/html';
    if (text.startsWith('<?xml')) return 'application/xml';
  }
  return null;
}

const TYPE_PATTERN = /^[a-z0-9][a-z0-9!#$&^_.+-]{0,63}\/[a-z0-9][a-z0-9!#$&^_.+-]{0,127}$/;

/**
 * The type recorded for a file: the sniffed one when the bytes show one; otherwise the declared one
 * unless it claims a type shown inline (bytes that do not match their claimed picture type are not
 * that picture); otherwise application/octet-stream.
 */
export function recordedType(head: Buffer, declared: string | null | undefined): string {
  const sniffed = sniffType(head);
  if (sniffed !== null) return sniffed;
  const clean = (declared ?? '').split(';')[0]!.trim().toLowerCase();
  if (TYPE_PATTERN.test(clean) && !INLINE_TYPES.has(clean)) return clean;
  return 'application/octet-stream';
}

export function shownInline(type: string): boolean {
  return INLINE_TYPES.has(type);
}

const MAX_NAME = 255;

/**
 * The display name kept for a file: the last path segment, without control characters, at most
 * 255 characters. Only ever stored and echoed; never part of a path on disk.
 */
export function cleanFilename(name: string | null | undefined): string {
  const last = (name ?? '').split(/[\\/]/).pop() ?? '';
  // eslint-disable-next-line no-control-regex
  let clean = last.replace(/[\u0000-\u001f\u007f\u2028\u2029]/g, '').trim();
  if (clean === '.' || clean === '..') clean = '';
  return [...clean].slice(0, MAX_NAME).join('') || 'file';
}

/** Content-Disposition for a download answer: the name in ASCII (quotes escaped) and in UTF-8 (RFC 5987). */
export function contentDisposition(type: string, filename: string): string {
  const kind = shownInline(type) ? 'inline' : 'attachment';
  const fallback = filename.replace(/[^\x20-\x7e]/g, '_').replace(/["\\]/g, '_');
  const encoded = encodeURIComponent(filename).replace(/['()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
  return `${kind}; filename="${fallback}"; filename*=UTF-8''${encoded}`;
}
