// Cleaning of HTML that comes from outside (the clipboard, a drop, the desktop shell's native
// clipboard). The HTML is only ever parsed into an inert document (no browsing context), so
// nothing in it loads or runs while it is examined; what leaves here holds no script, no event
// handler, no script-bearing address and no hidden remote image.

/** Elements removed together with everything inside them. */
const DROPPED_ELEMENTS = new Set([
  'script', 'noscript', 'template', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'param',
  'link', 'base', 'meta', 'title', 'head', 'form', 'input', 'button', 'select', 'textarea', 'option',
  'audio', 'video', 'source', 'track', 'picture', 'canvas', 'svg', 'math', 'portal', 'dialog', 'xml', 'style',
]);

/** Attributes that fetch or run something in some element; removed wherever they appear. */
const DROPPED_ATTRIBUTES = new Set([
  'srcset', 'sizes', 'lowsrc', 'dynsrc', 'poster', 'background', 'action', 'formaction', 'ping', 'manifest',
  'xmlns', 'xlink:href', 'longdesc', 'usemap', 'codebase', 'data', 'autofocus', 'contenteditable', 'is',
]);

/** Address schemes a pasted link may keep. */
const LINK_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:', 'ftp:']);

/** A remote image this small (either side, in pixels) is a tracking pixel, not content. */
const TRACKING_PIXEL_MAX = 2;

const SCHEME = /^([a-z][a-z0-9+.-]*):/i;

/**
 * The scheme of an address as a browser reads it: control characters and whitespace inside the
 * scheme are ignored by URL parsing ("java\tscript:"), so they are removed before looking.
 */
export function addressScheme(value: string): string | null {
  // eslint-disable-next-line no-control-regex
  const squeezed = value.replace(/[\u0000-\u0020\u007f-\u009f]+/g, '');
  const m = SCHEME.exec(squeezed);
  return m ? `${(m[1] as string).toLowerCase()}:` : null;
}

/** True for a link address that may stay: relative, fragment, or one of the plain schemes. */
export function isSafeLinkHref(href: string): boolean {
  const scheme = addressScheme(href);
  return scheme === null || LINK_SCHEMES.has(scheme);
}

/** An inert document holding the HTML; its images do not load and its scripts do not run. */
export function parseInert(html: string): Document {
  return new DOMParser().parseFromString(html, 'text/html');
}

function pixels(value: string | null | undefined): number | null {
  if (value == null) return null;
  const m = /^\s*(\d+(?:\.\d+)?)\s*(px)?\s*$/i.exec(value);
  return m ? Number(m[1]) : null;
}

function styleProperty(style: string, name: string): string | null {
  for (const part of style.split(';')) {
    const colon = part.indexOf(':');
    if (colon < 0) continue;
    if (part.slice(0, colon).trim().toLowerCase() === name) return part.slice(colon + 1).trim();
  }
  return null;
}

/** A remote image nobody would see: a tracking pixel or one hidden by its style. */
function isHiddenOrPixel(img: Element): boolean {
  const style = (img.getAttribute('style') ?? '').toLowerCase();
  const display = styleProperty(style, 'display');
  const visibility = styleProperty(style, 'visibility');
  const opacity = styleProperty(style, 'opacity');
  if (display === 'none' || visibility === 'hidden' || (opacity !== null && Number(opacity) === 0)) return true;
  if (img.hasAttribute('hidden')) return true;
  const sides = [pixels(img.getAttribute('width')), pixels(img.getAttribute('height')), pixels(styleProperty(style, 'width')), pixels(styleProperty(style, 'height'))];
  return sides.some((side) => side !== null && side <= TRACKING_PIXEL_MAX);
}

/** Image sources pasted content may carry: inline image data, remote images, local files. */
function keepImageSource(img: Element): boolean {
  const src = (img.getAttribute('src') ?? '').trim();
  if (!src) return true; // office programs leave the source out; the desktop paste fills it in
  const scheme = addressScheme(src);
  if (scheme === 'data:') return /^data:image\/(?!svg)[a-z0-9.+-]+[;,]/i.test(src.replace(/\s+/g, ''));
  if (scheme === 'http:' || scheme === 'https:') return !isHiddenOrPixel(img);
  if (scheme === 'file:') return true;
  return false;
}

/**
 * A style attribute without declarations that fetch (url(), image-set(), @import), run (old
 * expression() and behaviour bindings) or escape the text's box (position).
 */
export function cleanStyle(style: string): string {
  const kept: string[] = [];
  for (const part of style.split(';')) {
    const declaration = part.trim();
    if (!declaration) continue;
    const lower = declaration.toLowerCase().replace(/\\/g, '').replace(/\/\*.*?\*\//g, '');
    if (/url\s*\(|image-set|expression\s*\(|@import|behavior|-moz-binding|javascript:/.test(lower)) continue;
    if (/^\s*position\s*:/.test(lower)) continue;
    kept.push(declaration);
  }
  return kept.join('; ');
}

function cleanElement(el: Element): void {
  for (const attr of [...el.attributes]) {
    const name = attr.name.toLowerCase();
    if (name.startsWith('on') || DROPPED_ATTRIBUTES.has(name) || name === 'data-ref') {
      el.removeAttribute(attr.name);
      continue;
    }
    if (name === 'style') {
      const style = cleanStyle(attr.value);
      if (style) el.setAttribute('style', style);
      else el.removeAttribute('style');
      continue;
    }
    if (name === 'href' && !isSafeLinkHref(attr.value)) {
      el.removeAttribute(attr.name);
      continue;
    }
    // Any other attribute that holds a script address (e.g. a node's src copied from elsewhere).
    if (addressScheme(attr.value) === 'javascript:' || addressScheme(attr.value) === 'vbscript:') el.removeAttribute(attr.name);
  }
  const tag = el.tagName.toLowerCase();
  if (tag === 'a') {
    el.removeAttribute('target');
  }
  if (el.hasAttribute('data-attachment')) {
    const src = el.getAttribute('src') ?? '';
    if (src && !/^(attachment:|data:)/i.test(src)) el.removeAttribute('src');
  }
}

/** Removes dangerous elements, attributes, comments and hidden remote images from a parsed document, in place. */
export function sanitizeDocument(doc: Document): void {
  const walker = doc.createTreeWalker(doc, 0x80 /* NodeFilter.SHOW_COMMENT */);
  const comments: Node[] = [];
  while (walker.nextNode()) comments.push(walker.currentNode);
  for (const comment of comments) comment.parentNode?.removeChild(comment);
  for (const el of [...doc.querySelectorAll('*')]) {
    if (!el.isConnected) continue;
    const tag = el.tagName.toLowerCase();
    if (tag === 'html' || tag === 'body') {
      cleanElement(el);
      continue;
    }
    if (DROPPED_ELEMENTS.has(tag) || el.namespaceURI !== 'http://www.w3.org/1999/xhtml') {
      el.remove();
      continue;
    }
    if (tag === 'img' && !keepImageSource(el)) {
      el.remove();
      continue;
    }
    cleanElement(el);
  }
}

/** Pasted or dropped HTML made safe to parse into the editor (style elements go too). */
export function sanitizeHtml(html: string): string {
  if (!html) return '';
  const doc = parseInert(html);
  for (const style of doc.querySelectorAll('style')) style.remove();
  sanitizeDocument(doc);
  return doc.body?.innerHTML ?? '';
}
