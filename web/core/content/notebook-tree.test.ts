import { describe, expect, it } from 'vitest';
import { flattenNotebookTree, type TreeNotebook } from './notebook-tree';

const nb = (id: number, name: string, parent_id: number | null = null, sort_order = 0): TreeNotebook => ({ id, name, parent_id, sort_order });

describe('flattenNotebookTree', () => {
  it.each<[string, TreeNotebook[], [number | string, number][]]>([
    ['empty', [], []],
    [
      'depth first, by sort order then name',
      [nb(1, 'B'), nb(2, 'A'), nb(3, 'child z', 1, 0), nb(4, 'child a', 1, 0), nb(5, 'first', null, -1), nb(6, 'grand', 4)],
      [[5, 0], [2, 0], [1, 0], [4, 1], [6, 2], [3, 1]],
    ],
    ['a missing parent lands at depth 0 after the tree', [nb(1, 'orphan', 99), nb(2, 'root')], [[2, 0], [1, 0]]],
    ['a parent cycle is listed once each', [nb(1, 'a', 2), nb(2, 'b', 1), nb(3, 'root')], [[3, 0], [1, 0], [2, 0]]],
  ])('%s', (_name, notebooks, expected) => {
    expect(flattenNotebookTree(notebooks).map(({ notebook, depth }) => [notebook.id, depth])).toEqual(expected);
  });
});
