import { base64ToUtf8, utf8ToBase64 } from './base64';
import { type DocNode, isDocument, mapNodes } from './doc';
import { docToMarkdown } from './markdown';

// A rich note is stored as one text: an HTML comment carrying the document (Base64 of its JSON)
// followed by a readable Markdown rendering for the server, search and other readers. An older
// form carries HTML instead; any other text is Markdown. Reading never loses text: whatever
// cannot be decoded is handed back whole as Markdown.

export const JSON_PREFIX = '<!-- tavrin:json:';
export const HTML_PREFIX = '<!-- tavrin:html:';
const SUFFIX = ' -->';
const SUMMARY_LENGTH = 500;

export interface ParsedContent {
  json: DocNode | null;
  markdown: string;
  html: string;
}

/**
 * Resolves the in-memory image handles ("ref:…") of the open editor when a document is stored.
 * Installed by the inline-image registry; without one, handles stay as they are (and the savers
 * refuse to store them).
 */
export interface ImageRefResolver {
  /** The attachment id a handle is bound to, if any. */
  attachmentId(ref: string): string | null | undefined;
  /** The data URL the handle stands for, if still held. */
  dataUrl(ref: string): string | null | undefined;
}

let refResolver: ImageRefResolver | null = null;

export function setImageRefResolver(resolver: ImageRefResolver | null): void {
  refResolver = resolver;
}

function replaceImageRefs(doc: DocNode, lookup: (ref: string) => string | null | undefined): DocNode {
  return mapNodes(doc, (node) => {
    const src = node.attrs?.src;
    if (node.type !== 'image' || typeof src !== 'string' || !src.startsWith('ref:')) return node;
    const replacement = lookup(src);
    return replacement ? { ...node, attrs: { ...node.attrs, src: replacement } } : node;
  });
}

/** The envelope of a document. Throws only when the document cannot be written as JSON. */
export function serializeDocContent(doc: DocNode): string {
  const resolver = refResolver;
  let stored = doc;
  if (resolver) {
    stored = replaceImageRefs(stored, (ref) => {
      const id = resolver.attachmentId(ref);
      return id ? `attachment:${id}` : null;
    });
    stored = replaceImageRefs(stored, (ref) => resolver.dataUrl(ref));
  }
  const json = JSON.stringify(stored);
  if (typeof json !== 'string') throw new TypeError('the document has no JSON form');
  return `${JSON_PREFIX}${utf8ToBase64(json)}${SUFFIX}\n\n${docToMarkdown(stored)}`;
}

/** The envelope of the editor's current document. */
export function serializeEditorContent(editor: { getJSON(): unknown }): string {
  return serializeDocContent(editor.getJSON() as DocNode);
}

/** Plain text of HTML: tags and the common entities out, white space collapsed, at most 500 characters. */
export function htmlSummary(html: string): string {
  return html
    .replace(/<[^>]*>/g, ' ')
    .replace(/&nbsp;/g, ' ')
    .replace(/&amp;/g, '&')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, SUMMARY_LENGTH);
}

/** The older envelope that carries HTML (still written by imports). */
export function serializeHtmlContent(html: string): string {
  return `${HTML_PREFIX}${utf8ToBase64(html)}${SUFFIX}\n\n${htmlSummary(html)}`;
}

/** Base64 payload and the rest of an envelope of the given prefix, or null when it is none. */
function splitEnvelope(text: string, prefix: string): { payload: string; rest: string } | null {
  if (!text.startsWith(prefix)) return null;
  const end = text.indexOf(SUFFIX, prefix.length);
  if (end < 0) return null;
  return { payload: text.slice(prefix.length, end), rest: text.slice(end + SUFFIX.length) };
}

/** Reads any stored form of a rich note. Never throws; undecodable content comes back as Markdown. */
export function parseNoteContent(content: string | null | undefined): ParsedContent {
  if (!content) return { json: null, markdown: '', html: '' };
  const text = content.trim();

  const documentForm = splitEnvelope(text, JSON_PREFIX);
  if (documentForm) {
    try {
      const doc = JSON.parse(base64ToUtf8(documentForm.payload)) as unknown;
      // Valid JSON that is not a document would break the editor: keep the text instead.
      if (!isDocument(doc)) throw new TypeError('not a note document');
      return { json: doc, markdown: documentForm.rest.replace(/^\s+/, ''), html: '' };
    } catch (error) {
      console.warn('Failed to parse tavrin JSON:', error);
    }
  }

  const htmlForm = splitEnvelope(text, HTML_PREFIX);
  if (htmlForm) {
    try {
      return { json: null, markdown: '', html: base64ToUtf8(htmlForm.payload) };
    } catch (error) {
      console.warn('Failed to parse tavrin HTML:', error);
    }
  }

  return { json: null, markdown: content, html: '' };
}
