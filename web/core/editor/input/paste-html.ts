// What happens to HTML before the editor parses a paste: office tables brought into the editor's
// table form, everything unsafe removed, large image data put behind in-memory handles, and images
// that point at local files given local-path handles.

import { normalizeColor } from '../../schema/color';
import { localFileImagesToRefsInDocument } from '../nodes/local-images';
import { inlineImages } from '../nodes/media';
import { parseInert, sanitizeDocument } from './sanitize';

/** Inline image data at least this long goes behind a handle. */
export const INLINE_IMAGE_HANDLE_MIN = 50_000;

const RICH_ELEMENTS = 'table,tr,td,th,ul,ol,li,h1,h2,h3,h4,h5,h6,blockquote,pre';

/** Counts of `<img` tags and of those that carry a source. */
export function countImages(html: string): { images: number; withSource: number } {
  const tags = html.match(/<img\b[^>]*>/gi) ?? [];
  return { images: tags.length, withSource: tags.filter((tag) => /\ssrc\s*=\s*(["'])?(?!\1)\S/i.test(tag)).length };
}

/** True when the HTML carries structure or visible text, so the editor's own HTML paste should run. */
export function isRichPaste(html: string): boolean {
  if (!html) return false;
  if (new RegExp(`<(${RICH_ELEMENTS.split(',').join('|')})\\b`, 'i').test(html)) return true;
  if (countImages(html).images >= 2) return true;
  const text = html
    .replace(/<style\b[\s\S]*?<\/style>/gi, '')
    .replace(/<script\b[\s\S]*?<\/script>/gi, '')
    .replace(/<!--[\s\S]*?-->/g, '')
    .replace(/<[^>]*>/g, '')
    .replace(/&nbsp;|\u00a0/gi, '')
    .replace(/\s+/g, '');
  return text.length > 0;
}

// ---------- office tables ----------

const CLASS_PROPERTIES = new Set(['width', 'height', 'text-align', 'vertical-align', 'background-color', 'background']);

function declarations(style: string): [string, string][] {
  const out: [string, string][] = [];
  for (const part of style.split(';')) {
    const colon = part.indexOf(':');
    if (colon < 0) continue;
    const name = part.slice(0, colon).trim().toLowerCase();
    const value = part.slice(colon + 1).trim();
    if (name && value) out.push([name, value]);
  }
  return out;
}

function getStyle(el: Element, name: string): string | null {
  const found = declarations(el.getAttribute('style') ?? '').filter(([n]) => n === name);
  return found.length ? (found[found.length - 1] as [string, string])[1] : null;
}

function setStyle(el: Element, name: string, value: string | null): void {
  const kept = declarations(el.getAttribute('style') ?? '').filter(([n]) => n !== name);
  if (value !== null) kept.push([name, value]);
  if (kept.length) el.setAttribute('style', kept.map(([n, v]) => `${n}: ${v}`).join('; '));
  else el.removeAttribute('style');
}

/** Class name → the declarations of rules whose selector ends in that class. */
function classRules(doc: Document): Map<string, [string, string][]> {
  const rules = new Map<string, [string, string][]>();
  for (const style of doc.querySelectorAll('style')) {
    const css = (style.textContent ?? '').replace(/\/\*[\s\S]*?\*\//g, '').replace(/<!--|-->/g, '');
    for (const m of css.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
      const body = declarations(m[2] ?? '').filter(([n]) => CLASS_PROPERTIES.has(n) && !n.startsWith('mso-'));
      if (!body.length) continue;
      for (const selector of (m[1] ?? '').split(',')) {
        const cls = /\.([\w-]+)\s*$/.exec(selector.trim());
        if (!cls) continue;
        rules.set(cls[1] as string, [...(rules.get(cls[1] as string) ?? []), ...body]);
      }
    }
  }
  return rules;
}

/** A length ("12pt", "40px", "40") in whole pixels, or null when unreadable. */
export function lengthPx(value: string | null): number | null {
  if (!value) return null;
  const m = /^\s*(\d+(?:\.\d+)?)\s*(pt|px)?\s*$/i.exec(value);
  if (!m) return null;
  const n = Number(m[1]);
  const px = (m[2] ?? '').toLowerCase() === 'pt' ? (n * 4) / 3 : n;
  return Math.round(px);
}

function backgroundColour(el: Element): string | null {
  const direct = normalizeColor(getStyle(el, 'background-color'));
  if (direct) return direct;
  const background = getStyle(el, 'background');
  if (background) {
    const m = /rgba?\([^)]*\)|#[0-9a-f]{3,6}\b/i.exec(background) ?? /^\s*([a-z]+)/i.exec(background);
    const colour = normalizeColor(m ? (m[1] ?? m[0]) : null);
    if (colour) return colour;
  }
  return normalizeColor(el.getAttribute('bgcolor'));
}

function commonChildAlign(cell: Element): string | null {
  const blocks = [...cell.querySelectorAll('p,div,h1,h2,h3,h4,h5,h6')];
  if (!blocks.length) return null;
  const aligns = blocks.map((b) => (getStyle(b, 'text-align') ?? b.getAttribute('align') ?? '').toLowerCase());
  const first = aligns[0] as string;
  return first && aligns.every((a) => a === first) ? first : null;
}

/** Office tables in the editor's form: class styles inline, pixel sizes, colours and alignments as styles. */
export function normalizePastedTablesInDocument(doc: Document): void {
  const rules = classRules(doc);
  if (rules.size) {
    for (const el of doc.body.querySelectorAll('[class]')) {
      const own = declarations(el.getAttribute('style') ?? '');
      const merged = new Map<string, string>();
      for (const cls of (el.getAttribute('class') ?? '').split(/\s+/)) for (const [n, v] of rules.get(cls) ?? []) merged.set(n, v);
      for (const [n, v] of own) merged.set(n, v);
      if (merged.size) el.setAttribute('style', [...merged].map(([n, v]) => `${n}: ${v}`).join('; '));
    }
  }
  for (const table of doc.body.querySelectorAll('table')) {
    const columns: (number | null)[] = [];
    for (const col of table.querySelectorAll('colgroup col')) {
      const span = Math.max(1, Number(col.getAttribute('span')) || 1);
      const width = lengthPx(getStyle(col, 'width') ?? col.getAttribute('width'));
      for (let i = 0; i < span; i += 1) columns.push(width);
    }
    const rows = [...table.querySelectorAll('tr')].filter((tr) => tr.closest('table') === table);
    rows.forEach((row, rowIndex) => {
      const height = lengthPx(getStyle(row, 'height') ?? row.getAttribute('height'));
      setStyle(row, 'height', height !== null ? `${height}px` : null);
      row.removeAttribute('height');
      let column = 0;
      for (const cell of [...row.children].filter((c) => /^(td|th)$/i.test(c.tagName))) {
        const span = Math.max(1, Number(cell.getAttribute('colspan')) || 1);
        let width = lengthPx(getStyle(cell, 'width') ?? cell.getAttribute('width'));
        if (width === null && rowIndex === 0 && columns.length) {
          const widths = columns.slice(column, column + span);
          if (widths.length === span && widths.every((w) => w !== null)) width = (widths as number[]).reduce((a, b) => a + b, 0);
        }
        column += span;
        setStyle(cell, 'width', width !== null ? `${width}px` : null);
        cell.removeAttribute('width');
        cell.removeAttribute('height');
        const align = getStyle(cell, 'text-align') ?? cell.getAttribute('align') ?? commonChildAlign(cell);
        if (align) setStyle(cell, 'text-align', align.toLowerCase());
        cell.removeAttribute('align');
        const valign = getStyle(cell, 'vertical-align') ?? cell.getAttribute('valign');
        if (valign) setStyle(cell, 'vertical-align', valign.toLowerCase());
        cell.removeAttribute('valign');
        const colour = backgroundColour(cell);
        setStyle(cell, 'background', null);
        setStyle(cell, 'background-color', colour);
        cell.removeAttribute('bgcolor');
        if (!(cell.textContent ?? '').trim() && !cell.querySelector('img')) cell.innerHTML = '';
      }
    });
  }
}

/** Large `data:` image sources replaced by inline image handles. */
function collapseLargeImages(doc: Document): void {
  for (const img of doc.querySelectorAll('img[src]')) {
    const src = img.getAttribute('src') ?? '';
    if (src.startsWith('data:') && src.length >= INLINE_IMAGE_HANDLE_MIN) img.setAttribute('src', inlineImages().registerInlineImage(src));
  }
}

/** Removes meta, style and script elements and comments (the sanitiser does the rest). */
function stripDocument(doc: Document): void {
  for (const el of doc.querySelectorAll('meta,style,script')) el.remove();
  sanitizeDocument(doc);
}

/**
 * The editor's transform of pasted HTML: office tables normalised, then cleaned (meta, style,
 * script, comments, event handlers, script addresses, hidden remote images), large image data behind
 * handles and local file images behind local-path handles.
 */
export function transformPastedHtml(html: string): string {
  if (!html) return '';
  const doc = parseInert(html);
  if (/<table\b/i.test(html)) normalizePastedTablesInDocument(doc);
  stripDocument(doc);
  collapseLargeImages(doc);
  if (html.includes('file://')) localFileImagesToRefsInDocument(doc);
  return doc.body?.innerHTML ?? '';
}

/** Cleaning for HTML that goes in as it is (desktop paste): stripped and sanitised, handles applied. */
export function cleanAndHandle(html: string, fill?: (doc: Document) => void): string {
  const doc = parseInert(html);
  stripDocument(doc);
  fill?.(doc);
  collapseLargeImages(doc);
  localFileImagesToRefsInDocument(doc);
  return doc.body?.innerHTML ?? '';
}
