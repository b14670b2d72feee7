// Checks every save path runs before content leaves the editor. Pure: no editor, no I/O.

import type { DocNode } from '../../content/doc';
import { JSON_PREFIX, parseNoteContent } from '../../content/envelope';

/** A note above this weight counts as large for the collapse guard. */
export const LARGE_WEIGHT = 4096;
/** Content below this weight counts as near empty. */
export const NEAR_EMPTY_WEIGHT = 512;
/** Weight added per attachment reference, so short notes with attachments still count as large. */
export const ATTACHMENT_WEIGHT = 100_000;
/** From this weight on a note is heavy: its inline images are uploaded soon after opening. */
export const HEAVY_WEIGHT = ATTACHMENT_WEIGHT;

const ATTACHMENT_MARK = 'attachment:';

function countOccurrences(text: string, needle: string): number {
  let count = 0;
  for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + needle.length)) count += 1;
  return count;
}

/**
 * The document JSON an envelope carries, as text, or null for other content. The envelope holds
 * the document in Base64, so references inside it are invisible in the raw string.
 */
function documentText(content: string): string | null {
  if (!content.trimStart().startsWith(JSON_PREFIX)) return null;
  const { json } = parseNoteContent(content);
  return json ? JSON.stringify(json) : null;
}

/**
 * The length of the content plus a large weight per attachment reference. References are counted
 * in the stored document when the content is an envelope (its readable part lists images only).
 */
export function contentWeight(content: string): number {
  const doc = documentText(content);
  return content.length + ATTACHMENT_WEIGHT * countOccurrences(doc ?? content, ATTACHMENT_MARK);
}

export interface CollapseInput {
  /** The note was changed in this session. */
  hasEdited: boolean;
  previousWeight: number;
  nextWeight: number;
}

/**
 * A large note that suddenly holds almost nothing although nobody edited it: the editor lost its
 * content (a failed load, a broken sync), and saving would wipe the server's copy.
 */
export function isCollapse({ hasEdited, previousWeight, nextWeight }: CollapseInput): boolean {
  return !hasEdited && previousWeight > LARGE_WEIGHT && nextWeight < NEAR_EMPTY_WEIGHT;
}

const REF_PATTERN = /["']ref:/;

function holdsRefSource(node: DocNode): boolean {
  const src = node.attrs?.src;
  if (typeof src === 'string' && src.startsWith('ref:')) return true;
  return (node.content ?? []).some(holdsRefSource);
}

/**
 * The content still holds an in-memory image handle ("ref:…"), which means nothing outside this
 * page. Such content is never sent or stored. In an envelope the document's sources are checked
 * (the handle is hidden in Base64 there, and text that merely quotes "ref:" is no handle); any
 * other content is searched for a quoted "ref:" source.
 */
export function hasUnresolvedImageRef(content: string): boolean {
  if (content.trimStart().startsWith(JSON_PREFIX)) {
    const { json } = parseNoteContent(content);
    if (json) return holdsRefSource(json);
  }
  return REF_PATTERN.test(content);
}

export interface ExitSkipInput {
  content: string;
  lastSavedContent: string;
  seedContent: string;
  hasEdited: boolean;
}

/** Nothing to send on leaving: the server already has this content, or nothing was touched. */
export function shouldSkipExitSave({ content, lastSavedContent, seedContent, hasEdited }: ExitSkipInput): boolean {
  if (lastSavedContent !== '' && content === lastSavedContent) return true;
  return !hasEdited && seedContent !== '' && content === seedContent;
}
