// @vitest-environment jsdom
// Find in the note: literal matching inside text nodes, the active match, and how edits move it.
import { Editor, type JSONContent } from '@tiptap/core';
import * as Y from 'yjs';
import { afterEach, describe, expect, it } from 'vitest';
import { editorExtensions } from '../session/extensions';
import { findCounter, steppedIndex } from './find-logic';
import { FIND_ACTIVE_CLASS, FIND_HIGHLIGHT_CLASS, findMatches, searchStateOf } from './search-highlight';

let editor: Editor | null = null;
afterEach(() => {
  editor?.destroy();
  editor = null;
});

const text = (t: string, marks?: JSONContent['marks']): JSONContent => ({ type: 'text', text: t, ...(marks ? { marks } : {}) });
const para = (...content: JSONContent[]): JSONContent => ({ type: 'paragraph', content });

function make(...blocks: JSONContent[]): Editor {
  editor = new Editor({ extensions: editorExtensions({ doc: new Y.Doc(), awareness: null, placeholder: '' }) });
  editor.commands.setContent({ type: 'doc', content: blocks });
  return editor;
}

/** The matched texts, read back from the document by position. */
const matchedTexts = (e: Editor) => searchStateOf(e.state).matches.map((m) => e.state.doc.textBetween(m.from, m.to));

describe('findMatches', () => {
  it.each<[string, JSONContent[], string, boolean, string[]]>([
    ['a dot is a dot, not any character', [para(text('a.b axb a.b'))], 'a.b', false, ['a.b', 'a.b']],
    ['brackets and a star are literal', [para(text('f[1]* f1 f[1]*'))], 'f[1]*', false, ['f[1]*', 'f[1]*']],
    ['a backslash and a dollar sign are literal', [para(text('C:\\x $5 C:\\x'))], 'C:\\x', false, ['C:\\x', 'C:\\x']],
    ['case is ignored by default', [para(text('Apple apple APPLE'))], 'apple', false, ['Apple', 'apple', 'APPLE']],
    ['case counts with the toggle on', [para(text('Apple apple APPLE'))], 'apple', true, ['apple']],
    ['matches do not overlap', [para(text('aaaa'))], 'aa', false, ['aa', 'aa']],
    ['every paragraph is searched', [para(text('one cat')), para(text('two cats'))], 'cat', false, ['cat', 'cat']],
    ['Chinese text', [para(text('会议纪要与会议记录'))], '会议', false, ['会议', '会议']],
    ['a term across differently formatted text is not found', [para(text('foo'), text('bar', [{ type: 'bold' }]))], 'foobar', false, []],
    ['formatted text is found within its own node', [para(text('foo'), text('bar', [{ type: 'bold' }]))], 'bar', false, ['bar']],
    ['an empty term finds nothing', [para(text('abc'))], '', false, []],
    ['text inside a table cell', [{ type: 'table', content: [{ type: 'tableRow', content: [{ type: 'tableCell', content: [para(text('in cell'))] }] }] }], 'cell', false, ['cell']],
  ])('%s', (_name, blocks, term, caseSensitive, expected) => {
    const e = make(...blocks);
    const found = findMatches(e.state.doc, term, caseSensitive).map((m) => e.state.doc.textBetween(m.from, m.to));
    expect(found).toEqual(expected);
  });
});

describe('searchHighlight commands', () => {
  it('a new term makes the first match active and decorates every match', () => {
    const e = make(para(text('red green red blue red')));
    expect(e.commands.setSearchTerm('red')).toBe(true);
    const state = searchStateOf(e.state);
    expect(state).toMatchObject({ term: 'red', caseSensitive: false, activeIndex: 0 });
    expect(state.matches).toHaveLength(3);
    expect(e.storage.searchHighlight.matches).toEqual(state.matches);
    expect(e.view.dom.querySelectorAll(`.${FIND_HIGHLIGHT_CLASS}`)).toHaveLength(3);
    const active = e.view.dom.querySelectorAll(`.${FIND_ACTIVE_CLASS}`);
    expect(active).toHaveLength(1);
    expect(active[0]?.textContent).toBe('red');
  });

  it('a term that finds nothing leaves no active match', () => {
    const e = make(para(text('abc')));
    e.commands.setSearchTerm('zzz');
    expect(searchStateOf(e.state)).toMatchObject({ matches: [], activeIndex: -1 });
    expect(findCounter({ ...searchStateOf(e.state), count: searchStateOf(e.state).matches.length })).toBe('0/0');
  });

  it.each([
    [2, true, 2],
    [3, false, 0],
    [-1, false, 0],
    [1.5, false, 0],
  ])('setSearchActiveIndex(%d) answers %s', (index, ok, activeAfter) => {
    const e = make(para(text('x x x')));
    e.commands.setSearchTerm('x');
    expect(e.commands.setSearchActiveIndex(index)).toBe(ok);
    expect(searchStateOf(e.state).activeIndex).toBe(activeAfter);
  });

  it('the active decoration follows the active index', () => {
    const e = make(para(text('one two one two one')));
    e.commands.setSearchTerm('one');
    e.commands.setSearchActiveIndex(2);
    const all = [...e.view.dom.querySelectorAll(`.${FIND_HIGHLIGHT_CLASS}`)];
    expect(all.map((el) => el.classList.contains(FIND_ACTIVE_CLASS))).toEqual([false, false, true]);
  });

  it('edits recompute the matches and keep the active index while it exists', () => {
    const e = make(para(text('cat cat cat')));
    e.commands.setSearchTerm('cat');
    e.commands.setSearchActiveIndex(1);
    e.commands.insertContentAt(1, 'cat ');
    expect(searchStateOf(e.state).matches).toHaveLength(4);
    expect(searchStateOf(e.state).activeIndex).toBe(1);
    // The matches sit where the new document has the term.
    expect(matchedTexts(e)).toEqual(['cat', 'cat', 'cat', 'cat']);
  });

  it('an edit that removes the active match falls back to the first match, or none', () => {
    const e = make(para(text('cat dog cat')));
    e.commands.setSearchTerm('cat');
    e.commands.setSearchActiveIndex(1);
    // Delete the last "cat": index 1 no longer exists.
    const end = e.state.doc.content.size - 1;
    e.commands.deleteRange({ from: end - 3, to: end });
    expect(searchStateOf(e.state)).toMatchObject({ activeIndex: 0 });
    expect(searchStateOf(e.state).matches).toHaveLength(1);
    e.commands.setContent({ type: 'doc', content: [para(text('no animals'))] });
    expect(searchStateOf(e.state)).toMatchObject({ term: 'cat', matches: [], activeIndex: -1 });
  });

  it('clearing removes every decoration and the term', () => {
    const e = make(para(text('a a')));
    e.commands.setSearchTerm('a');
    e.commands.clearSearch();
    expect(searchStateOf(e.state)).toEqual({ term: '', caseSensitive: false, matches: [], activeIndex: -1 });
    expect(e.view.dom.querySelectorAll(`.${FIND_HIGHLIGHT_CLASS}`)).toHaveLength(0);
    expect(e.storage.searchHighlight.term).toBe('');
  });
});

describe('matches after edits', () => {
  /** A small deterministic generator, so that a failing sequence repeats. */
  function random(seed: number) {
    let x = seed;
    return (n: number) => {
      x = (x * 1103515245 + 12345) % 2147483648;
      return x % n;
    };
  }

  it.each([1, 2, 3, 4, 5, 6, 7, 8])('after many random edits (seed %d) the matches and highlights are those of a fresh search', (seed) => {
    const next = random(seed);
    const e = make(para(text('ab cab abab')), para(text('b a ab'), text('ab', [{ type: 'bold' }])), para(text('zz ab')));
    e.commands.setSearchTerm('ab');
    const pieces = ['a', 'b', 'ab', ' ', 'x', 'ba'];
    for (let i = 0; i < 120; i += 1) {
      const size = e.state.doc.content.size;
      const at = 1 + next(Math.max(1, size - 1));
      const kind = next(6);
      if (kind <= 2) e.commands.insertContentAt(Math.min(at, size - 1), pieces[next(pieces.length)] as string);
      else if (kind === 3) e.commands.deleteRange({ from: Math.min(at, size - 2), to: Math.min(at + 1 + next(4), size - 1) });
      else if (kind === 4) e.chain().setTextSelection(Math.min(at, size - 1)).splitBlock().run();
      else e.chain().setTextSelection({ from: Math.min(at, size - 1), to: Math.min(at + 3, size - 1) }).toggleBold().run();
      const state = searchStateOf(e.state);
      const fresh = findMatches(e.state.doc, 'ab', false);
      expect(state.matches, `after edit ${i}`).toEqual(fresh);
      expect(state.activeIndex).toBe(fresh.length === 0 ? -1 : Math.min(state.activeIndex, fresh.length - 1));
    }
    const drawn = [...e.view.dom.querySelectorAll(`.${FIND_HIGHLIGHT_CLASS}`)].map((el) => el.textContent?.toLowerCase());
    expect(drawn.join('')).toBe('ab'.repeat(findMatches(e.state.doc, 'ab', false).length));
  });
});

describe('find counter and stepping', () => {
  it.each([
    ['', [], -1, ''],
    ['x', [], -1, '0/0'],
    ['x', [{ from: 1, to: 2 }], 0, '1/1'],
    ['x', [{ from: 1, to: 2 }, { from: 3, to: 4 }, { from: 5, to: 6 }], 2, '3/3'],
  ])('term %j with %j at %d shows %j', (term, matches, activeIndex, shown) => {
    expect(findCounter({ term, count: matches.length, activeIndex })).toBe(shown);
  });

  it.each<[number, number, 1 | -1, number]>([
    [0, 3, 1, 1],
    [2, 3, 1, 0],
    [0, 3, -1, 2],
    [1, 3, -1, 0],
    [-1, 3, 1, 0],
    [-1, 3, -1, 2],
    [5, 3, 1, 0],
    [0, 0, 1, -1],
    [0, 1, 1, 0],
  ])('from %d of %d, step %d goes to %d', (from, count, step, to) => {
    expect(steppedIndex(from, count, step)).toBe(to);
  });
});
