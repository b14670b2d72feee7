// @vitest-environment jsdom
// Two note editors bound to two replicas of one shared document, with the network replaced by
// queues the test flushes whenever it likes (so edits really are concurrent).
import { Editor } from '@tiptap/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { afterEach, describe, expect, it } from 'vitest';
import { Awareness, applyAwarenessUpdate, encodeAwarenessUpdate } from 'y-protocols/awareness';
import * as Y from 'yjs';
import { documentExtensions } from '../schema';
import { CollabBinding, buildPeerCursor, peerSelectionAttrs } from './binding';
import { userColor } from './user-color';

const REMOTE = 'remote';

interface Replica {
  doc: Y.Doc;
  awareness: Awareness;
  editor: Editor;
  /** Updates made here and not yet delivered to the other replica. */
  outbox: Uint8Array[];
}

let replicas: Replica[] = [];

function replica(name: string): Replica {
  const doc = new Y.Doc();
  const awareness = new Awareness(doc);
  awareness.setLocalStateField('user', { name, color: userColor(name) });
  const element = document.createElement('div');
  document.body.append(element);
  const editor = new Editor({
    element,
    extensions: [...documentExtensions({ mode: 'editor' }), CollabBinding.configure({ doc, awareness })],
  });
  const r: Replica = { doc, awareness, editor, outbox: [] };
  doc.on('update', (update: Uint8Array, origin: unknown) => {
    if (origin !== REMOTE) r.outbox.push(update);
  });
  replicas.push(r);
  return r;
}

/** Delivers what `from` has sent so far to `to`. */
function deliver(from: Replica, to: Replica): void {
  for (const update of from.outbox.splice(0)) Y.applyUpdate(to.doc, update, REMOTE);
}

function shareAwareness(a: Replica, b: Replica): void {
  const relay = (from: Replica, to: Replica) => (changes: { added: number[]; updated: number[]; removed: number[] }, origin: unknown) => {
    if (origin === REMOTE) return;
    const clients = [...changes.added, ...changes.updated, ...changes.removed];
    applyAwarenessUpdate(to.awareness, encodeAwarenessUpdate(from.awareness, clients), REMOTE);
  };
  a.awareness.on('update', relay(a, b));
  b.awareness.on('update', relay(b, a));
  applyAwarenessUpdate(b.awareness, encodeAwarenessUpdate(a.awareness, [a.doc.clientID]), REMOTE);
  applyAwarenessUpdate(a.awareness, encodeAwarenessUpdate(b.awareness, [b.doc.clientID]), REMOTE);
}

/** A small deterministic generator, so a failure can be replayed. */
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

/** Positions where text can be typed: inside some textblock. */
function textPositions(editor: Editor): number[] {
  const positions: number[] = [];
  editor.state.doc.descendants((node, pos) => {
    if (node.isTextblock) {
      for (let offset = 0; offset <= node.content.size; offset++) positions.push(pos + 1 + offset);
      return false;
    }
    return true;
  });
  return positions;
}

afterEach(() => {
  for (const r of replicas) {
    r.editor.destroy();
    r.doc.destroy();
  }
  replicas = [];
  document.body.innerHTML = '';
});

describe('two editors on one shared document', () => {
  // Hundreds of edits on two editors: about half a second alone, many times that on a busy machine.
  it.each([1, 2, 3, 4])('converge after interleaved typing, splitting and deleting (seed %i)', (seed) => {
    const next = random(seed);
    const a = replica('alice');
    const b = replica('bob');
    let typed = 0;
    let deleted = 0;
    for (let step = 0; step < 300; step++) {
      const editor = (next() < 0.5 ? a : b).editor;
      const positions = textPositions(editor);
      const at = positions[Math.floor(next() * positions.length)]!;
      const roll = next();
      if (roll < 0.75) {
        const text = `${step % 10}`.repeat(1 + Math.floor(next() * 3));
        editor.view.dispatch(editor.state.tr.insertText(text, at));
        typed += text.length;
      } else if (roll < 0.85) {
        editor.chain().setTextSelection(at).splitBlock().run();
      } else {
        const $at = editor.state.doc.resolve(at);
        const end = Math.min(at + 1 + Math.floor(next() * 3), $at.end());
        if (end > at) {
          editor.view.dispatch(editor.state.tr.delete(at, end));
          deleted += end - at;
        }
      }
      // Deliver now and then, in either direction, so that many edits cross on the way.
      if (next() < 0.2) deliver(a, b);
      if (next() < 0.2) deliver(b, a);
    }
    deliver(a, b);
    deliver(b, a);

    expect(a.editor.getJSON()).toEqual(b.editor.getJSON());
    expect(a.doc.getXmlFragment('default').toString()).toBe(b.doc.getXmlFragment('default').toString());
    // Concurrent deletions of the same character count once, so at least this much remains.
    expect(a.editor.state.doc.textContent.length).toBeGreaterThanOrEqual(typed - deleted);
    expect(a.editor.state.doc.childCount).toBeGreaterThan(1);
  }, 30_000);

  it('keeps every character both typed when nothing is deleted', () => {
    const next = random(99);
    const a = replica('alice');
    const b = replica('bob');
    let typed = '';
    for (let step = 0; step < 200; step++) {
      const editor = (step % 2 === 0 ? a : b).editor;
      const positions = textPositions(editor);
      const text = String.fromCharCode(0x4e00 + step);
      editor.view.dispatch(editor.state.tr.insertText(text, positions[Math.floor(next() * positions.length)]!));
      typed += text;
      if (step % 7 === 0) deliver(a, b);
      if (step % 5 === 0) deliver(b, a);
    }
    deliver(a, b);
    deliver(b, a);
    const text = a.editor.state.doc.textContent;
    expect(b.editor.state.doc.textContent).toBe(text);
    expect([...text].sort().join('')).toBe([...typed].sort().join(''));
  });

  it('a late joiner gets the whole document', () => {
    const a = replica('alice');
    a.editor.commands.setContent('<h1>Title</h1><p>first <strong>bold</strong></p><ul><li><p>item</p></li></ul>');
    const b = replica('bob');
    deliver(a, b);
    expect(b.editor.getJSON()).toEqual(a.editor.getJSON());
    expect(b.editor.getHTML()).toContain('<strong>bold</strong>');
  });

  it('undo takes back only this user\'s own changes, by command and by Ctrl+Z', () => {
    const a = replica('alice');
    const b = replica('bob');
    a.editor.commands.insertContent('alpha ');
    deliver(a, b);
    b.editor.commands.insertContentAt(b.editor.state.doc.content.size - 1, 'beta');
    deliver(b, a);
    expect(a.editor.state.doc.textContent).toBe('alpha beta');

    expect(a.editor.commands.undo()).toBe(true);
    deliver(a, b);
    expect(a.editor.state.doc.textContent).toBe('beta');
    expect(b.editor.state.doc.textContent).toBe('beta');

    expect(a.editor.commands.redo()).toBe(true);
    deliver(a, b);
    expect(b.editor.state.doc.textContent).toBe('alpha beta');

    // The keyboard reaches the shared undo, not the editor's own history.
    b.editor.view.dom.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true }));
    deliver(b, a);
    expect(a.editor.state.doc.textContent).toBe('alpha ');
    b.editor.view.dom.dispatchEvent(new KeyboardEvent('keydown', { key: 'y', ctrlKey: true, bubbles: true }));
    deliver(b, a);
    expect(a.editor.state.doc.textContent).toBe('alpha beta');
  });

  it('undo with nothing of one\'s own to undo does nothing', () => {
    const a = replica('alice');
    const b = replica('bob');
    a.editor.commands.insertContent('only alice');
    deliver(a, b);
    expect(b.editor.commands.undo()).toBe(false);
    expect(b.editor.state.doc.textContent).toBe('only alice');
  });
});

describe('cursors of the other participants', () => {
  it('show where the other user is, in their colour and with their name', async () => {
    const a = replica('alice');
    const b = replica('bob');
    shareAwareness(a, b);
    a.editor.commands.insertContent('hello world');
    deliver(a, b);

    // The cursor is shared while the editor has the focus (jsdom focuses only with a tab index).
    a.editor.view.dom.setAttribute('tabindex', '0');
    a.editor.view.dom.focus();
    a.editor.commands.setTextSelection({ from: 1, to: 6 });
    expect(a.awareness.getLocalState()?.cursor).toBeDefined();
    // Cursor decorations are redrawn on the next turn of the event loop.
    await nextTurn();

    const caret = b.editor.view.dom.querySelector<HTMLElement>('.tavrin-collab-caret');
    expect(caret).not.toBeNull();
    expect(caret?.textContent).toContain('alice');
    expect(caret?.style.borderColor).toBe(hexToRgb(userColor('alice')));
    const selection = b.editor.view.dom.querySelector<HTMLElement>('.tavrin-collab-selection');
    expect(selection?.textContent).toBe('hello');
    // The own cursor is not drawn.
    expect(a.editor.view.dom.querySelector('.tavrin-collab-caret')).toBeNull();

    // Leaving removes it.
    a.awareness.setLocalState(null);
    await nextTurn();
    expect(b.editor.view.dom.querySelector('.tavrin-collab-caret')).toBeNull();
  });

  it('bound to a note edited alone: no awareness, no cursors, editing and undo still work', () => {
    const doc = new Y.Doc();
    const element = document.createElement('div');
    const editor = new Editor({ element, extensions: [...documentExtensions({ mode: 'editor' }), CollabBinding.configure({ doc, awareness: null })] });
    editor.commands.insertContent('alone');
    expect(doc.getXmlFragment('default').toString()).toBe('<paragraph>alone</paragraph>');
    expect(editor.commands.undo()).toBe(true);
    expect(editor.state.doc.textContent).toBe('');
    editor.destroy();
    doc.destroy();
  });
});

describe('the history across plugin changes', () => {
  it('keeps recording after the editor adds and removes a plugin (as the page’s editor component does when it mounts)', () => {
    const doc = new Y.Doc();
    const element = document.createElement('div');
    const editor = new Editor({ element, extensions: [...documentExtensions({ mode: 'editor' }), CollabBinding.configure({ doc, awareness: null })] });
    const extra = new Plugin({ key: new PluginKey('extra') });
    editor.registerPlugin(extra);
    editor.commands.insertContent('typed');
    editor.unregisterPlugin(extra.spec.key as PluginKey);
    editor.commands.insertContentAt(editor.state.doc.content.size - 1, ' more');
    expect(editor.commands.undo()).toBe(true);
    expect(editor.state.doc.textContent).toBe('');
    expect(editor.commands.redo()).toBe(true);
    expect(editor.state.doc.textContent).toBe('typed more');
    editor.destroy();
    doc.destroy();
  });
});

describe('undo steps', () => {
  const selectAll = (editor: Editor) => editor.commands.setTextSelection({ from: 1, to: editor.state.doc.content.size - 1 });
  // Each row types, then at once (well within the moment that joins changes into one step) does
  // something to the text; the first undo must take back only that.
  it.each([
    ['Select-all and Backspace', (editor: Editor) => (selectAll(editor), editor.commands.deleteSelection()), ''],
    ['typing over the whole text', (editor: Editor) => (selectAll(editor), editor.commands.insertContent('X')), 'X'],
    ['typing over one word', (editor: Editor) => (editor.commands.setTextSelection({ from: 8, to: 14 }), editor.commands.insertContent('pears')), 'Apples pears'],
  ])('%s right after typing is a step of its own', (_what, change, changed) => {
    const doc = new Y.Doc();
    const element = document.createElement('div');
    const editor = new Editor({ element, extensions: [...documentExtensions({ mode: 'editor' }), CollabBinding.configure({ doc, awareness: null })] });
    editor.commands.insertContent('Apples ');
    editor.commands.insertContent('lemons');
    change(editor);
    expect(editor.state.doc.textContent).toBe(changed);
    expect(editor.commands.undo()).toBe(true);
    expect(editor.state.doc.textContent).toBe('Apples lemons');
    // Typing with the caret kept moving forward stays one step.
    expect(editor.commands.undo()).toBe(true);
    expect(editor.state.doc.textContent).toBe('');
    expect(editor.commands.redo()).toBe(true);
    expect(editor.commands.redo()).toBe(true);
    expect(editor.state.doc.textContent).toBe(changed);
    editor.destroy();
    doc.destroy();
  });
});

describe('peer cursor elements', () => {
  it.each([
    ['red; background: url(http://127.0.0.1/x)', 'mallory'],
    ['#12345', 'mallory'],
    ['javascript:alert(1)', 'mallory'],
    [42, 'mallory'],
  ])('a colour %j that is not "#RRGGBB" falls back to the name\'s colour', (color, name) => {
    const caret = buildPeerCursor({ name, color });
    expect(caret.style.borderColor).toBe(hexToRgb(userColor(name)));
    expect(caret.getAttribute('style')).not.toContain('url');
    expect(peerSelectionAttrs({ name, color }).style).toBe(`background-color: ${userColor(name)}33`);
  });

  it('shows a name as text, never as markup', () => {
    const caret = buildPeerCursor({ name: '<img src=x onerror=alert(1)>', color: '#EF4444' });
    expect(caret.querySelector('img')).toBeNull();
    expect(caret.textContent).toContain('<img src=x onerror=alert(1)>');
  });

  it('names a user without a name "Anonymous"', () => {
    expect(buildPeerCursor({}).textContent).toContain('Anonymous');
    expect(buildPeerCursor({ name: '' }).style.borderColor).toBe(hexToRgb(userColor('Anonymous')));
  });
});

const nextTurn = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

function hexToRgb(hex: string): string {
  const n = Number.parseInt(hex.slice(1), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
}
