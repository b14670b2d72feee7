// Loads a stored note into an empty shared document. Two windows that open the note at the same
// moment both find the room empty and both load it; the changes are written under a client id
// derived from the loaded document, so equal loads are the very same changes and the document
// keeps one copy. Different documents get different ids and stay apart, as any two edits would.
import type { JSONContent } from '@tiptap/core';
import { Node as PmNode, type Schema } from '@tiptap/pm/model';
import { prosemirrorToYXmlFragment } from 'y-prosemirror';
import * as Y from 'yjs';
import { RICH_TEXT_FRAGMENT } from './settings';

/** Transaction origin of a seed (never part of anyone's undo history). */
export const SEED_ORIGIN = 'tavrin-seed';

/** FNV-1a of the text: a 32-bit client id, like the random ones the document library hands out. */
export function seedClientId(text: string): number {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193);
  }
  return hash >>> 0;
}

/** Writes the document into the doc's rich-text fragment; throws when it does not fit the schema. */
export function seedSharedDocument(doc: Y.Doc, schema: Schema, content: JSONContent): void {
  const node = PmNode.fromJSON(schema, content);
  node.check();
  const scratch = new Y.Doc();
  // The id must stand for exactly what is written: the normalised document, not the input.
  scratch.clientID = seedClientId(JSON.stringify(node.toJSON()));
  try {
    prosemirrorToYXmlFragment(node, scratch.getXmlFragment(RICH_TEXT_FRAGMENT));
    Y.applyUpdate(doc, Y.encodeStateAsUpdate(scratch), SEED_ORIGIN);
  } finally {
    scratch.destroy();
  }
}
