/**
 * Which attachments a note's content refers to. Notes name their files as "attachment:<id>" in
 * image and attachment nodes (and recordings in their takes), both in the readable rendering and
 * inside the Base64 document of the envelope, so the envelope is opened before looking.
 */

const ENVELOPE = /^\s*<!-- tavrin:(json|html):([A-Za-z0-9+/]*={0,2}) -->/;
const REFERENCE = /attachment:(a_[A-Za-z0-9_-]{6,62})(?![A-Za-z0-9_-])/g;

/** The content as text to search: the raw text and, for an envelope, its decoded document. */
export function searchableText(content: string | null): string {
  if (content === null || content === '') return '';
  const envelope = ENVELOPE.exec(content);
  if (envelope === null) return content;
  return `${Buffer.from(envelope[2]!, 'base64').toString('utf8')}\n${content}`;
}

/** Ids named as "attachment:<id>" in the content. */
export function referencedIds(content: string | null, into = new Set<string>()): Set<string> {
  for (const match of searchableText(content).matchAll(REFERENCE)) into.add(match[1]!);
  return into;
}
