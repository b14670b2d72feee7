// Find in the open note: the matches of a literal term, drawn as decorations, with one of them
// active. The state lives in a plugin (so undo, collaboration and view re-creation leave it alone)
// and is mirrored into the extension's storage for the find bar.

import { Extension } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';

export const FIND_HIGHLIGHT_CLASS = 'tavrin-find-highlight';
export const FIND_ACTIVE_CLASS = 'tavrin-find-highlight-active';

export interface FindMatch {
  from: number;
  to: number;
}

export interface SearchHighlightStorage {
  term: string;
  caseSensitive: boolean;
  matches: FindMatch[];
  /** Index into `matches`; −1 when none is active. */
  activeIndex: number;
}

interface SearchState extends SearchHighlightStorage {
  /** Every match. */
  decorations: DecorationSet;
  /** The active match. */
  active: DecorationSet;
}

type SearchMeta = { kind: 'term'; term: string; caseSensitive: boolean } | { kind: 'active'; index: number } | { kind: 'clear' };

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    searchHighlight: {
      /** Searches the note for `term` (taken literally) and makes the first match active. */
      setSearchTerm: (term: string, caseSensitive?: boolean) => ReturnType;
      /** Makes match `index` active; false when there is no such match. */
      setSearchActiveIndex: (index: number) => ReturnType;
      clearSearch: () => ReturnType;
    };
  }
  interface Storage {
    searchHighlight: SearchHighlightStorage;
  }
}

export const searchHighlightKey = new PluginKey<SearchState>('searchHighlight');
const activeMatchKey = new PluginKey('searchHighlightActive');

/** The term as a regular expression that matches it literally. */
export function literalPattern(term: string, caseSensitive: boolean): RegExp {
  return new RegExp(term.replace(/[.*+?^${}()|[\]\\/-]/g, '\\$&'), caseSensitive ? 'g' : 'gi');
}

/**
 * Every occurrence of `term` in the document's text, in document order. Each text node is searched
 * on its own, so a term that runs across differently formatted text is not found.
 */
export function findMatches(doc: PmNode, term: string, caseSensitive: boolean): FindMatch[] {
  if (term === '') return [];
  const pattern = literalPattern(term, caseSensitive);
  const matches: FindMatch[] = [];
  doc.descendants((node, pos) => {
    if (!node.isText) return true;
    const text = node.text ?? '';
    pattern.lastIndex = 0;
    for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
      matches.push({ from: pos + m.index, to: pos + m.index + m[0].length });
      // Never loop on an empty match.
      if (m[0].length === 0) pattern.lastIndex += 1;
    }
    return false;
  });
  return matches;
}

const matchDeco = (m: FindMatch): Decoration => Decoration.inline(m.from, m.to, { class: FIND_HIGHLIGHT_CLASS });

function decorate(doc: PmNode, matches: FindMatch[]): DecorationSet {
  return matches.length === 0 ? DecorationSet.empty : DecorationSet.create(doc, matches.map(matchDeco));
}

/** The active match is drawn by a set of its own, so that stepping leaves the other matches' set alone. */
function activeDecoration(doc: PmNode, matches: FindMatch[], activeIndex: number): DecorationSet {
  const m = matches[activeIndex];
  return m ? DecorationSet.create(doc, [Decoration.inline(m.from, m.to, { class: FIND_ACTIVE_CLASS })]) : DecorationSet.empty;
}

const EMPTY: SearchState = { term: '', caseSensitive: false, matches: [], activeIndex: -1, decorations: DecorationSet.empty, active: DecorationSet.empty };

function keptIndex(index: number | null, count: number): number {
  if (index !== null && index >= 0 && index < count) return index;
  return count > 0 ? 0 : -1;
}

function withMatches(doc: PmNode, term: string, caseSensitive: boolean, keepIndex: number | null): SearchState {
  const matches = findMatches(doc, term, caseSensitive);
  const activeIndex = keptIndex(keepIndex, matches.length);
  return { term, caseSensitive, matches, activeIndex, decorations: decorate(doc, matches), active: activeDecoration(doc, matches, activeIndex) };
}

/** The text blocks of the new document that an edit touched, as sorted, merged [from, to) ranges. */
function touchedBlocks(tr: Transaction): [number, number][] {
  const changed: [number, number][] = [];
  tr.mapping.maps.forEach((map, i) => {
    const rest = tr.mapping.slice(i + 1);
    map.forEach((_oldFrom, _oldTo, newFrom, newTo) => changed.push([rest.map(newFrom, -1), rest.map(newTo, 1)]));
  });
  const blocks: [number, number][] = [];
  const size = tr.doc.content.size;
  for (const [from, to] of changed) {
    const a = Math.max(0, Math.min(from, size));
    const b = Math.max(a, Math.min(to, size));
    tr.doc.nodesBetween(Math.max(0, a - 1), Math.min(size, b + 1), (node, pos) => {
      if (node.isTextblock) {
        blocks.push([pos, pos + node.nodeSize]);
        return false;
      }
      return true;
    });
  }
  blocks.sort((x, y) => x[0] - y[0]);
  const merged: [number, number][] = [];
  for (const block of blocks) {
    const last = merged[merged.length - 1];
    if (last && block[0] <= last[1]) last[1] = Math.max(last[1], block[1]);
    else merged.push([block[0], block[1]]);
  }
  return merged;
}

/**
 * The matches after an edit: those outside the touched text blocks are moved with the edit, the
 * touched blocks are searched again. Large notes stay quick to type in while a term is shown.
 */
function afterEdit(tr: Transaction, prev: SearchState): SearchState {
  const blocks = touchedBlocks(tr);
  const inBlocks = (from: number, to: number): boolean => blocks.some(([a, b]) => from < b && to > a);
  const kept: FindMatch[] = [];
  for (const m of prev.matches) {
    const from = tr.mapping.mapResult(m.from, 1);
    const to = tr.mapping.mapResult(m.to, -1);
    if (from.deleted || to.deleted || to.pos - from.pos !== m.to - m.from || inBlocks(from.pos, to.pos)) continue;
    kept.push({ from: from.pos, to: to.pos });
  }
  const found: FindMatch[] = [];
  for (const [a, b] of blocks) {
    tr.doc.nodesBetween(a, b, (node, pos) => {
      if (!node.isTextblock) return true;
      for (const m of findMatches(node, prev.term, prev.caseSensitive)) found.push({ from: pos + 1 + m.from, to: pos + 1 + m.to });
      return false;
    });
  }
  const matches = mergeSorted(kept, found);
  let decorations = prev.decorations.map(tr.mapping, tr.doc);
  for (const [a, b] of blocks) decorations = decorations.remove(decorations.find(a, b));
  decorations = decorations.add(tr.doc, found.map(matchDeco));
  const activeIndex = keptIndex(prev.activeIndex, matches.length);
  return { ...prev, matches, activeIndex, decorations, active: activeDecoration(tr.doc, matches, activeIndex) };
}

function mergeSorted(a: FindMatch[], b: FindMatch[]): FindMatch[] {
  if (b.length === 0) return a;
  const out: FindMatch[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    const x = a[i];
    const y = b[j];
    if (y === undefined || (x !== undefined && x.from <= y.from)) {
      out.push(x as FindMatch);
      i += 1;
    } else {
      out.push(y);
      j += 1;
    }
  }
  return out;
}

function nextState(tr: Transaction, prev: SearchState): SearchState {
  const meta = tr.getMeta(searchHighlightKey) as SearchMeta | undefined;
  if (meta?.kind === 'clear') return EMPTY;
  if (meta?.kind === 'term') return withMatches(tr.doc, meta.term, meta.caseSensitive, null);
  if (meta?.kind === 'active') return { ...prev, activeIndex: meta.index, active: activeDecoration(tr.doc, prev.matches, meta.index) };
  // Edits recompute the matches while a term is set, keeping the active one where it still exists.
  if (tr.docChanged && prev.term !== '') return afterEdit(tr, prev);
  return prev;
}

/** The find state of an editor state (an empty search when the extension is not installed). */
export function searchStateOf(state: EditorState): SearchHighlightStorage {
  const s = searchHighlightKey.getState(state) ?? EMPTY;
  return { term: s.term, caseSensitive: s.caseSensitive, matches: s.matches, activeIndex: s.activeIndex };
}

export const SearchHighlight = Extension.create<Record<string, never>, SearchHighlightStorage>({
  name: 'searchHighlight',

  addStorage() {
    return { term: '', caseSensitive: false, matches: [], activeIndex: -1 };
  },

  addCommands() {
    return {
      setSearchTerm:
        (term, caseSensitive = false) =>
        ({ tr, dispatch }) => {
          if (dispatch) tr.setMeta(searchHighlightKey, { kind: 'term', term, caseSensitive } satisfies SearchMeta).setMeta('addToHistory', false);
          return true;
        },
      setSearchActiveIndex:
        (index) =>
        ({ state, tr, dispatch }) => {
          const { matches } = searchStateOf(state);
          if (!Number.isInteger(index) || index < 0 || index >= matches.length) return false;
          if (dispatch) tr.setMeta(searchHighlightKey, { kind: 'active', index } satisfies SearchMeta).setMeta('addToHistory', false);
          return true;
        },
      clearSearch:
        () =>
        ({ tr, dispatch }) => {
          if (dispatch) tr.setMeta(searchHighlightKey, { kind: 'clear' } satisfies SearchMeta).setMeta('addToHistory', false);
          return true;
        },
    };
  },

  addProseMirrorPlugins() {
    const storage = this.storage;
    return [
      new Plugin<SearchState>({
        key: searchHighlightKey,
        state: {
          init: () => EMPTY,
          apply: (tr, prev) => {
            const next = nextState(tr, prev);
            if (next !== prev) Object.assign(storage, { term: next.term, caseSensitive: next.caseSensitive, matches: next.matches, activeIndex: next.activeIndex });
            return next;
          },
        },
        props: {
          decorations: (state) => searchHighlightKey.getState(state)?.decorations ?? DecorationSet.empty,
        },
      }),
      new Plugin({
        key: activeMatchKey,
        props: {
          decorations: (state) => searchHighlightKey.getState(state)?.active ?? DecorationSet.empty,
        },
      }),
    ];
  },
});

/** The element that scrolls `el` into view: the nearest actually scrollable ancestor, or null for the window. */
export function scrollableAncestor(el: HTMLElement): HTMLElement | null {
  for (let node = el.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll' || overflow === 'overlay') && node.scrollHeight > node.clientHeight) return node;
  }
  return null;
}

/** Scrolls the active match to the middle of its scrolling area, smoothly. */
export function scrollToMatch(el: HTMLElement): void {
  try {
    const area = scrollableAncestor(el);
    const box = el.getBoundingClientRect();
    if (area) {
      const frame = area.getBoundingClientRect();
      const top = area.scrollTop + (box.top - frame.top) - (area.clientHeight - box.height) / 2;
      area.scrollTo({ top: Math.max(0, top), behavior: 'smooth' });
    } else {
      const top = window.scrollY + box.top - (window.innerHeight - box.height) / 2;
      window.scrollTo({ top: Math.max(0, top), behavior: 'smooth' });
    }
  } catch (error) {
    console.error('[FindInPage] scrollToMatch error', error);
  }
}
