/**
 * The readable text of a note's content, and the list fields derived from it (`preview`, `word_count`).
 *
 * Rich notes are stored as an envelope: an HTML comment carrying Base64 (JSON document or HTML)
 * followed by two line feeds and a readable rendering (Markdown, or a plain summary for the HTML form).
 * The Base64 part is never counted. The editor computes the same two fields from its plain text
 * ("first non-empty trimmed line, at most 80 characters" and "characters without white space"),
 * so the server strips Markdown markup to come close to that text.
 */

const JSON_PREFIX = '<!-- tavrin:json:';
const HTML_PREFIX = '<!-- tavrin:html:';
const COMMENT_END = ' -->';
export const PREVIEW_MAX = 80;

export interface NoteTextFields {
  preview: string | null;
  word_count: number;
}

/** The readable text of a rich note's content (envelope or plain Markdown). */
export function readableText(content: string): string {
  const trimmed = content.trimStart();
  if (trimmed.startsWith(JSON_PREFIX)) {
    const end = trimmed.indexOf(COMMENT_END, JSON_PREFIX.length);
    if (end > 0) return markdownToPlain(trimmed.slice(end + COMMENT_END.length).trimStart());
  } else if (trimmed.startsWith(HTML_PREFIX)) {
    const end = trimmed.indexOf(COMMENT_END, HTML_PREFIX.length);
    if (end > 0) {
      const html = decodeBase64Utf8(trimmed.slice(HTML_PREFIX.length, end));
      // The stored summary is cut to 500 characters: count from the whole HTML when it decodes.
      return html !== null ? htmlToPlain(html) : trimmed.slice(end + COMMENT_END.length).trimStart();
    }
  }
  return markdownToPlain(content);
}

/** `preview` and `word_count` of a rich note. */
export function noteTextFields(content: string): NoteTextFields {
  const text = readableText(content);
  return { preview: previewOf(text), word_count: countNonWhitespace(text) };
}

export function previewOf(text: string): string | null {
  for (const line of text.split('\n')) {
    const trimmed = line.trim();
    if (trimmed !== '') return cutCodePoints(trimmed, PREVIEW_MAX);
  }
  return null;
}

/** Characters without white space, counted by code point (a CJK character or an emoji counts 1). */
export function countNonWhitespace(text: string): number {
  const stripped = text.replace(/\s+/gu, '');
  let pairs = 0;
  for (let i = 0; i < stripped.length; i++) {
    const unit = stripped.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff) pairs++;
  }
  return stripped.length - pairs;
}

function cutCodePoints(text: string, max: number): string {
  if (text.length <= max) return text;
  return Array.from(text).slice(0, max).join('');
}

const STRICT_BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

function decodeBase64Utf8(b64: string): string | null {
  if (b64.length % 4 !== 0 || !STRICT_BASE64.test(b64)) return null;
  const bytes = Buffer.from(b64, 'base64');
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

const ENTITIES: Record<string, string> = { nbsp: ' ', amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", '#39': "'" };

function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-fA-F]{1,6}|#[0-9]{1,7}|[a-zA-Z]{2,8}|#39);/g, (whole, name: string) => {
    if (name in ENTITIES) return ENTITIES[name]!;
    if (name.startsWith('#')) {
      const code = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return whole;
  });
}

const BLOCK_END = /<\/(p|div|h[1-6]|li|blockquote|pre|tr|table|ul|ol|section|article)\s*>|<(br|hr)\s*\/?>/gi;

/** Plain text of HTML: blocks become lines, other tags vanish, entities are decoded. */
export function htmlToPlain(html: string): string {
  return decodeEntities(
    html
      .replace(/<(script|style)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, '')
      .replace(BLOCK_END, '\n')
      .replace(/<\/(td|th)\s*>/gi, ' ')
      .replace(/<[^>]*>/g, ''),
  );
}

const BLOCK_MARK = /^\s*[>#\-*+|0-9`]/;
const INLINE_MARK = /[*~=`<[!\\]/;

/** Plain text of the Markdown the editor writes: markup removed, one line per block. */
export function markdownToPlain(markdown: string): string {
  const out: string[] = [];
  let inFence = false;
  for (const rawLine of markdown.split(/\r?\n/)) {
    let line = rawLine;
    // Most lines carry no markup: two quick tests spare them the rewrites below.
    if (BLOCK_MARK.test(line)) {
      if (/^\s*```/.test(line)) {
        // Fence lines (with their language word) are markup; the code inside is text.
        inFence = !inFence;
        continue;
      }
      if (inFence) {
        out.push(line);
        continue;
      }
      if (/^\s*(---+|\*\*\*+)\s*$/.test(line)) continue; // horizontal rule
      if (/^\s*\|(\s*:?-{3,}:?\s*\|)+\s*$/.test(line)) continue; // table separator row
      line = line
        .replace(/^\s*(>\s?)+/, '') // quote
        .replace(/^\s*#{1,6}\s+/, '') // heading
        .replace(/^\s*[-*+]\s+\[[ xX]\]\s+/, '') // task item
        .replace(/^\s*([-*+]|\d+[.)])\s+/, ''); // list item
      if (/^\s*\|.*\|\s*$/.test(line)) {
        line = line.trim().slice(1, -1).split(/(?<!\\)\|/).map((cell) => cell.trim()).join(' ');
      }
    } else if (inFence) {
      out.push(line);
      continue;
    }
    out.push(INLINE_MARK.test(line) ? inlineToPlain(line) : line);
  }
  return out.join('\n');
}

function inlineToPlain(line: string): string {
  return line
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '') // images carry no text
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1') // links keep their text
    .replace(/<\/?(u|sup|sub)>/g, '')
    .replace(/\*\*(.+?)\*\*/g, '$1')
    .replace(/~~(.+?)~~/g, '$1')
    .replace(/==(.+?)==/g, '$1')
    .replace(/(^|[^*\w])\*(?!\s)([^*]+?)\*(?![\w*])/g, '$1$2')
    .replace(/`([^`]+)`/g, '$1')
    .replace(/\\\|/g, '|');
}
