// The note document in its JSON form, as the editor stores and exchanges it.

export interface DocMark {
  type: string;
  attrs?: Record<string, unknown>;
}

export interface DocNode {
  type: string;
  attrs?: Record<string, unknown>;
  content?: DocNode[];
  marks?: DocMark[];
  text?: string;
}

/** A root document: `{type: "doc", content?: [...]}` whose children are nodes. */
export function isDocument(value: unknown): value is DocNode {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const node = value as { type?: unknown; content?: unknown };
  if (node.type !== 'doc') return false;
  if (node.content === undefined) return true;
  return Array.isArray(node.content) && node.content.every((child) => child !== null && typeof child === 'object' && typeof (child as { type?: unknown }).type === 'string');
}

/** A copy of the document with `fn` applied to every node, children first replaced. */
export function mapNodes(node: DocNode, fn: (node: DocNode) => DocNode): DocNode {
  const copy: DocNode = { ...node };
  if (node.content) copy.content = node.content.map((child) => mapNodes(child, fn));
  return fn(copy);
}
