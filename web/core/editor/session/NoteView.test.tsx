// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { act, cleanup, render, screen } from '@testing-library/react';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { api } from '../../api/http';
import { fakeAdapter, type SeenRequest } from '../../api/test-adapter';
import { serializeDocContent } from '../../content/envelope';
import { createOfflineDb } from '../../offline/db';
import { FakeNotesServer } from '../../stores/notes/fake-server';
import { createNotesStore, type NotesStore } from '../../stores/notes/store';
import type { NoteRecord } from '../../stores/notes/types';
import { EDITOR_CONTENT_ID } from './NoteEditor';
import { NoteView, registerNoteTypeView } from './NoteView';

let server: FakeNotesServer;
let seen: SeenRequest[];
let store: NotesStore;

const envelope = (text: string): string => serializeDocContent({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text }] }] });
const note = (fields: Partial<NoteRecord>): NoteRecord => ({ id: 's1', notebook_id: 'b1', title: 'T', content: '', created_at: 1, updated_at: 1, ...fields });

async function until(check: () => boolean, rounds = 400): Promise<void> {
  for (let i = 0; i < rounds; i += 1) {
    if (check()) return;
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 2));
    });
  }
  throw new Error('condition not reached');
}

beforeEach(() => {
  server = new FakeNotesServer();
  const fake = fakeAdapter(server.handler);
  seen = fake.seen;
  api.defaults.adapter = fake.adapter;
  const factory = new IDBFactory();
  store = createNotesStore({ db: createOfflineDb({ factory: () => factory }), isOnline: () => true });
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  registerNoteTypeView('mindmap', null);
  vi.restoreAllMocks();
});

it.each([
  ['no note open', {}, 'empty-note-state'],
  ['a note being created', { noteCreating: true, currentNoteId: 's1', currentNote: note({}) }, 'empty-note-state'],
  ['a body still loading', { currentNoteId: 's1', currentNote: note({}), contentLoading: true }, 'note-loading-view'],
  ['a meeting note', { currentNoteId: 's1', currentNote: note({ type: 'recording' }) }, 'recording-note-placeholder'],
  ['meeting content in a plain note', { currentNoteId: 's1', currentNote: note({ content: '{"schemaVersion":1,"kind":"meeting"}' }) }, 'recording-note-placeholder'],
  ['a mind map without its editor', { currentNoteId: 's1', currentNote: note({ type: 'mindmap', content: '{}' }) }, 'note-type-unavailable'],
])('%s', (_label, state, testId) => {
  store.setState(state);
  render(<NoteView store={store} />);
  expect(screen.getByTestId(testId)).toBeTruthy();
  expect(document.getElementById(EDITOR_CONTENT_ID)).toBeNull();
});

it('a registered editor of a note type gets the note', () => {
  registerNoteTypeView('mindmap', ({ noteId }) => <div data-testid="mind-map">{noteId}</div>);
  store.setState({ currentNoteId: 's1', currentNote: note({ type: 'mindmap' }) });
  render(<NoteView store={store} />);
  expect(screen.getByTestId('mind-map').textContent).toBe('s1');
});

it('switching notes remounts the editor: the first note is saved as it is left, the second is seeded', async () => {
  server.add({ id: 's1', content: envelope('one'), rev: 1 });
  server.add({ id: 's2', content: envelope('two'), rev: 1 });
  await store.getState().selectNote('s1');
  render(<NoteView store={store} />);
  await until(() => document.querySelector(`#${EDITOR_CONTENT_ID} .ProseMirror`)?.textContent === 'one');
  const dom = document.querySelector(`#${EDITOR_CONTENT_ID} .ProseMirror`) as HTMLElement & { editor: import('@tiptap/core').Editor };
  await until(() => window.__tavrinSnapshotContent?.('s1').status === 'ok');
  act(() => dom.editor.commands.insertContentAt(dom.editor.state.doc.content.size - 1, '!'));
  await act(async () => {
    await store.getState().selectNote('s2');
  });
  await until(() => document.querySelector(`#${EDITOR_CONTENT_ID} .ProseMirror`)?.textContent === 'two');
  await until(() => seen.some((r) => r.method === 'PATCH'));
  expect(seen.filter((r) => r.method === 'PATCH').map((r) => r.url)).toEqual(['/notes/s1']);
  expect(screen.getByTestId('note-editor-header')).toBeTruthy();
});
