// Attachment ids made on this device, and pictures held as data URLs turned into files.

/** "a_" and 6 to 62 letters, digits, "_" or "-": an id the server accepts from a client. */
export const CLIENT_ATTACHMENT_ID = /^a_[A-Za-z0-9_-]{6,62}$/;

export function isClientAttachmentId(id: unknown): id is string {
  return typeof id === 'string' && CLIENT_ATTACHMENT_ID.test(id);
}

function randomHex(bytes: number): string {
  const data = new Uint8Array(bytes);
  globalThis.crypto.getRandomValues(data);
  return Array.from(data, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** A random UUID (also on pages that are no secure context, where randomUUID is missing). */
export function randomUuid(): string {
  const c = globalThis.crypto as Crypto & { randomUUID?: () => string };
  if (typeof c?.randomUUID === 'function') return c.randomUUID();
  const hex = randomHex(16).split('');
  hex[12] = '4';
  hex[16] = ((parseInt(hex[16]!, 16) & 0x3) | 0x8).toString(16);
  const text = hex.join('');
  return `${text.slice(0, 8)}-${text.slice(8, 12)}-${text.slice(12, 16)}-${text.slice(16, 20)}-${text.slice(20)}`;
}

/** "a_" and a random UUID without its dashes. */
export function newClientAttachmentId(): string {
  return `a_${randomUuid().replace(/-/g, '')}`;
}

const DATA_URL = /^data:([^,]*?),(.*)$/s;

/** The media type of a data URL ("image/png"), or "" when it names none. */
export function dataUrlMediaType(dataUrl: string): string {
  const match = DATA_URL.exec(dataUrl);
  return match ? (match[1]!.split(';')[0] ?? '').trim().toLowerCase() : '';
}

/** File extension for an image type: the subtype cut at ";" or "/", letters and digits only, else "png". */
export function imageExtension(mediaType: string): string {
  const subtype = mediaType.toLowerCase().startsWith('image/') ? mediaType.slice('image/'.length) : '';
  const cut = subtype.split(/[;/]/)[0] ?? '';
  const clean = cut.replace(/[^a-z0-9]/gi, '');
  return clean === '' ? 'png' : clean;
}

/** The bytes of a data URL as a file, or null when it cannot be decoded. */
export function dataUrlToFile(dataUrl: string, baseName: string): File | null {
  const match = DATA_URL.exec(dataUrl);
  if (!match) return null;
  const header = match[1]!;
  const payload = match[2]!;
  const type = dataUrlMediaType(dataUrl) || 'application/octet-stream';
  let bytes: Uint8Array<ArrayBuffer>;
  try {
    if (/;\s*base64\s*$/i.test(header)) {
      const binary = atob(payload.replace(/\s+/g, ''));
      bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    } else {
      bytes = new Uint8Array(new TextEncoder().encode(decodeURIComponent(payload)));
    }
  } catch {
    return null;
  }
  return new File([bytes], `${baseName}.${imageExtension(type)}`, { type });
}
