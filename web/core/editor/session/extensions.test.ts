// @vitest-environment jsdom
import { Editor } from '@tiptap/core';
import * as Y from 'yjs';
import { afterEach, describe, expect, it } from 'vitest';
import { Awareness } from 'y-protocols/awareness';
import { absolutePositionToRelativePosition, ySyncPluginKey } from 'y-prosemirror';
import { editorExtensions, LONG_DOCUMENT_BLOCKS, LONG_DOCUMENT_CLASS, PEER_BLOCK_CLASS } from './extensions';

let editor: Editor | null = null;

afterEach(() => {
  editor?.destroy();
  editor = null;
});

/** Types character by character through the view, as a keyboard would (input rules apply). */
function typeKeys(target: Editor, text: string): void {
  for (const ch of text) {
    const { from, to } = target.state.selection;
    const handled = target.view.someProp('handleTextInput', (handle) => handle(target.view, from, to, ch, () => target.state.tr.insertText(ch, from, to)));
    if (!handled) target.view.dispatch(target.state.tr.insertText(ch, from, to));
  }
}

function make(): Editor {
  editor = new Editor({ extensions: editorExtensions({ doc: new Y.Doc(), awareness: null, placeholder: 'Start writing' }) });
  return editor;
}

describe('editor extensions', () => {
  it.each([
    ['a--b', 'a—b'],
    ['wait...', 'wait…'],
    ['say "hi" now', 'say “hi” now'],
    ["it's", 'it’s'],
    ['a -> b', 'a → b'],
    ['(c) 2024', '© 2024'],
  ])('typing %j gives %j', (typed, shown) => {
    const target = make();
    typeKeys(target, typed);
    expect(target.getText()).toBe(shown);
  });

  it('undo comes from the shared document and takes back only the last typing', () => {
    const target = make();
    typeKeys(target, 'one');
    target.commands.undo();
    expect(target.getText()).toBe('');
    target.commands.redo();
    expect(target.getText()).toBe('one');
  });

  it('an empty editor shows the placeholder text', () => {
    const target = make();
    expect(target.view.dom.querySelector('p')?.getAttribute('data-placeholder')).toBe('Start writing');
  });
});

const paragraphs = (count: number) => ({
  type: 'doc',
  content: Array.from({ length: count }, (_, i) => ({ type: 'paragraph', content: [{ type: 'text', text: `paragraph ${i}` }] })),
});

/** A key press as the engine sends it after keydown; answers whether the page's default was prevented. */
function keyPress(target: Editor, key: string, init: KeyboardEventInit = {}): boolean {
  const event = new KeyboardEvent('keypress', { key, charCode: key.charCodeAt(0), bubbles: true, cancelable: true, ...init });
  target.view.dom.dispatchEvent(event);
  return event.defaultPrevented;
}

describe('long notes', () => {
  function makeLong(count: number, awareness: Awareness | null = null, doc = new Y.Doc()): Editor {
    editor = new Editor({ extensions: editorExtensions({ doc, awareness, placeholder: 'Start writing' }) });
    // Loaded as the editing session loads a note: no undo step.
    editor.chain().setMeta('addToHistory', false).setContent(paragraphs(count)).run();
    return editor;
  }

  it.each([
    ['a long note', LONG_DOCUMENT_BLOCKS, true],
    ['a note one block shorter', LONG_DOCUMENT_BLOCKS - 1, false],
  ])('%s: the class that lets blocks out of sight skip rendering, and typed keys taken by the editor: %s', (_label, count, long) => {
    const target = makeLong(count);
    expect(target.view.dom.classList.contains(LONG_DOCUMENT_CLASS)).toBe(long);
    target.commands.setTextSelection(4);
    const before = target.state.doc.textContent;
    // In a short note the engine inserts the character and the editor reads it back from the page.
    expect(keyPress(target, 'x')).toBe(long);
    expect(target.state.doc.textContent).toBe(long ? `parx${before.slice(3)}` : before);
  });

  it('keys typed into a long note: input rules apply, typing replaces a selection, and undo takes both back step by step', () => {
    const target = makeLong(LONG_DOCUMENT_BLOCKS);
    const end = target.state.doc.child(0).nodeSize - 1;
    target.commands.setTextSelection(end);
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
    const target = makeLong(LONG_DOCUMENT_BLOCKS);
    target.commands.setTextSelection(4);
    const before = target.state.doc.textContent;
    expect(keyPress(target, init.key, init)).toBe(false);
    expect(target.state.doc.textContent).toBe(before);
  });

  it("the block that holds another participant's caret renders normally (its name flag is not clipped)", async () => {
    const doc = new Y.Doc();
    const awareness = new Awareness(doc);
    const target = makeLong(LONG_DOCUMENT_BLOCKS, awareness, doc);
    const peerId = doc.clientID + 1;
    const binding = ySyncPluginKey.getState(target.state).binding;
    const at = (pos: number) => absolutePositionToRelativePosition(pos, doc.getXmlFragment('default'), binding.mapping);
    // The third block's inside.
    const inThird = target.state.doc.child(0).nodeSize + target.state.doc.child(1).nodeSize + 3;
    // The peer's state reaches this window's awareness as an update would bring it.
    awareness.states.set(peerId, { user: { name: 'Peer', color: '#336699' }, cursor: { anchor: at(inThird), head: at(inThird) } });
    awareness.emit('change', [{ added: [peerId], updated: [], removed: [] }, 'remote']);
    // Cursor decorations are redrawn on the next turn of the event loop.
    await new Promise((resolve) => setTimeout(resolve, 0));
    const marked = [...target.view.dom.querySelectorAll(`.${PEER_BLOCK_CLASS}`)];
    expect(marked.map((block) => block.textContent?.replace(/[\u2060]|Peer/g, ''))).toEqual(['paragraph 2']);
    awareness.destroy();
  });
});
