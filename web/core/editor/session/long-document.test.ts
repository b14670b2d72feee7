// @vitest-environment jsdom
import { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import * as Y from 'yjs';
import { afterEach, describe, expect, it } from 'vitest';
import { editorExtensions } from './extensions';
import {
  BLOCK_SPACER_CLASS,
  BLOCKS_AROUND,
  FIRST_BLOCKS,
  LONG_DOCUMENT_BLOCKS,
  LONG_DOCUMENT_CLASS,
  SHOWN_BLOCK_CLASS,
  longDocumentKey,
  windowForScroll,
} from './long-document';

let editor: Editor | null = null;

afterEach(() => {
  editor?.destroy();
  editor = null;
});

const paragraphs = (count: number, from = 0) =>
  Array.from({ length: count }, (_, i) => ({ type: 'paragraph', content: [{ type: 'text', text: `paragraph ${from + i}` }] }));

function make(count: number): Editor {
  const element = document.createElement('div');
  document.body.append(element);
  editor = new Editor({ element, extensions: editorExtensions({ doc: new Y.Doc(), awareness: null, placeholder: 'Start writing' }) });
  // Loaded as the editing session loads a note: no undo step.
  editor.chain().setMeta('addToHistory', false).setContent({ type: 'doc', content: paragraphs(count) }).setTextSelection(1).run();
  return editor;
}

/** A key press as the engine sends it after keydown; answers whether the page's default was prevented. */
function keyPress(target: Editor, key: string, init: KeyboardEventInit = {}): boolean {
  const event = new KeyboardEvent('keypress', { key, charCode: key.charCodeAt(0), bubbles: true, cancelable: true, ...init });
  target.view.dom.dispatchEvent(event);
  return event.defaultPrevented;
}

/** Indexes of the top-level blocks laid out, and the text of the page's blocks (stand-ins have none). */
function shown(target: Editor): number[] {
  const blocks = [...target.view.dom.children].filter((child) => !child.classList.contains(BLOCK_SPACER_CLASS));
  return blocks.flatMap((block, index) => (block.classList.contains(SHOWN_BLOCK_CLASS) ? [index] : []));
}
/** The window's blocks and those of the selection's ends are shown, no others. */
function expectWindowShown(target: Editor): void {
  const { first, last } = longDocumentKey.getState(target.state)!;
  const { doc, selection } = target.state;
  const ends = [selection.anchor, selection.head].map((pos) => doc.resolve(pos).index(0));
  expect(shown(target)).toEqual([...new Set([...range(first, last), ...ends])].sort((a, b) => a - b));
}
const range = (first: number, last: number) => Array.from({ length: last - first + 1 }, (_, i) => first + i);
const blockStart = (target: Editor, index: number) => {
  let pos = 0;
  for (let i = 0; i < index; i += 1) pos += target.state.doc.child(i).nodeSize;
  return pos;
};

describe('long notes', () => {
  it.each([
    ['a long note', LONG_DOCUMENT_BLOCKS, true],
    ['a note one block shorter', LONG_DOCUMENT_BLOCKS - 1, false],
  ])('%s: marked, blocks out of the window not laid out, typed keys taken by the editor', (_label, count, long) => {
    const target = make(count);
    expect(target.view.dom.classList.contains(LONG_DOCUMENT_CLASS)).toBe(long);
    expect(shown(target)).toEqual(long ? range(0, FIRST_BLOCKS - 1) : []);
    expect(target.view.dom.querySelectorAll(`.${BLOCK_SPACER_CLASS}`)).toHaveLength(long ? 1 : 0);
    // The page still holds every block, with its text.
    expect(target.view.dom.textContent).toBe(target.state.doc.textContent);
    target.commands.setTextSelection(4);
    const before = target.state.doc.textContent;
    // In a short note the engine inserts the character and the editor reads it back from the page.
    expect(keyPress(target, 'x')).toBe(long);
    expect(target.state.doc.textContent).toBe(long ? `parx${before.slice(3)}` : before);
  });

  it('keys typed into a long note: input rules apply, typing replaces a selection, and undo takes both back step by step', () => {
    const target = make(LONG_DOCUMENT_BLOCKS);
    target.commands.setTextSelection(target.state.doc.child(0).nodeSize - 1);
    for (const key of ' a--b') keyPress(target, key);
    expect(target.state.doc.child(0).textContent).toBe('paragraph 0 a—b');
    target.commands.setTextSelection({ from: 1, to: 10 });
    keyPress(target, 'P');
    expect(target.state.doc.child(0).textContent).toBe('P 0 a—b');
    expect(target.state.selection.from).toBe(2);
    target.commands.undo();
    expect(target.state.doc.child(0).textContent).toBe('paragraph 0 a—b');
    target.commands.undo();
    expect(target.state.doc.child(0).textContent).toBe('paragraph 0');
    expect(target.state.doc.childCount).toBe(LONG_DOCUMENT_BLOCKS);
  });

  it.each([
    ['Enter', { key: 'Enter', charCode: 13 }],
    ['a Ctrl combination', { key: 'z', ctrlKey: true }],
    ['a key that is no character', { key: 'Dead', charCode: 0 }],
    ['composition', { key: 'a', isComposing: true }],
  ])('%s is left to the editor and the engine', (_label, init) => {
    const target = make(LONG_DOCUMENT_BLOCKS);
    target.commands.setTextSelection(4);
    const before = target.state.doc.textContent;
    expect(keyPress(target, init.key, init)).toBe(false);
    expect(target.state.doc.textContent).toBe(before);
  });

  it('the selection going far (Ctrl+End, find) takes the window with it; a change that does not scroll leaves it and shows the selection’s block alone', () => {
    const target = make(2000);
    const end = target.state.doc.content.size - 1;
    target.view.dispatch(target.state.tr.setSelection(TextSelection.create(target.state.doc, end)).scrollIntoView());
    const window = longDocumentKey.getState(target.state)!;
    expect(window.last).toBe(1999);
    expect(shown(target)).toEqual(range(window.first, 1999));
    expect(window.first).toBeLessThanOrEqual(1999 - BLOCKS_AROUND);
    // A click far away (no scrolling by the editor): that block is shown, the window stays.
    target.view.dispatch(target.state.tr.setSelection(TextSelection.create(target.state.doc, blockStart(target, 500) + 2)));
    expect(shown(target)).toEqual([500, ...range(window.first, 1999)]);
    // Select all: both ends shown.
    target.commands.selectAll();
    expect(shown(target)).toEqual([0, ...range(window.first, 1999)]);
    // A stand-in before the window and one between the first block and the window.
    expect(target.view.dom.querySelectorAll(`.${BLOCK_SPACER_CLASS}`)).toHaveLength(1);
    expect(target.view.dom.textContent).toBe(target.state.doc.textContent);
  });

  it('edits keep the blocks in the window shown: a split, a large insertion, a deletion and their undo', () => {
    const target = make(400);
    target.view.dispatch(target.state.tr.setSelection(TextSelection.create(target.state.doc, blockStart(target, 10) + 3)).scrollIntoView());
    target.commands.splitBlock();
    expect(target.state.doc.childCount).toBe(401);
    expectWindowShown(target);
    expect(longDocumentKey.getState(target.state)!.first).toBe(0);
    target.commands.insertContent(paragraphs(600, 5000));
    expectWindowShown(target);
    target.commands.setTextSelection({ from: blockStart(target, 20) + 1, to: blockStart(target, 700) + 1 });
    target.commands.deleteSelection();
    expectWindowShown(target);
    expect(target.state.doc.childCount).toBe(1001 - 680);
    target.commands.undo();
    expect(target.state.doc.childCount).toBe(1001);
    expect(target.view.dom.textContent).toBe(target.state.doc.textContent);
    expectWindowShown(target);
  });

  it('Ctrl+End and Ctrl+Home go to the ends of the whole document (the engine would stop at the last block laid out); with Shift they extend the selection', () => {
    const target = make(2000);
    const key = (name: string, init: KeyboardEventInit = {}): boolean => {
      const event = new KeyboardEvent('keydown', { key: name, ctrlKey: true, bubbles: true, cancelable: true, ...init });
      target.view.dom.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const end = target.state.doc.content.size - 1;
    target.commands.setTextSelection(blockStart(target, 50) + 2);
    expect(key('End')).toBe(true);
    expect(target.state.selection.head).toBe(end);
    expect(longDocumentKey.getState(target.state)!.last).toBe(1999);
    expectWindowShown(target);
    expect(key('Home', { shiftKey: true })).toBe(true);
    expect([target.state.selection.anchor, target.state.selection.head]).toEqual([end, 1]);
    expect(key('Home')).toBe(true);
    expect(target.state.selection.empty && target.state.selection.head === 1).toBe(true);
    expect(key('End', { shiftKey: true })).toBe(true);
    expect([target.state.selection.from, target.state.selection.to]).toEqual([1, end]);
    // Without Ctrl, Home and End stay the engine's (line start and end).
    expect(key('End', { ctrlKey: false })).toBe(false);
  });

  it('a note that becomes short shows every block again', () => {
    const target = make(LONG_DOCUMENT_BLOCKS + 5);
    target.commands.setTextSelection({ from: blockStart(target, 10) + 1, to: blockStart(target, 30) + 1 });
    target.commands.deleteSelection();
    expect(target.view.dom.classList.contains(LONG_DOCUMENT_CLASS)).toBe(false);
    expect(target.view.dom.querySelectorAll(`.${BLOCK_SPACER_CLASS}, .${SHOWN_BLOCK_CLASS}`)).toHaveLength(0);
  });
});

describe('windowForScroll', () => {
  const doc = (count: number) => {
    const target = make(count);
    return target.state.doc;
  };

  it('keeps a window that reaches well beyond the visible part, and moves one that does not', () => {
    const d = doc(3000);
    // Nothing measured: 40 px a block.
    expect(windowForScroll(d, { first: 0, last: 119 }, 0, 800)).toBeNull();
    expect(windowForScroll(d, { first: 0, last: 119 }, 40 * 95, 800)).toEqual({ first: 95 - BLOCKS_AROUND, last: 95 + 19 + BLOCKS_AROUND });
    expect(windowForScroll(d, { first: 2800, last: 2999 }, 40 * 2990, 800)).toBeNull();
    expect(windowForScroll(d, { first: 100, last: 300 }, 0, 800)).toEqual({ first: 0, last: 19 + BLOCKS_AROUND });
  });
});
