// Turns stored note content into the document the editor loads.

import type { JSONContent } from '@tiptap/core';
import { parseNoteContent } from '../../content/envelope';
import { simpleMarkdownToHtml } from './simple-markdown';

export interface SeedConverters {
  /** HTML parsed with the note schema. */
  htmlToDoc(html: string): JSONContent;
}

/**
 * The document for stored content: the envelope's document, older HTML parsed with the schema,
 * or plain Markdown through the small converter. Null for empty content.
 */
export function contentToDoc(content: string, { htmlToDoc }: SeedConverters): JSONContent | null {
  if (content.trim() === '') return null;
  const parsed = parseNoteContent(content);
  if (parsed.json) return parsed.json as JSONContent;
  if (parsed.html !== '') return htmlToDoc(parsed.html);
  if (parsed.markdown.trim() === '') return null;
  return htmlToDoc(simpleMarkdownToHtml(parsed.markdown));
}
