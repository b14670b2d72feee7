// Which notes stay listed after the list's own actions (duplicate, batch move) in each kind of view.
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api/http';
import { fakeAdapter } from '../../api/test-adapter';
import { createOfflineDb } from '../../offline/db';
import { FakeNotesServer } from './fake-server';
import { createNotesStore, type NotesStore } from './store';
import type { NoteRecord, NotebookRecord, View } from './types';

let server: FakeNotesServer;
let store: NotesStore;
const originalAdapter = api.defaults.adapter;
const s = () => store.getState();
const listed = (): string[] => s().notes.map((n) => n.id);
const entry = (id: string, fields: Partial<NoteRecord> = {}): NoteRecord => ({ id, notebook_id: 'b1', title: id, content: '', created_at: 0, updated_at: 0, ...fields });
const NOTEBOOKS: NotebookRecord[] = [
  { id: 'b1', shelf_id: 'sh1', parent_id: null, name: 'one' },
  { id: 'b2', shelf_id: 'sh1', parent_id: null, name: 'two' },
  { id: 'b3', shelf_id: 'sh2', parent_id: null, name: 'three' },
];

beforeEach(() => {
  server = new FakeNotesServer();
  api.defaults.adapter = fakeAdapter(server.handler).adapter;
  store = createNotesStore({ db: createOfflineDb({ factory: () => new IDBFactory() }), isOnline: () => true });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  api.defaults.adapter = originalAdapter;
  vi.restoreAllMocks();
});

describe('duplicateNote', () => {
  const copy = { id: 'c1', notebook_id: 'b1', title: 'n (copy)', content: 'x', type: 'note', rev: 1, starred: 0, is_deleted: 0, tags: ['t1'], created_at: 5, updated_at: 5 };

  it.each<[string, View, boolean]>([
    ['its notebook', { kind: 'notebook', notebook_id: 'b1' }, true],
    ['recent', { kind: 'recent' }, true],
    ['a tag the copy carries', { kind: 'tag', tag_id: 't1' }, true],
    ['starred (the copy is not)', { kind: 'starred' }, false],
    ['another notebook', { kind: 'notebook', notebook_id: 'b2' }, false],
  ])('in %s: listed = %s, and it opens either way', async (_what, view, shown) => {
    store.setState({ currentView: view, notebooks: NOTEBOOKS, notes: [entry('n', { starred: 1, tags: ['t1'] })] });
    server.fail('POST /notes/n/duplicate', { status: 201, body: copy });
    await s().duplicateNote('n');
    expect(listed()).toEqual(shown ? ['c1', 'n'] : ['n']);
    expect(s().currentNoteId).toBe('c1');
  });
});

describe('batchMove', () => {
  it.each<[string, View, string, string[]]>([
    ['a notebook view, moved away', { kind: 'notebook', notebook_id: 'b1' }, 'b2', ['c']],
    ['a shelf view, moved within the shelf', { kind: 'shelf', shelf_id: 'sh1' }, 'b2', ['a', 'b', 'c']],
    ['a shelf view, moved to another shelf', { kind: 'shelf', shelf_id: 'sh1' }, 'b3', ['c']],
    ['recent', { kind: 'recent' }, 'b3', ['a', 'b', 'c']],
  ])('%s', async (_what, view, target, expected) => {
    store.setState({ currentView: view, notebooks: NOTEBOOKS, notes: [entry('a'), entry('b'), entry('c')], isSelectMode: true, selectedNoteIds: new Set(['a', 'b']) });
    server.fail('POST /notes/a/move', { status: 204 });
    server.fail('POST /notes/b/move', { status: 204 });
    await s().batchMove(target);
    expect(listed()).toEqual(expected);
    for (const note of s().notes) if (note.id !== 'c') expect(note.notebook_id).toBe(target);
    expect([s().isSelectMode, s().selectedNoteIds.size]).toEqual([false, 0]);
  });
});
