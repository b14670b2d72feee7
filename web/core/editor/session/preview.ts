// The list preview and word count of a note, from its plain text (blocks on separate lines).

import { getTextBetween, getTextSerializersFromSchema, type TextSerializer } from '@tiptap/core';
import type { Node as PmNode, Schema } from '@tiptap/pm/model';

export const PREVIEW_LENGTH = 80;

export interface NotePreview {
  preview: string;
  word_count: number;
}

/** What one piece of text gives the preview: its first non-empty line (trimmed) and its non-blank characters. */
interface TextFacts {
  firstLine: string | null;
  count: number;
}

function textFacts(text: string): TextFacts {
  const first = text
    .split('\n')
    .map((line) => line.trim())
    .find((line) => line !== '');
  let count = 0;
  for (const ch of text) if (!/\s/u.test(ch)) count += 1;
  return { firstLine: first ?? null, count };
}

// Cut by code points, so a character outside the BMP is never split in half.
const cut = (line: string | null): string => Array.from(line ?? '').slice(0, PREVIEW_LENGTH).join('');

export function notePreview(text: string): NotePreview {
  const { firstLine, count } = textFacts(text);
  return { preview: cut(firstLine), word_count: count };
}

// Documents are immutable and a change keeps every untouched block as the same object, so the
// facts of a block are kept with it: after a key only the changed block is read again.
const factsOfBlock = new WeakMap<PmNode, TextFacts>();
const serializersOfSchema = new WeakMap<Schema, Record<string, TextSerializer>>();

/**
 * The preview of a document's plain text with blocks on separate lines (the editor's getText with
 * "\n" between blocks), read block by block. The separators are blank, so the text's first
 * non-empty line is the first block's that has one and its count is the sum of the blocks'.
 */
export function documentPreview(doc: PmNode, schema: Schema): NotePreview {
  let serializers = serializersOfSchema.get(schema);
  if (!serializers) {
    serializers = getTextSerializersFromSchema(schema);
    serializersOfSchema.set(schema, serializers);
  }
  let firstLine: string | null = null;
  let count = 0;
  doc.forEach((block, offset) => {
    let facts = factsOfBlock.get(block);
    if (!facts) {
      facts = textFacts(getTextBetween(doc, { from: offset, to: offset + block.nodeSize }, { blockSeparator: '\n', textSerializers: serializers }));
      factsOfBlock.set(block, facts);
    }
    if (firstLine === null) firstLine = facts.firstLine;
    count += facts.count;
  });
  return { preview: cut(firstLine), word_count: count };
}
