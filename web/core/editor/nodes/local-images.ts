// Images pasted from office programs often point at files on this computer ("file:///…"). They are
// given in-memory handles mapped to the local path; the desktop shell reads the file on demand.

import { invoke, isDesktopShell } from '../../host/desktop';
import { parseInert } from '../input/sanitize';

const localPaths = new Map<string, string>();

function newHandle(): string {
  for (;;) {
    let out = '';
    while (out.length < 8) out += Math.random().toString(36).slice(2);
    const handle = `ref:${out.slice(0, 8)}`;
    if (!localPaths.has(handle)) return handle;
  }
}

/** The local path a `file:` URL names: "/C:/My Pictures/a.png" for "file:///C:/My%20Pictures/a.png". */
export function fileUrlToPath(url: string): string {
  let path = url.replace(/^file:/i, '');
  path = path.replace(/^\/+/, '/');
  path = path.replace(/^\/localhost\//i, '/');
  try {
    path = decodeURIComponent(path);
  } catch {
    // A stray "%" stays as written.
  }
  path = path.replace(/\/{2,}/g, '/');
  return path.startsWith('/') ? path : `/${path}`;
}

/** The file URL of a local path ("/C:/My Pictures/a.png" → "file:///C:/My%20Pictures/a.png"). */
export function pathToFileUrl(path: string): string {
  return `file://${path.split('/').map((part) => encodeURIComponent(part).replace(/%3A/gi, ':')).join('/')}`;
}

/** A new handle for a local file path. */
export function registerLocalImagePath(path: string): string {
  const handle = newHandle();
  localPaths.set(handle, path);
  return handle;
}

/** The local path behind a handle, if it is a local-path handle. */
export function localImagePath(handle: string): string | undefined {
  return localPaths.get(handle);
}

/** In place: each image whose source is a file URL gets a local-path handle; `data-ref` goes. */
export function localFileImagesToRefsInDocument(doc: Document): boolean {
  let changed = false;
  for (const img of doc.querySelectorAll('img')) {
    const src = img.getAttribute('src') ?? '';
    if (!/^file:/i.test(src.trim())) continue;
    img.setAttribute('src', registerLocalImagePath(fileUrlToPath(src.trim())));
    img.removeAttribute('data-ref');
    changed = true;
  }
  return changed;
}

/** Pasted HTML with its local file images behind local-path handles (unchanged without "file://"). */
export function localFileImagesToRefs(html: string): string {
  if (!html.includes('file://')) return html;
  const doc = parseInert(html);
  return localFileImagesToRefsInDocument(doc) ? doc.body.innerHTML : html;
}

/**
 * The image data of a local file, read by the desktop shell; null when the page is not in the
 * shell or the file cannot be read (any failure or an answer that is not a data URL).
 */
export async function readLocalImage(path: string): Promise<string | null> {
  if (!isDesktopShell()) return null;
  try {
    const answer = await invoke('read_local_image_file', { path });
    return typeof answer === 'string' && answer.startsWith('data:') ? answer : null;
  } catch {
    return null;
  }
}
