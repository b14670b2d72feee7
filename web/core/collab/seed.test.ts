// @vitest-environment jsdom
// Seeding the shared document of a note: windows that load the stored note into an empty room at
// the same time end up with one copy; different loads are kept apart and still converge.
import { Editor, getSchema, type JSONContent } from '@tiptap/core';
import { afterEach, describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { documentExtensions } from '../schema';
import { CollabBinding } from './binding';
import { seedClientId, seedSharedDocument } from './seed';
import { RICH_TEXT_FRAGMENT } from './settings';

const schema = getSchema(documentExtensions({ mode: 'editor' }));
const para = (text: string): JSONContent => ({ type: 'paragraph', content: [{ type: 'text', text }] });
const doc = (...texts: string[]): JSONContent => ({ type: 'doc', content: texts.map(para) });

const editors: Editor[] = [];
afterEach(() => {
  for (const editor of editors.splice(0)) editor.destroy();
});

function bound(shared: Y.Doc): Editor {
  const editor = new Editor({ extensions: [...documentExtensions({ mode: 'editor' }), CollabBinding.configure({ doc: shared, awareness: null })] });
  editors.push(editor);
  return editor;
}

/** Both ways, as the room would relay them. */
function exchange(a: Y.Doc, b: Y.Doc): void {
  const toB = Y.encodeStateAsUpdate(a, Y.encodeStateVector(b));
  const toA = Y.encodeStateAsUpdate(b, Y.encodeStateVector(a));
  Y.applyUpdate(b, toB);
  Y.applyUpdate(a, toA);
}

const paragraphs = (shared: Y.Doc): string[] =>
  shared
    .getXmlFragment(RICH_TEXT_FRAGMENT)
    .toArray()
    .map((node) => (node instanceof Y.XmlElement ? node.toArray().map((t) => (t instanceof Y.XmlText ? t.toString() : '')).join('') : ''));

describe('seedSharedDocument', () => {
  it('two windows seeding the same stored note at once keep one copy, also after one has typed', async () => {
    const [a, b] = [new Y.Doc(), new Y.Doc()];
    const [editorA, editorB] = [bound(a), bound(b)];
    seedSharedDocument(a, schema, doc('first', 'second'));
    seedSharedDocument(b, schema, doc('first', 'second'));
    // The editors follow the document at once.
    expect(editorA.getText({ blockSeparator: '\n' })).toBe('first\nsecond');
    editorA.commands.insertContentAt(6, ' typed');
    exchange(a, b);
    expect(paragraphs(a)).toEqual(['first typed', 'second']);
    expect(paragraphs(b)).toEqual(paragraphs(a));
    expect(editorB.getText({ blockSeparator: '\n' })).toBe('first typed\nsecond');
  });

  it('different stored documents are not taken for one another: both stay, and the replicas agree', () => {
    const [a, b] = [new Y.Doc(), new Y.Doc()];
    seedSharedDocument(a, schema, doc('old'));
    seedSharedDocument(b, schema, doc('new'));
    exchange(a, b);
    expect(paragraphs(a).sort()).toEqual(['new', 'old']);
    expect(paragraphs(b)).toEqual(paragraphs(a));
  });

  it('the seed is not part of the undo history', () => {
    const shared = new Y.Doc();
    const editor = bound(shared);
    seedSharedDocument(shared, schema, doc('kept'));
    editor.commands.insertContentAt(5, '!');
    editor.commands.undo();
    editor.commands.undo();
    expect(editor.getText()).toBe('kept');
  });

  it('a document that does not fit the schema throws and leaves the shared document empty', () => {
    const shared = new Y.Doc();
    expect(() => seedSharedDocument(shared, schema, { type: 'doc', content: [{ type: 'no-such-node' }] })).toThrow();
    expect(shared.getXmlFragment(RICH_TEXT_FRAGMENT).length).toBe(0);
  });

  it('client ids are 32-bit and follow the content', () => {
    const ids = ['', 'a', 'b', JSON.stringify(doc('x'))].map(seedClientId);
    expect(new Set(ids).size).toBe(ids.length);
    for (const id of ids) expect(Number.isInteger(id) && id >= 0 && id <= 0xffffffff).toBe(true);
    expect(seedClientId('same')).toBe(seedClientId('same'));
  });
});
