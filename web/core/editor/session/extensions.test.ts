// @vitest-environment jsdom
import { Editor } from '@tiptap/core';
import * as Y from 'yjs';
import { afterEach, describe, expect, it } from 'vitest';
import { editorExtensions } from './extensions';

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
