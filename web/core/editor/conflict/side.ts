import type { DocNode } from '../../content/doc';
import { parseNoteContent } from '../../content/envelope';

// What one side of a conflict holds. Only documents (and the empty note) can be compared block
// by block; legacy HTML and plain Markdown cannot.

export type ConflictSide =
  | { kind: 'missing' }
  | { kind: 'empty'; doc: DocNode }
  | { kind: 'json'; doc: DocNode }
  | { kind: 'unsupported' };

export function conflictSide(content: unknown): ConflictSide {
  if (typeof content !== 'string') return { kind: 'missing' };
  if (content.trim() === '') return { kind: 'empty', doc: { type: 'doc', content: [] } };
  const parsed = parseNoteContent(content);
  return parsed.json ? { kind: 'json', doc: parsed.json } : { kind: 'unsupported' };
}

/** The document of a side that can be compared, else null. */
export function comparableDoc(side: ConflictSide): DocNode | null {
  return side.kind === 'json' || side.kind === 'empty' ? side.doc : null;
}

export interface AttachmentRef {
  id: string;
  name: string;
}

const ATTACHMENT_SRC = 'attachment:';

/** The attachment of an attachment node: its `id`, else the id in an "attachment:<id>" source. */
export function attachmentRefOf(node: DocNode): AttachmentRef | null {
  if (node.type !== 'attachment') return null;
  const attrs = node.attrs ?? {};
  const fromId = typeof attrs.id === 'string' && attrs.id.trim() !== '' ? attrs.id.trim() : null;
  const src = typeof attrs.src === 'string' ? attrs.src : '';
  const fromSrc = src.startsWith(ATTACHMENT_SRC) && src.length > ATTACHMENT_SRC.length ? src.slice(ATTACHMENT_SRC.length) : null;
  const id = fromId ?? fromSrc;
  if (!id) return null;
  const name = typeof attrs.name === 'string' && attrs.name !== '' ? attrs.name : id;
  return { id, name };
}

/** Attachment nodes anywhere below the given nodes, one per id, in document order. */
export function collectAttachments(nodes: readonly DocNode[]): AttachmentRef[] {
  const seen = new Map<string, AttachmentRef>();
  const walk = (node: DocNode): void => {
    const ref = attachmentRefOf(node);
    if (ref && !seen.has(ref.id)) seen.set(ref.id, ref);
    for (const child of node.content ?? []) walk(child);
  };
  nodes.forEach(walk);
  return [...seen.values()];
}
