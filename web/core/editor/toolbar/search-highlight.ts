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
  decorations: DecorationSet;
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

function decorate(doc: PmNode, matches: FindMatch[], activeIndex: number): DecorationSet {
  if (matches.length === 0) return DecorationSet.empty;
  return DecorationSet.create(
    doc,
    matches.map((m, i) =>
      Decoration.inline(m.from, m.to, { class: i === activeIndex ? `${FIND_HIGHLIGHT_CLASS} ${FIND_ACTIVE_CLASS}` : FIND_HIGHLIGHT_CLASS }),
    ),
  );
}

const EMPTY: SearchState = { term: '', caseSensitive: false, matches: [], activeIndex: -1, decorations: DecorationSet.empty };

function withMatches(doc: PmNode, term: string, caseSensitive: boolean, keepIndex: number | null): SearchState {
  const matches = findMatches(doc, term, caseSensitive);
  let activeIndex = matches.length > 0 ? 0 : -1;
  if (keepIndex !== null && keepIndex >= 0 && keepIndex < matches.length) activeIndex = keepIndex;
  return { term, caseSensitive, matches, activeIndex, decorations: decorate(doc, matches, activeIndex) };
}

function nextState(tr: Transaction, prev: SearchState): SearchState {
  const meta = tr.getMeta(searchHighlightKey) as SearchMeta | undefined;
  if (meta?.kind === 'clear') return EMPTY;
  if (meta?.kind === 'term') return withMatches(tr.doc, meta.term, meta.caseSensitive, null);
  if (meta?.kind === 'active') return { ...prev, activeIndex: meta.index, decorations: decorate(tr.doc, prev.matches, meta.index) };
  // Edits recompute the matches while a term is set, keeping the active one where it still exists.
  if (tr.docChanged && prev.term !== '') return withMatches(tr.doc, prev.term, prev.caseSensitive, prev.activeIndex);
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
