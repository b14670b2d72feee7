// What the find bar shows and where next/previous go: pure functions over the find state.

import type { SearchHighlightStorage } from './search-highlight';

/** "<active>/<count>" (1-based), "0/0" when the term finds nothing, empty without a term. */
export function findCounter({ term, count, activeIndex }: Pick<SearchHighlightStorage, 'term' | 'activeIndex'> & { count: number }): string {
  if (term === '') return '';
  if (count === 0) return '0/0';
  return `${activeIndex >= 0 ? activeIndex + 1 : 0}/${count}`;
}

/** The index the next (step 1) or previous (step −1) match has, wrapping around; −1 with no matches. */
export function steppedIndex(activeIndex: number, count: number, step: 1 | -1): number {
  if (count <= 0) return -1;
  if (activeIndex < 0 || activeIndex >= count) return step === 1 ? 0 : count - 1;
  return (activeIndex + step + count) % count;
}
