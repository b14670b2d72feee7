import type { Schema } from '@tiptap/pm/model';
import type { DocNode } from '../../content/doc';
import { getDocumentSchema } from '../../schema/headless';
import { canonicalJson } from './canonical';

// Top-level blocks keyed for comparison. Different client versions write the same document with
// attributes in another order or with defaults spelled out; going through the schema first makes
// those compare equal.

export interface KeyedBlock {
  /** Canonical JSON of the block (normalised when both documents could be). */
  key: string;
  /** The block as stored. */
  node: DocNode;
}

export interface BlockKeyer {
  blockKeys(left: DocNode, right: DocNode): [KeyedBlock[], KeyedBlock[]];
}

function topLevel(doc: DocNode): DocNode[] {
  return Array.isArray(doc.content) ? doc.content : [];
}

/** A keyer over the schema `buildSchema` returns; built on first use, raw keys if that fails. */
export function createBlockKeyer(buildSchema: () => Schema): BlockKeyer {
  let schema: Schema | null = null;
  let failed = false;

  function normalisationSchema(): Schema | null {
    if (schema || failed) return schema;
    try {
      schema = buildSchema();
    } catch (error) {
      failed = true;
      console.warn('[note-merge] 构造判等 schema 失败, 退回不归一化的指纹判等', error);
    }
    return schema;
  }

  /** The document's top-level nodes after a round trip through the schema, or null. */
  function normalise(doc: DocNode, blocks: DocNode[]): DocNode[] | null {
    if (!Array.isArray(doc.content)) return null;
    const s = normalisationSchema();
    if (!s) return null;
    try {
      const json = s.nodeFromJSON({ ...doc, type: doc.type || 'doc' }).toJSON() as DocNode;
      const out = Array.isArray(json.content) ? json.content : [];
      return out.length === blocks.length ? out : null;
    } catch {
      return null;
    }
  }

  return {
    blockKeys(left, right) {
      const leftBlocks = topLevel(left);
      const rightBlocks = topLevel(right);
      const leftNormal = normalise(left, leftBlocks);
      const rightNormal = leftNormal ? normalise(right, rightBlocks) : null;
      const keyed = (blocks: DocNode[], normal: DocNode[] | null): KeyedBlock[] =>
        blocks.map((node, i) => ({ key: canonicalJson(normal && rightNormal ? normal[i] : node), node }));
      return [keyed(leftBlocks, leftNormal), keyed(rightBlocks, rightNormal)];
    },
  };
}

const pageKeyer = createBlockKeyer(getDocumentSchema);

/** Keyed top-level blocks of two documents, normalised through the note schema when both can be. */
export function blockKeys(left: DocNode, right: DocNode): [KeyedBlock[], KeyedBlock[]] {
  return pageKeyer.blockKeys(left, right);
}
