// @vitest-environment jsdom
import { Editor, type JSONContent } from '@tiptap/core';
import { describe, expect, it } from 'vitest';
import { documentExtensions } from '../../schema';
import { documentPreview, notePreview } from './preview';

describe('notePreview', () => {
  it.each([
    ['first non-empty line, trimmed', '\n   \n  Hello world  \nsecond', { preview: 'Hello world', word_count: 16 }],
    ['empty', '', { preview: '', word_count: 0 }],
    ['only white space', ' \n\t ', { preview: '', word_count: 0 }],
    ['Chinese characters count one each', '你好 世界', { preview: '你好 世界', word_count: 4 }],
  ])('%s', (_label, text, expected) => {
    expect(notePreview(text)).toEqual(expected);
  });

  it('cuts the preview to 80 characters without splitting a surrogate pair', () => {
    const line = `${'a'.repeat(79)}😀tail`;
    const { preview } = notePreview(line);
    expect(Array.from(preview)).toHaveLength(80);
    expect(preview.endsWith('😀')).toBe(true);
  });
});

const text = (value: string): JSONContent => ({ type: 'text', text: value });
const para = (...content: JSONContent[]): JSONContent => (content.length ? { type: 'paragraph', content } : { type: 'paragraph' });

describe('documentPreview (block by block) gives what notePreview gives for the whole text', () => {
  const cases: [string, JSONContent[]][] = [
    ['empty document', [para()]],
    ['leading empty and blank blocks', [para(), para(text('   ')), para(text('  First words  ')), para(text('more'))]],
    ['a hard break ends the first line', [para(text('top'), { type: 'hardBreak' }, text('below'))]],
    ['a hard break after blank text', [para(text('  '), { type: 'hardBreak' }, text(' second line '))]],
    [
      'nested lists and a quote',
      [
        { type: 'bulletList', content: [{ type: 'listItem', content: [para(), para(text('in the list'))] }] },
        { type: 'blockquote', content: [para(text('quoted 你好'))] },
      ],
    ],
    [
      'a table',
      [{ type: 'table', content: [{ type: 'tableRow', content: [{ type: 'tableCell', content: [para(text('a1'))] }, { type: 'tableCell', content: [para(text('b 1'))] }] }] }],
    ],
    ['a long first line with characters outside the BMP', [para(text(`${'😀'.repeat(90)} end`)), para(text('x'))]],
  ];

  it.each(cases)('%s', (_label, content) => {
    const editor = new Editor({ extensions: documentExtensions({ mode: 'editor' }), content: { type: 'doc', content } });
    try {
      expect(documentPreview(editor.state.doc, editor.schema)).toEqual(notePreview(editor.getText({ blockSeparator: '\n' })));
    } finally {
      editor.destroy();
    }
  });

  it('stays exact after edits, which reuse the untouched blocks', () => {
    const editor = new Editor({
      extensions: documentExtensions({ mode: 'editor' }),
      content: { type: 'doc', content: [para(), ...Array.from({ length: 50 }, (_, i) => para(text(`paragraph ${i}`)))] },
    });
    try {
      const same = (): void => expect(documentPreview(editor.state.doc, editor.schema)).toEqual(notePreview(editor.getText({ blockSeparator: '\n' })));
      same();
      editor.chain().insertContentAt(1, 'now first').run();
      same();
      editor.chain().insertContentAt(editor.state.doc.content.size - 1, ' 更多 words').run();
      same();
      editor.chain().setTextSelection({ from: 1, to: 10 }).deleteSelection().run();
      same();
      expect(documentPreview(editor.state.doc, editor.schema).preview).toBe('paragraph 0');
    } finally {
      editor.destroy();
    }
  });
});
