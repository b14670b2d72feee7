import type { DocNode } from '../../content/doc';
import type { KeyedBlock } from './block-keys';
import { lcsPairs } from './lcs';

// Stretches of top-level blocks: equal on both sides, or changed. "left" is always the server
// head (theirs), "right" the refused local content (mine).

export interface Hunk {
  kind: 'same' | 'change';
  left: KeyedBlock[];
  right: KeyedBlock[];
}

/** What to keep of one change hunk. */
export type MergeChoice = 'left' | 'right' | 'both';

/** The hunks of two keyed block lists, in document order. */
export function diffBlocks(left: readonly KeyedBlock[], right: readonly KeyedBlock[]): Hunk[] {
  const pairs = lcsPairs(
    left.map((b) => b.key),
    right.map((b) => b.key),
  );
  const hunks: Hunk[] = [];
  let i = 0;
  let j = 0;
  const pushChange = (li: number, rj: number): void => {
    if (li > i || rj > j) hunks.push({ kind: 'change', left: left.slice(i, li), right: right.slice(j, rj) });
  };
  for (const [pi, pj] of pairs) {
    pushChange(pi, pj);
    const last = hunks[hunks.length - 1];
    const lb = left[pi] as KeyedBlock;
    const rb = right[pj] as KeyedBlock;
    if (last && last.kind === 'same') {
      last.left.push(lb);
      last.right.push(rb);
    } else {
      hunks.push({ kind: 'same', left: [lb], right: [rb] });
    }
    i = pi + 1;
    j = pj + 1;
  }
  pushChange(left.length, right.length);
  return hunks;
}

export function changeHunkCount(hunks: readonly Hunk[]): number {
  return hunks.reduce((n, h) => (h.kind === 'change' ? n + 1 : n), 0);
}

/** Every change hunk on one side: the dialog's start ("left") and its two bulk buttons. */
export function uniformChoices(hunks: readonly Hunk[], choice: MergeChoice = 'left'): MergeChoice[] {
  return Array.from({ length: changeHunkCount(hunks) }, () => choice);
}

/** The merged document: same stretches from the head, each change as chosen ("left" when unset). */
export function applyMergeChoices(hunks: readonly Hunk[], choices: readonly MergeChoice[]): { type: 'doc'; content: DocNode[] } {
  const content: DocNode[] = [];
  let n = 0;
  for (const hunk of hunks) {
    if (hunk.kind === 'same') {
      for (const b of hunk.left) content.push(b.node);
      continue;
    }
    const choice = choices[n] ?? 'left';
    n += 1;
    if (choice === 'left' || choice === 'both') for (const b of hunk.left) content.push(b.node);
    if (choice === 'right' || choice === 'both') for (const b of hunk.right) content.push(b.node);
  }
  return { type: 'doc', content };
}
