import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api/http';
import { type SeenRequest, fakeAdapter } from '../../api/test-adapter';
import type { OfflineDb } from '../../offline/db';
import { useFakeNotesBackend } from './fake-backend';
import { FakeNotesServer } from './fake-server';
import { saveNoteContent } from '../../editor/session/save-request';
import { recoveredTitle } from './replay';
import { createNotesStore, serverIdOf, type NotesStore } from './store';
import type { NoteRecord } from './types';

let server: FakeNotesServer;
let db: OfflineDb;
let online: boolean;
let store: NotesStore;
let seen: SeenRequest[];
const backend = useFakeNotesBackend(() => new FakeNotesServer(), (fake) => fake.handler, () => online);

beforeEach(() => {
  ({ server, db, store, seen } = backend);
  online = true;
});

afterEach(() => {
  vi.unstubAllGlobals();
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

  it('a 409 on words queued before a merge finished: the kept copy keeps the base they were typed on, so saving it meets the merge instead of replacing the merged words', async () => {
    server.add({ id: 'a', content: 'base', rev: 1 });
    await s().fetchNotes();
    await s().selectNote('a');
    online = false;
    await s().updateNote('a', { content: 'base mine', base_rev: 1 });
    // A merge made on this device meanwhile: the server holds the merged words and the store took them.
    Object.assign(server.notes.get('a')!, { content: 'base theirs mine', rev: 3 });
    s().updateNoteLocal('a', { content: 'base theirs mine', conflicted: false, rev: 3 }, { persist: true });
    online = true;
    await s().syncPendingOps();
    expect(s().conflict).toMatchObject({ noteId: 'a', headRev: 3 });
    expect(s().currentNote).toMatchObject({ content: 'base mine', conflicted: true, baseRev: 1 });
    expect(store.context.memory.get('a')).toMatchObject({ content: 'base mine', baseRev: 1 });
    // The kept words opened in an editor, typed on and saved: the server refuses them as a conflict.
    const outcome = await saveNoteContent({ store }, 'a', 'base mine more');
    expect(outcome.kind).toBe('conflict');
    expect(server.notes.get('a')).toMatchObject({ content: 'base theirs mine', rev: 3 });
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

  // The open note's base revision says which server copy its editor's content was made from.
  it.each<[string, string, boolean]>([
    ['shows the sent content', 'sent words', true],
    ['shows words that do not come from the sent content', 'this window', false],
  ])('a replayed edit whose open note %s: the base revision follows the send only when it comes from it', async (_what, shown, aligned) => {
    server.add({ id: 'a', content: 'base', rev: 1 });
    await s().fetchNotes();
    await s().selectNote('a');
    online = false;
    // Another window of this profile queued its words for the note.
    await db.queueNoteOp({ noteId: 'a', op: 'update', data: { content: 'sent words', base_rev: 1, updated_at: Date.now() }, createdAt: Date.now() });
    s().updateNoteLocal('a', { content: shown }, { markDirty: true });
    online = true;
    await s().syncPendingOps();
    expect(server.notes.get('a')).toMatchObject({ content: 'sent words', rev: 2 });
    expect(s().currentNote?.baseRev).toBe(aligned ? 2 : 1);
    expect(store.context.memory.get('a')?.baseRev).toBe(aligned ? 2 : 1);
    // This window's next save names the revision its words come from: another window's words are
    // never replaced without the server seeing the conflict.
    const saved = await s().updateNote('a', { content: `${shown}!`, base_rev: s().currentNote?.baseRev }).then(() => 200, (error: { response?: { status?: number } }) => error.response?.status);
    expect([saved, server.notes.get('a')?.content]).toEqual(aligned ? [200, 'sent words!'] : [409, 'sent words']);
  });

  it('words typed while a replayed edit goes out, when the 409 was a false conflict, are queued on the revision the sent words now match', async () => {
    const hooked = createNotesStore({
      db,
      isOnline: () => online,
      replayHooks: { settleFalseConflict: async () => ({ handled: true, serverCleared: true, alignedRev: 2 }) },
    });
    server.add({ id: 'a', content: 'same words', rev: 2 });
    await hooked.getState().fetchNotes();
    await hooked.getState().selectNote('a');
    online = false;
    await hooked.getState().updateNote('a', { content: 'same words', base_rev: 1 });
    online = true;
    let typed = false;
    api.defaults.adapter = fakeAdapter(async (request) => {
      if (!typed && request.method === 'PATCH') {
        typed = true;
        await hooked.getState().updateNote('a', { content: 'same words and more', base_rev: 1 });
      }
      return server.handler(request);
    }).adapter;
    await hooked.getState().syncPendingOps();
    expect((await db.listNoteOps()).map((op) => [op.data.content, op.data.base_rev])).toEqual([['same words and more', 2]]);
    // The open note showing those words builds on that revision too.
    expect(hooked.getState().currentNote).toMatchObject({ content: 'same words and more', baseRev: 2 });
    await hooked.getState().syncPendingOps();
    expect(server.notes.get('a')).toMatchObject({ content: 'same words and more', rev: 3 });
    expect(hooked.getState().conflict).toBeNull();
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
    expect(copies).toMatchObject([{ title: 'Plan (recovered copy)', content: 'x plus my edit' }]);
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
    expect([...server.notes.values()]).toMatchObject([{ title: 'Plan (recovered copy)', content: 'x plus my edit' }]);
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
    expect([...server.notes.values()]).toMatchObject([{ title: 'Plan (recovered copy)', content: 'x one two', rev: 2 }]);
    expect(await db.listNoteOps()).toEqual([]);
  });

  it('words saved by an editor that still names the local id, queued just after the replay moved the note to its server id, reach the server note, also after a reload', async () => {
    online = false;
    const note = await s().createNote('b1', { title: 'T', content: 'one' });
    online = true;
    // The editor's save reads the note's id before the creation is answered; its queue write
    // lands right after the replay moved the note's record and queue to the server id.
    let moved!: () => void;
    const afterMove = new Promise<void>((resolve) => (moved = resolve));
    const target = db as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>;
    const replace = target.replaceLocalNote as (...args: unknown[]) => Promise<unknown>;
    vi.spyOn(target, 'replaceLocalNote').mockImplementation(async (...args: unknown[]) => {
      const result = await replace.apply(db, args);
      moved();
      return result;
    });
    const queue = target.queueNoteChange as (...args: unknown[]) => Promise<unknown>;
    vi.spyOn(target, 'queueNoteChange').mockImplementation(async (...args: unknown[]) => {
      if ((args[0] as { noteId: string }).noteId === note.id) await afterMove;
      return queue.apply(db, args);
    });
    let saving: Promise<unknown> | null = null;
    api.defaults.adapter = fakeAdapter(async (request) => {
      if (!saving && request.method === 'POST' && request.url === '/notes') {
        // The server stops answering right after this creation: the words stay queued.
        server.fail('PATCH /notes/', 'network');
        saving = saveNoteContent({ store }, note.id, 'one two');
      }
      return server.handler(request);
    }).adapter;
    await s().syncPendingOps();
    await saving;
    const serverId = serverIdOf(store, note.id) as string;
    expect(serverId).toBeTruthy();
    // Whatever is still queued now belongs to the server note, so a reload (which forgets the
    // local id's mapping) cannot file it as a note of its own.
    expect((await db.listNoteOps()).map((op) => op.noteId)).not.toContain(note.id);
    expect(await db.getCachedNote(note.id)).toBeNull();
    server.overrides = [];
    const reloaded = createNotesStore({ db, isOnline: () => online });
    await reloaded.getState().syncPendingOps();
    expect([...server.notes.values()].map((n) => [n.id, n.content])).toEqual([[serverId, 'one two']]);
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

describe('a late change of a note deleted on this device before it reached the server', () => {
  let note: NoteRecord;
  let localId: string;

  it.each<[string, () => Promise<void>]>([
    ['a save of its last words', async () => {
      await s().updateNote(localId, { content: 'one two' });
    }],
    ['words typed into it from a list that still showed it', async () => {
      store.setState({ notes: [note] });
      await s().updateNote(localId, { title: 'again', content: 'one two' });
    }],
  ])('%s: it does not come back as a live note; the words wait in the trash', async (_what, lateChange) => {
    online = false;
    note = await s().createNote('b1', { title: 'T', content: 'one' });
    localId = note.id;
    await s().deleteNote(localId);
    await lateChange();
    // The late words are the trashed note's, here too, while the server is away.
    const cached = await db.getCachedNote(localId);
    expect(cached).toMatchObject({ is_deleted: 1, content: 'one two' });
    await s().fetchNotes({}, { force: true });
    expect(s().notes.map((n) => n.id)).toEqual([]);
    online = true;
    await s().syncPendingOps();
    await s().syncPendingOps();
    const onServer = [...server.notes.values()].map((n) => [n.content, n.is_deleted]);
    expect(onServer).toEqual([['one two', 1]]);
    expect(s().notes.map((n) => n.id)).toEqual([]);
    expect([await db.listNoteOps(), await db.listCachedNotes(), s().hasPending]).toEqual([[], [], false]);
  });
});

describe('refusals for good', () => {
  /** Two notebooks the server checks notes against; the open note "a" lives in b2. */
  async function withNotebooks(): Promise<void> {
    server.knownNotebooks = ['b1', 'b2'];
    server.add({ id: 'a', notebook_id: 'b2', title: 'Plan', content: 'base' });
    await s().fetchNotes();
    await s().selectNote('a');
  }
  const serverNotes = () => [...server.notes.values()].map((n) => ({ id: n.id, notebook_id: n.notebook_id, title: n.title, content: n.content }));

  it.each([
    ['403', () => server.fail('POST /notes', { status: 403, body: { error: 'FORBIDDEN' } }, 1)],
    ['422', () => server.fail('POST /notes', { status: 422 }, 1)],
    ['its notebook deleted elsewhere (404)', () => (server.knownNotebooks = ['b1'])],
  ])('a note made offline and refused (%s) becomes a recovered copy in the first notebook', async (_label, refuse) => {
    await withNotebooks();
    online = false;
    const note = await s().createNote('b2', { title: 'Idea', content: 'mine' });
    online = true;
    refuse();
    await s().syncPendingOps();
    const copy = serverNotes().find((n) => n.content === 'mine');
    expect(copy).toMatchObject({ notebook_id: 'b1', title: 'Idea (recovered copy)' });
    expect(await db.listNoteOps()).toEqual([]);
    expect([s().currentNoteId, serverIdOf(store, note.id)]).toEqual([copy?.id, copy?.id]);
    expect(s().notes.find((n) => n.id === copy?.id)?.title).toBe('Idea (recovered copy)');
    expect(s().hasPending).toBe(false);
  });

  it('a note no notebook takes stays on this device as a conflicted copy and leaves the queue', async () => {
    await withNotebooks();
    online = false;
    const note = await s().createNote('b2', { title: 'Huge', content: 'too much' });
    online = true;
    server.fail('POST /notes', { status: 413 });
    await s().syncPendingOps();
    expect(await db.listNoteOps()).toEqual([]);
    expect(await db.getCachedNote(note.id)).toMatchObject({ content: 'too much', conflicted: true, syncStatus: 'pending_create' });
    expect(s().notes.map((n) => [n.id, n.conflicted ?? false])).toContainEqual([note.id, true]);
    expect(s().hasPending).toBe(false);
    // Another run sends nothing more: the server has already said no.
    const posts = sent('POST').length;
    await s().syncPendingOps();
    expect(sent('POST').length).toBe(posts);
  });

  it.each([
    ['403', { status: 403 }],
    ['400', { status: 400, body: { error: 'INVALID_BODY' } }],
    ['422', { status: 422 }],
  ] as const)('an edit refused (%s) becomes a recovered copy next to the note; the note stays as it was', async (_label, reply) => {
    await withNotebooks();
    online = false;
    await s().updateNote('a', { content: 'base plus mine' });
    online = true;
    server.fail('PATCH /notes/a', reply);
    await s().syncPendingOps();
    const copy = serverNotes().find((n) => n.id !== 'a');
    expect(copy).toMatchObject({ notebook_id: 'b2', title: 'Plan (recovered copy)', content: 'base plus mine' });
    expect(server.notes.get('a')?.content).toBe('base');
    expect(await db.listNoteOps()).toEqual([]);
    expect(s().currentNoteId).toBe(copy?.id);
    expect(s().notes.map((n) => n.id).sort()).toEqual(['a', copy?.id].sort());
    // The note itself is not redirected: it keeps its own saves.
    expect(serverIdOf(store, 'a')).toBeUndefined();
  });

  it('an edit filed into a notebook deleted elsewhere still reaches the note, without the move', async () => {
    await withNotebooks();
    online = false;
    await s().updateNote('a', { notebook_id: 'b1', title: 'Plan 2', content: 'base plus mine' });
    online = true;
    server.knownNotebooks = ['b2'];
    await s().syncPendingOps();
    expect(serverNotes()).toEqual([{ id: 'a', notebook_id: 'b2', title: 'Plan 2', content: 'base plus mine' }]);
    expect(await db.listNoteOps()).toEqual([]);
  });

  it('a move alone into a notebook deleted elsewhere is dropped; nothing else is sent', async () => {
    await withNotebooks();
    online = false;
    await s().moveNoteToNotebook('a', 'b1');
    online = true;
    server.knownNotebooks = ['b2'];
    await s().syncPendingOps();
    expect(serverNotes()).toEqual([{ id: 'a', notebook_id: 'b2', title: 'Plan', content: 'base' }]);
    expect(await db.listNoteOps()).toEqual([]);
    expect(s().notes.find((n) => n.id === 'a')?.notebook_id).toBe('b2');
  });

  it('an edit refused everywhere is kept as a conflicted copy for the merge flow', async () => {
    await withNotebooks();
    online = false;
    await s().updateNote('a', { content: 'base plus mine' });
    online = true;
    server.fail('PATCH /notes/a', { status: 403 });
    server.fail('POST /notes', { status: 403 });
    await s().syncPendingOps();
    expect(await db.listNoteOps()).toEqual([]);
    expect(await db.getCachedNote('a')).toMatchObject({ content: 'base plus mine', conflicted: true });
    expect(s().conflict?.noteId).toBe('a');
  });

  it('an edit of a note deleted for good, whose notebook is gone too, is recovered into the first notebook', async () => {
    await withNotebooks();
    online = false;
    await s().updateNote('a', { content: 'base plus mine' });
    online = true;
    server.notes.delete('a');
    server.knownNotebooks = ['b1'];
    await s().syncPendingOps();
    expect(serverNotes()).toMatchObject([{ notebook_id: 'b1', title: 'Plan (recovered copy)', content: 'base plus mine' }]);
    expect(await db.listNoteOps()).toEqual([]);
    expect(await db.getCachedNote('a')).toBeNull();
    // A save from the editor that still holds the old id reaches the copy.
    const copyId = serverNotes()[0]?.id as string;
    await s().updateNote('a', { content: 'base plus mine, later' });
    expect(server.notes.get(copyId)?.content).toBe('base plus mine, later');
  });

  it('an edit of a note deleted for good that no notebook takes stays on this device', async () => {
    await withNotebooks();
    online = false;
    await s().updateNote('a', { content: 'base plus mine' });
    online = true;
    server.notes.delete('a');
    server.knownNotebooks = [];
    await s().syncPendingOps();
    expect(server.notes.size).toBe(0);
    expect(await db.listNoteOps()).toEqual([]);
    const kept = (await db.listCachedNotes()).filter((n) => n.conflicted);
    expect(kept).toMatchObject([{ title: 'Plan (recovered copy)', content: 'base plus mine', syncStatus: 'pending_create' }]);
    expect(s().currentNoteId).toBe(kept[0]?.id);
  });

  it('a delete answered with a refusal of this host name stays queued and is sent once let in', async () => {
    await withNotebooks();
    online = false;
    await s().deleteNote('a');
    online = true;
    server.fail('DELETE /notes/a', { status: 403, body: { error: 'HOST_NOT_ALLOWED', message: 'not reached under that name' } }, 1);
    await s().syncPendingOps();
    expect((await db.listNoteOps()).map((op) => [op.noteId, op.op])).toEqual([['a', 'delete']]);
    expect(s().notes.map((n) => n.id)).toEqual([]);
    await s().syncPendingOps();
    expect(server.notes.get('a')).toMatchObject({ is_deleted: 1 });
    expect(await db.listNoteOps()).toEqual([]);
  });

  it('a delete the server refuses is dropped and the note comes back', async () => {
    await withNotebooks();
    online = false;
    await s().deleteNote('a');
    online = true;
    server.fail('DELETE /notes/a', { status: 403 });
    await s().syncPendingOps();
    expect(await db.listNoteOps()).toEqual([]);
    expect(s().notes.map((n) => n.id)).toEqual(['a']);
  });

  it.each([
    ['500', { status: 500 }],
    ['503', { status: 503 }],
    ['408', { status: 408 }],
    ['429', { status: 429 }],
    ['no answer', 'network'],
    ['time-out', 'timeout'],
    ['401', { status: 401 }],
    ['403 for a page of a foreign origin', { status: 403, body: { error: 'ORIGIN_NOT_ALLOWED', message: 'Pages of x may not call this server' } }],
    ['403 for an unknown host name', { status: 403, body: { error: 'HOST_NOT_ALLOWED', message: 'not reached under that name' } }],
  ] as const)('a create and an edit answered %s stay queued in order, and nothing is copied', async (_label, reply) => {
    // A refused session signs the page out, which sends it to the entry route.
    vi.stubGlobal('window', { location: { hash: '' } });
    await withNotebooks();
    online = false;
    const note = await s().createNote('b2', { title: 'Idea', content: 'mine' });
    await s().updateNote('a', { content: 'base plus mine' });
    online = true;
    server.fail('POST /notes', reply, 1);
    server.fail('PATCH /notes/a', reply, 1);
    await s().syncPendingOps();
    expect(server.notes.size).toBe(1);
    expect((await db.listNoteOps()).map((op) => [op.noteId, op.op])).toEqual([[note.id, 'create'], ['a', 'update']]);
    expect(s().hasPending).toBe(true);
    // No answer or a refused session stops the run before the edit is tried: that one is spent.
    server.overrides = [];
    await s().syncPendingOps();
    expect(serverNotes().map((n) => [n.title, n.content]).sort()).toEqual([['Idea', 'mine'], ['Plan', 'base plus mine']]);
    expect(await db.listNoteOps()).toEqual([]);
  });
});

describe('notebooks made offline', () => {
  it('a notebook, a sub-notebook in it and a note in that: one run, in order, with server ids', async () => {
    server.knownNotebooks = ['b1'];
    online = false;
    const top = await s().createNotebook({ shelf_id: 'sh1', name: 'Top' });
    const sub = await s().createNotebook({ shelf_id: 'sh1', name: 'Sub', parent_id: top.id });
    const note = await s().createNote(sub.id, { title: 'Deep', content: 'x' });
    online = true;
    await s().syncPendingOps();
    const placeOf = (body: Record<string, unknown>) => ('parent_id' in body ? body.parent_id : body.notebook_id);
    expect(seen.filter((r) => r.method === 'POST').map((r) => [r.url, placeOf(r.body as Record<string, unknown>)])).toEqual([
      ['/notebooks', null],
      ['/notebooks', 'nb1'],
      ['/notes', 'nb2'],
    ]);
    const serverId = serverIdOf(store, note.id) as string;
    expect(server.notes.get(serverId)).toMatchObject({ notebook_id: 'nb2', title: 'Deep' });
    expect(s().currentNote).toMatchObject({ id: serverId, notebook_id: 'nb2' });
    expect([await db.listNoteOps(), await db.listNotebookOps(), s().hasPending]).toEqual([[], [], false]);
  });

  it('a run cut off after the notebook was created files the note in it after a reload', async () => {
    server.knownNotebooks = ['b1'];
    online = false;
    const nb = await s().createNotebook({ shelf_id: 'sh1', name: 'Trip' });
    const note = await s().createNote(nb.id, { title: 'Pack', content: 'x' });
    online = true;
    server.fail('POST /notes', 'network', 1);
    await s().syncPendingOps();
    expect(await db.listNotebookOps()).toEqual([]);
    // A new page over the same database: the in-memory id map is gone, the queue is not.
    store = createNotesStore({ db, isOnline: () => online });
    await s().syncPendingOps();
    const created = [...server.notes.values()].find((n) => n.title === 'Pack');
    expect(created?.notebook_id).toBe('nb1');
    expect(await db.listNoteOps()).toEqual([]);
    expect(note.id.startsWith('local_')).toBe(true);
  });

  it.each([
    ['refused (400)', () => server.fail('POST /notebooks', { status: 400, body: { error: 'INVALID_BODY' } })],
    ['refused (its shelf is gone, 404)', () => server.fail('POST /notebooks', { status: 404, body: { error: 'SHELF_NOT_FOUND' } })],
  ])('a notebook whose creation is %s is dropped with its sub-notebooks; their notes go to the first notebook', async (_label, refuse) => {
    server.knownNotebooks = ['b1'];
    online = false;
    const top = await s().createNotebook({ shelf_id: 'sh1', name: 'Top' });
    const sub = await s().createNotebook({ shelf_id: 'sh1', name: 'Sub', parent_id: top.id });
    await s().createNote(top.id, { title: 'One', content: 'x' });
    await s().createNote(sub.id, { title: 'Two', content: 'y' });
    online = true;
    refuse();
    await s().syncPendingOps();
    expect([...server.notes.values()].map((n) => [n.notebook_id, n.title, n.content]).sort()).toEqual([
      ['b1', 'One (recovered copy)', 'x'],
      ['b1', 'Two (recovered copy)', 'y'],
    ]);
    expect([await db.listNoteOps(), await db.listNotebookOps()]).toEqual([[], []]);
    expect((await db.listCachedNotebooks()).map((nb) => nb.id)).toEqual(['b1']);
    expect(s().notebooks.map((nb) => nb.id).filter((id) => id === top.id || id === sub.id)).toEqual([]);
  });

  it('a rename of a notebook deleted elsewhere is dropped', async () => {
    server.knownNotebooks = ['b1', 'b2'];
    await s().fetchNotebooks();
    online = false;
    await s().updateNotebook('b2', 'Renamed');
    online = true;
    server.knownNotebooks = ['b1'];
    await s().syncPendingOps();
    expect([await db.listNotebookOps(), s().hasPending]).toEqual([[], false]);
  });
});

describe('recovered copy titles', () => {
  it.each([
    ['{{title}} (recovered copy)', 'Plan', 'Plan (recovered copy)'],
    ['{{title}}（恢复的副本）', 'Plan', 'Plan（恢复的副本）'],
    ['{{title}} (recovered copy)', '  ', 'Untitled (recovered copy)'],
    ['no placeholder', 'Plan', 'Plan (recovered copy)'],
  ])('%s with %j gives %j', (template, title, expected) => {
    expect(recoveredTitle(template, title, 'Untitled')).toBe(expected);
  });
});
