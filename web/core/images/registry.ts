// In-memory handles for large inline pictures. A pasted screenshot is a data URL of hundreds of
// kilobytes; inside the running editor it is a short "ref:…" handle, and its data waits here.
// Handles mean nothing outside this page: saves turn them back into attachments or data.

import type { DocNode } from '../content/doc';

export const REF_PREFIX = 'ref:';
/** Data URLs shorter than this stay inline: a handle is not worth it. */
export const INLINE_IMAGE_COLLAPSE_MIN = 50_000;
/** Characters of image data held at most; above it the least recently used go. */
export const INLINE_IMAGE_REGISTRY_CAP = 200 * 1024 * 1024;
/** Eviction goes down to this share of the cap. */
export const INLINE_IMAGE_EVICT_TO = 0.8;

interface Entry {
  base64: string;
  size: number;
  lastAccess: number;
}

const byHandle = new Map<string, Entry>();
const byData = new Map<string, string>();
let total = 0;
let clock = 0;

// Access times must order even within one millisecond.
function now(): number {
  clock = Math.max(clock + 1e-3, Date.now());
  return clock;
}

export function isInlineImageRef(src: unknown): src is string {
  return typeof src === 'string' && src.startsWith(REF_PREFIX);
}

function isDataUrl(src: unknown): src is string {
  return typeof src === 'string' && src.startsWith('data:');
}

/** "ref:" and 8 base-36 characters, not yet in use. */
export function newInlineImageHandle(): string {
  for (;;) {
    const text = Math.random().toString(36).slice(2, 10).padEnd(8, '0');
    const handle = `${REF_PREFIX}${text}`;
    if (!byHandle.has(handle)) return handle;
  }
}

function drop(handle: string): void {
  const entry = byHandle.get(handle);
  if (!entry) return;
  byHandle.delete(handle);
  if (byData.get(entry.base64) === handle) byData.delete(entry.base64);
  total -= entry.size;
}

function evict(): void {
  if (total <= INLINE_IMAGE_REGISTRY_CAP) return;
  const floor = INLINE_IMAGE_REGISTRY_CAP * INLINE_IMAGE_EVICT_TO;
  const oldestFirst = [...byHandle.entries()].sort((a, b) => a[1].lastAccess - b[1].lastAccess);
  for (const [handle] of oldestFirst) {
    if (total <= floor) break;
    drop(handle);
  }
}

/** The handle of a data URL (the same data keeps its handle); anything else comes back unchanged. */
export function registerInlineImage(src: string): string {
  if (!isDataUrl(src)) return src;
  const known = byData.get(src);
  if (known !== undefined) {
    const entry = byHandle.get(known);
    if (entry) {
      entry.lastAccess = now();
      return known;
    }
    byData.delete(src);
  }
  const handle = newInlineImageHandle();
  byHandle.set(handle, { base64: src, size: src.length, lastAccess: now() });
  byData.set(src, handle);
  total += src.length;
  evict();
  return handle;
}

/** The data URL of a handle, or null when it is unknown or was evicted. */
export function resolveInlineImage(handle: string): string | null {
  const entry = byHandle.get(handle);
  if (!entry) return null;
  entry.lastAccess = now();
  return entry.base64;
}

/** What an image shows: a handle's data (or nothing yet), any other source as it is. */
export function inlineImageSrcForDisplay(src: string): string {
  return isInlineImageRef(src) ? (resolveInlineImage(src) ?? '') : src;
}

/** Stores data for a handle, new or known, keeping the totals right. */
export function bindInlineImageData(handle: string, dataUrl: string): void {
  const entry = byHandle.get(handle);
  if (entry) {
    if (entry.base64 === dataUrl) {
      entry.lastAccess = now();
      return;
    }
    drop(handle);
  }
  byHandle.set(handle, { base64: dataUrl, size: dataUrl.length, lastAccess: now() });
  if (!byData.has(dataUrl)) byData.set(dataUrl, handle);
  total += dataUrl.length;
  evict();
}

/** Characters held and handles known (for checks and diagnostics). */
export function inlineImageRegistryStats(): { total: number; count: number } {
  return { total, count: byHandle.size };
}

/** Forgets every handle (tests; a page never needs it). */
export function resetInlineImageRegistry(): void {
  byHandle.clear();
  byData.clear();
  total = 0;
}

function visitImages(node: DocNode, visit: (node: DocNode) => void): void {
  if (node.type === 'image') visit(node);
  for (const child of node.content ?? []) if (child && typeof child === 'object') visitImages(child, visit);
}

/** In place: every image whose source is a data URL of 50,000 characters or more gets its handle. */
export function collapseInlineImages<T extends DocNode>(doc: T): T {
  visitImages(doc, (node) => {
    const src = node.attrs?.src;
    if (isDataUrl(src) && src.length >= INLINE_IMAGE_COLLAPSE_MIN) node.attrs = { ...node.attrs, src: registerInlineImage(src) };
  });
  return doc;
}

function mapImages(node: DocNode, fn: (src: string) => string | null): DocNode {
  const copy: DocNode = { ...node };
  if (node.content) copy.content = node.content.map((child) => mapImages(child, fn));
  if (node.type === 'image' && typeof node.attrs?.src === 'string') {
    const replacement = fn(node.attrs.src);
    if (replacement !== null) copy.attrs = { ...node.attrs, src: replacement };
  }
  return copy;
}

/** A copy in which every handle the registry holds is its data URL again (others stay). */
export function expandInlineImages<T extends DocNode>(doc: T): T {
  return mapImages(doc, (src) => (isInlineImageRef(src) ? resolveInlineImage(src) : null)) as T;
}

const QUOTED_SRC = /\bsrc\s*=\s*(?:"(data:[^"]*)"|'(data:[^']*)')/gi;

/** Every quoted `src` holding a data URL of 50,000 characters or more becomes `src="<handle>"`. */
export function collapseInlineImagesInHtml(html: string): string {
  return html.replace(QUOTED_SRC, (whole: string, double: string | undefined, single: string | undefined) => {
    const data = double ?? single ?? '';
    if (data.length < INLINE_IMAGE_COLLAPSE_MIN) return whole;
    return `src="${registerInlineImage(data)}"`;
  });
}

const REF_SRC = /\bsrc\s*=\s*(?:"(ref:[^"]*)"|'(ref:[^']*)')/gi;

function escapeAttribute(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

/** Every `src` holding a known handle gets the data again; images carrying `data-ref` get it as `src`. */
export function expandInlineImagesInHtml(html: string): string {
  let out = html.replace(REF_SRC, (whole: string, double: string | undefined, single: string | undefined) => {
    const data = resolveInlineImage(double ?? single ?? '');
    return data === null ? whole : `src="${escapeAttribute(data)}"`;
  });
  if (/\bdata-ref\s*=\s*["']?ref:/i.test(out) && typeof DOMParser === 'function') {
    const parsed = new DOMParser().parseFromString(out, 'text/html');
    let changed = false;
    for (const image of Array.from(parsed.querySelectorAll('img[data-ref]'))) {
      const data = resolveInlineImage(image.getAttribute('data-ref') ?? '');
      if (data === null) continue;
      image.setAttribute('src', data);
      image.removeAttribute('data-ref');
      changed = true;
    }
    if (changed) out = parsed.body.innerHTML;
  }
  return out;
}
