import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api/http';
import { fakeAdapter } from '../../api/test-adapter';
import { createOfflineDb, type OfflineDb } from '../../offline/db';
import { FakeNotesServer } from './fake-server';
import { createNotesStore, serverIdOf, type NotesStore } from './store';

let server: FakeNotesServer;
let db: OfflineDb;
let online: boolean;
let store: NotesStore;
let seen: ReturnType<typeof fakeAdapter>['seen'];
const originalAdapter = api.defaults.adapter;

beforeEach(() => {
  server = new FakeNotesServer();
  const fake = fakeAdapter(server.handler);
  seen = fake.seen;
  api.defaults.adapter = fake.adapter;
  db = createOfflineDb({ factory: () => new IDBFactory() });
  online = true;
  store = createNotesStore({ db, isOnline: () => online });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});

afterEach(() => {
  api.defaults.adapter = originalAdapter;
  vi.restoreAllMocks();
});

const s = () => store.getState();
const sent = (method: string) => seen.filter((r) => r.method === method).map((r) => [r.url, r.body]);

describe('draining the queue', () => {
  it('a note made and edited offline reaches the server in one creation, and the open note follows', async () => {
    online = false;
    const note = await s().createNote('b1', { title: 'T', content: 'one' });
    await s().updateNote(note.id, { content: 'one two' });
    online = true;
    await s().syncPendingOps();
    expect(sent('POST')).toEqual([['/notes', { notebook_id: 'b1', title: 'T', content: 'one two', type: 'note' }]]);
    const serverId = serverIdOf(store, note.id) as string;
    expect(server.notes.get(serverId)?.content).toBe('one two');
    expect(s().currentNoteId).toBe(serverId);
    expect(await db.listNoteOps()).toEqual([]);
    expect([s().hasPending, s().syncingPending]).toEqual([false, false]);
    // Later edits through the old id land on the server note.
    await s().updateNote(note.id, { title: 'renamed' });
    expect(server.notes.get(serverId)?.title).toBe('renamed');
  });

  it('a 500 in the middle keeps that operation and sends the others', async () => {
    for (const id of ['a', 'b', 'c']) server.add({ id });
    await s().fetchNotes();
    online = false;
    for (const id of ['a', 'b', 'c']) await s().updateNote(id, { title: `new ${id}` });
    online = true;
    server.fail('PATCH /notes/b', { status: 500 }, 1);
    await s().syncPendingOps();
    expect([...server.notes.values()].map((n) => n.title)).toEqual(['new a', 'T', 'new c']);
    expect((await db.listNoteOps()).map((o) => o.noteId)).toEqual(['b']);
    expect(s().hasPending).toBe(true);
    await s().syncPendingOps();
    expect(server.notes.get('b')?.title).toBe('new b');
    expect(s().hasPending).toBe(false);
  });

  it('no answer stops the run; nothing is lost and order per note holds', async () => {
    server.add({ id: 'a' });
    await s().fetchNotes();
    online = false;
    await s().updateNote('a', { title: 'x' });
    await s().deleteNote('a');
    online = true;
    server.fail('PATCH /notes/a', 'network', 1);
    await s().syncPendingOps();
    expect((await db.listNoteOps()).map((o) => o.op)).toEqual(['update', 'delete']);
    await s().syncPendingOps();
    expect(server.notes.get('a')).toMatchObject({ title: 'x', is_deleted: 1 });
  });

  it('a 409 keeps the edit as a conflicted copy and hands it to the merge flow', async () => {
    server.add({ id: 'a', content: 'base', rev: 1 });
    await s().fetchNotes();
    await s().selectNote('a');
    online = false;
    await s().updateNote('a', { content: 'mine', base_rev: 1 });
    server.notes.get('a')!.rev = 2;
    server.notes.get('a')!.content = 'theirs';
    online = true;
    await s().syncPendingOps();
    expect(s().conflict).toMatchObject({ noteId: 'a', headRev: 2, oursVersionId: 'v1' });
    expect(await db.listNoteOps()).toEqual([]);
    expect(await db.getCachedNote('a')).toMatchObject({ content: 'mine', conflicted: true, syncStatus: 'pending_update' });
    expect(s().currentNote?.content).toBe('mine');
    // A list refresh does not replace the kept copy.
    await s().fetchNotes({}, { force: true });
    expect((await db.getCachedNote('a'))?.content).toBe('mine');
  });

  it('content typed while a queued title goes out keeps its base: another device\'s newer content is not overwritten', async () => {
    server.add({ id: 'a', content: 'base', rev: 1 });
    await s().fetchNotes();
    await s().selectNote('a');
    online = false;
    await s().updateNote('a', { title: 'renamed' });
    online = true;
    let typed = false;
    const fake = fakeAdapter(async (request) => {
      if (!typed && request.method === 'PATCH' && request.url === '/notes/a') {
        typed = true;
        // Another device saves first; this user types on top of rev 1 while the title is on its way.
        Object.assign(server.notes.get('a')!, { content: 'theirs', rev: 2 });
        await s().updateNote('a', { content: 'base mine', base_rev: 1 });
      }
      return server.handler(request);
    });
    api.defaults.adapter = fake.adapter;
    await s().syncPendingOps();
    await s().syncPendingOps();
    expect(server.notes.get('a')).toMatchObject({ title: 'renamed', content: 'theirs' });
    const patches = fake.seen.filter((r) => r.method === 'PATCH').map((r) => r.body as Record<string, unknown>);
    expect(patches.map((b) => [b.title, b.content, b.base_rev])).toEqual([['renamed', undefined, undefined], [undefined, 'base mine', 1]]);
    expect(await db.getCachedNote('a')).toMatchObject({ content: 'base mine', conflicted: true });
    expect(s().conflict).toMatchObject({ noteId: 'a', headRev: 2 });
    expect(await db.listNoteOps()).toEqual([]);
  });

  it('an edit without a base older than the server copy is kept beside it, not dropped', async () => {
    server.add({ id: 'a', content: 'base' });
    await s().fetchNotes();
    online = false;
    await s().updateNote('a', { content: 'mine' });
    server.notes.get('a')!.updated_at = Date.now() + 60_000;
    online = true;
    await s().syncPendingOps();
    expect(server.notes.get('a')?.content).toBe('base');
    expect(await db.getCachedNote('a')).toMatchObject({ content: 'mine', conflicted: true });
    expect(s().conflict?.noteId).toBe('a');
  });

  it('an edit of a note removed elsewhere becomes a new note', async () => {
    server.add({ id: 'a', title: 'Plan', content: 'x' });
    await s().fetchNotes();
    online = false;
    await s().updateNote('a', { content: 'x plus my edit' });
    server.notes.delete('a');
    online = true;
    await s().syncPendingOps();
    const copies = [...server.notes.values()];
    expect(copies).toMatchObject([{ title: 'Plan', content: 'x plus my edit' }]);
    expect(s().notes.map((n) => n.id)).toEqual([copies[0]?.id]);
    expect(await db.listNoteOps()).toEqual([]);
  });

  it('an edit of a note removed elsewhere stays queued when its re-creation gets no answer', async () => {
    server.add({ id: 'a', title: 'Plan', content: 'x' });
    await s().fetchNotes();
    online = false;
    await s().updateNote('a', { content: 'x plus my edit' });
    server.notes.delete('a');
    online = true;
    server.fail('POST /notes', 'network', 1);
    await s().syncPendingOps();
    expect(server.notes.size).toBe(0);
    expect((await db.listNoteOps()).map((o) => [o.noteId, o.data.content])).toEqual([['a', 'x plus my edit']]);
    await s().syncPendingOps();
    expect([...server.notes.values()]).toMatchObject([{ title: 'Plan', content: 'x plus my edit' }]);
    expect(await db.listNoteOps()).toEqual([]);
  });

  it('typing while the re-creation of a removed note is on its way reaches the new note', async () => {
    server.add({ id: 'a', title: 'Plan', content: 'x' });
    await s().fetchNotes();
    online = false;
    await s().updateNote('a', { content: 'x one' });
    server.notes.delete('a');
    online = true;
    let typed = false;
    api.defaults.adapter = fakeAdapter(async (request) => {
      if (!typed && request.method === 'POST' && request.url === '/notes') {
        typed = true;
        await s().updateNote('a', { content: 'x one two' });
      }
      return server.handler(request);
    }).adapter;
    await s().syncPendingOps();
    await s().syncPendingOps();
    expect([...server.notes.values()]).toMatchObject([{ title: 'Plan', content: 'x one two', rev: 2 }]);
    expect(await db.listNoteOps()).toEqual([]);
  });

  it('a queued delete answered 404 leaves the queue; a run during a run does nothing', async () => {
    server.add({ id: 'a' });
    await s().fetchNotes();
    online = false;
    await s().deleteNote('a');
    online = true;
    server.notes.delete('a');
    const first = s().syncPendingOps();
    const second = s().syncPendingOps();
    await Promise.all([first, second]);
    expect(sent('DELETE')).toEqual([['/notes/a', undefined]]);
    expect(await db.listNoteOps()).toEqual([]);
  });

  it('a title-only update is sent whatever the times', async () => {
    server.add({ id: 'a' });
    await s().fetchNotes();
    online = false;
    await s().updateNote('a', { title: 'late' });
    server.notes.get('a')!.updated_at = Date.now() + 60_000;
    online = true;
    await s().syncPendingOps();
    expect(server.notes.get('a')?.title).toBe('late');
  });

  it('a deleted local note edited again from a stale list, then deleted again, leaves nothing behind', async () => {
    online = false;
    const note = await s().createNote('b1', { title: 'T', content: 'one' });
    await s().deleteNote(note.id);
    // A list fetched before the delete still shows the note, and it is edited again.
    store.setState({ notes: [note] });
    await s().updateNote(note.id, { title: 'again' });
    // A replay with the server away turns the orphaned edit into the note's creation.
    online = true;
    server.fail('POST /notes', 'network', 1);
    await s().syncPendingOps();
    expect((await db.listNoteOps()).map((op) => op.op)).toEqual(['create']);
    online = false;
    await s().deleteNote(note.id);
    expect(await db.listNoteOps()).toEqual([]);
    expect(await db.listCachedNotes()).toEqual([]);
    const attempts = sent('POST').length;
    online = true;
    await s().syncPendingOps();
    expect([sent('POST').length, s().hasPending]).toEqual([attempts, false]);
  });
});
