import type { DocNode } from '../../content/doc';
import { docToMarkdown } from '../../content/markdown';
import { blockKeys, type KeyedBlock } from './block-keys';
import type { ConflictPeer } from './conflict-api';
import { type Hunk, changeHunkCount, diffBlocks } from './hunks';
import type { ConflictLoad } from './load-state';
import { type AttachmentRef, collectAttachments, comparableDoc, conflictSide } from './side';

// What the merge dialog shows for a loaded conflict, apart from React.

export interface BlockPreview {
  markdown: string;
  /** Attachments of the block that the server no longer has. */
  gone: AttachmentRef[];
}

export type MergeRow =
  | { kind: 'same'; count: number }
  | {
      kind: 'change';
      /** Position among the change hunks (index into the choices). */
      index: number;
      left: BlockPreview[];
      right: BlockPreview[];
      /** The two sides read the same and differ only in formatting. */
      formatOnly: boolean;
    };

export type MergeView =
  | { kind: 'error' }
  | { kind: 'already-resolved' }
  | { kind: 'elsewhere' }
  | { kind: 'version-gone' }
  | { kind: 'unsupported' }
  | { kind: 'compare'; headRev: number | null; hunks: Hunk[]; rows: MergeRow[]; changes: number; peers: ConflictPeer[]; quiet: boolean };

function markdownOf(blocks: readonly KeyedBlock[]): string {
  return docToMarkdown({ type: 'doc', content: blocks.map((b) => b.node) });
}

function preview(block: KeyedBlock, gone: ReadonlySet<string>): BlockPreview {
  return {
    markdown: docToMarkdown({ type: 'doc', content: [block.node] }),
    gone: gone.size === 0 ? [] : collectAttachments([block.node]).filter((a) => gone.has(a.id)),
  };
}

export function mergeRows(hunks: readonly Hunk[], gone: ReadonlySet<string>): MergeRow[] {
  let index = 0;
  return hunks.map((hunk): MergeRow => {
    if (hunk.kind === 'same') return { kind: 'same', count: hunk.left.length };
    const row: MergeRow = {
      kind: 'change',
      index,
      left: hunk.left.map((b) => preview(b, gone)),
      right: hunk.right.map((b) => preview(b, gone)),
      formatOnly: markdownOf(hunk.left) === markdownOf(hunk.right),
    };
    index += 1;
    return row;
  });
}

export function mergeView(load: ConflictLoad): MergeView {
  if (load.kind === 'error') return { kind: 'error' };
  if (load.kind === 'version-gone') return { kind: 'version-gone' };
  const { state } = load;
  // Words kept on this device are compared with the head even when the server holds no conflict.
  if (!state.conflicted && !load.localSide) return { kind: 'already-resolved' };
  if (!load.oursSide) return { kind: 'elsewhere' };
  const head = comparableDoc(conflictSide(state.head_content));
  const mine = comparableDoc(load.oursSide);
  if (!head || !mine) return { kind: 'unsupported' };
  const [left, right] = blockKeys(head as DocNode, mine as DocNode);
  const hunks = diffBlocks(left, right);
  return {
    kind: 'compare',
    headRev: state.head_rev,
    hunks,
    rows: mergeRows(hunks, load.goneAttachments),
    changes: changeHunkCount(hunks),
    peers: state.peers,
    quiet: state.quiet,
  };
}
