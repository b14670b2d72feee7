import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Reply, SeenRequest } from '../../api/test-adapter';
import type { OfflineDb } from '../../offline/db';
import { useFakeNotesBackend } from './fake-backend';
import { FakeNotesServer } from './fake-server';
import { awaitInflightSave, createNotesStore, settleCacheWrites, trackInflightSave, type NotesStore } from './store';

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

const s = () => store.getState();
const ops = async () => (await db.listNoteOps()).map((o) => ({ noteId: o.noteId, op: o.op, data: o.data }));

// A status table: definitive refusals roll back, everything else goes to the queue.
const TRANSIENT: Reply[] = [{ status: 408 }, { status: 429 }, { status: 500 }, { status: 503 }, 'network', 'timeout'];
const DEFINITIVE: Reply[] = [{ status: 400 }, { status: 403 }, { status: 413 }];
const label = (r: Reply) => (typeof r === 'string' ? r : String(r.status));

describe('createNote', () => {
  it.each(TRANSIENT.map((r) => [label(r), r]))('answered %s: kept as a local note in the queue', async (_l, reply) => {
    server.fail('POST /notes', reply);
    const note = await s().createNote('b1', { title: 'Hello', content: 'body' });
    expect(note.id).toMatch(/^local_/);
    expect(s().notes.map((n) => n.id)).toEqual([note.id]);
    expect(s().currentNoteId).toBe(note.id);
    expect(s().hasPending).toBe(true);
    expect(await ops()).toMatchObject([{ noteId: note.id, op: 'create', data: { title: 'Hello', content: 'body', notebook_id: 'b1' } }]);
  });

  it.each(DEFINITIVE.map((r) => [label(r), r]))('answered %s: the temporary entry goes and the error reaches the caller', async (_l, reply) => {
    server.fail('POST /notes', reply);
    await expect(s().createNote('b1')).rejects.toMatchObject({ response: { status: (reply as { status: number }).status } });
    expect(s().notes).toEqual([]);
    expect([s().currentNoteId, s().noteCreating, s().hasPending]).toEqual([null, false, false]);
    expect(await ops()).toEqual([]);
  });

  it('online: the server record replaces the temporary one and is cached as synced', async () => {
    const note = await s().createNote('b1', { content: 'x' });
    expect(note).toMatchObject({ id: 's1', content: 'x', title: 'Untitled', baseRev: 1 });
    expect(s().notes.map((n) => n.id)).toEqual(['s1']);
    expect(await db.getCachedNote('s1')).toMatchObject({ syncStatus: 'synced', content: 'x' });
  });

  it('offline: no request at all', async () => {
    online = false;
    const note = await s().createNote('b1', { type: 'todo' });
    expect(note).toMatchObject({ title: 'To-do', type: 'todo' });
    expect(seen).toEqual([]);
  });
});

describe('updateNote', () => {
  beforeEach(() => {
    server.add({ id: 's1', content: 'old', rev: 1 });
  });

  it.each(TRANSIENT.map((r) => [label(r), r]))('answered %s: queued with the time of the edit', async (_l, reply) => {
    await s().fetchNotes();
    server.fail('PATCH /notes/s1', reply);
    const before = Date.now();
    const result = await s().updateNote('s1', { content: 'new', base_rev: 1 });
    expect(result.syncStatus).toBe('pending_update');
    const [queued] = await ops();
    expect(queued).toMatchObject({ noteId: 's1', op: 'update', data: { content: 'new', base_rev: 1 } });
    expect(queued?.data.updated_at).toBeGreaterThanOrEqual(before);
    expect(await db.getCachedNote('s1')).toMatchObject({ content: 'new', syncStatus: 'pending_update', dirty: true });
    expect(s().hasPending).toBe(true);
  });

  it.each(DEFINITIVE.map((r) => [label(r), r]))('answered %s: re-raised, optimistic state left, nothing queued', async (_l, reply) => {
    await s().fetchNotes();
    server.fail('PATCH /notes/s1', reply);
    await expect(s().updateNote('s1', { title: 'renamed' })).rejects.toBeTruthy();
    expect(s().notes[0]?.title).toBe('renamed');
    expect(await ops()).toEqual([]);
  });

  it('a later edit of a note with queued changes queues behind them instead of overtaking', async () => {
    await s().fetchNotes();
    server.fail('PATCH /notes/s1', { status: 503 }, 1);
    await s().updateNote('s1', { content: 'first' });
    await s().updateNote('s1', { content: 'second' });
    expect(seen.filter((r) => r.method === 'PATCH')).toHaveLength(1);
    expect((await ops()).map((o) => o.data.content)).toEqual(['second']);
  });

  it('online success aligns the base revision', async () => {
    await s().fetchNotes();
    await s().selectNote('s1');
    await s().updateNote('s1', { content: 'v2', base_rev: 1 });
    expect(s().currentNote).toMatchObject({ content: 'v2', baseRev: 2, dirty: false });
    expect(await db.getCachedNote('s1')).toMatchObject({ content: 'v2', baseRev: 2, syncStatus: 'synced' });
  });
});

describe('deleteNote', () => {
  beforeEach(async () => {
    server.add({ id: 's1' });
    await s().fetchNotes();
  });

  it.each(TRANSIENT.map((r) => [label(r), r]))('answered %s: removed from the list, delete queued', async (_l, reply) => {
    server.fail('DELETE /notes/s1', reply);
    await s().deleteNote('s1');
    expect(s().notes).toEqual([]);
    expect(await ops()).toEqual([{ noteId: 's1', op: 'delete', data: {} }]);
    expect(await db.getCachedNote('s1')).toMatchObject({ is_deleted: 1, syncStatus: 'pending_delete' });
  });

  it.each(DEFINITIVE.map((r) => [label(r), r]))('answered %s: the list comes back and the error is raised', async (_l, reply) => {
    server.fail('DELETE /notes/s1', reply);
    await expect(s().deleteNote('s1')).rejects.toBeTruthy();
    expect(s().notes.map((n) => n.id)).toEqual(['s1']);
    expect(await ops()).toEqual([]);
  });

  it('a 404 counts as done', async () => {
    server.fail('DELETE /notes/s1', { status: 404 });
    await s().deleteNote('s1');
    expect(s().notes).toEqual([]);
    expect(await ops()).toEqual([]);
    expect(await db.getCachedNote('s1')).toBeNull();
  });
});

describe('toggleStar', () => {
  it('a refusal shows the star flip and flip back; a 503 keeps it and queues', async () => {
    server.add({ id: 's1' });
    await s().fetchNotes();
    server.fail('PATCH /notes/s1', { status: 403 }, 1);
    const seenStars: unknown[] = [];
    const stop = store.subscribe((state) => seenStars.push(state.notes[0]?.starred));
    await expect(s().toggleStar('s1')).rejects.toBeTruthy();
    expect(seenStars).toContain(1);
    expect(s().notes[0]?.starred).toBe(0);
    server.fail('PATCH /notes/s1', { status: 503 }, 1);
    await s().toggleStar('s1');
    stop();
    expect(s().notes[0]?.starred).toBe(1);
    expect(await ops()).toMatchObject([{ op: 'update', data: { starred: true } }]);
  });
});

describe('opening notes', () => {
  it('an empty plain note opens at once without a download', async () => {
    server.add({ id: 's1', word_count: 0, preview: null, rev: 4 });
    await s().fetchNotes();
    seen.length = 0;
    await s().selectNote('s1');
    expect(s().currentNote).toMatchObject({ id: 's1', content: '', baseRev: 4 });
    expect(seen).toEqual([]);
  });

  it('a note with text is downloaded; a refresh the editor declines keeps its copy', async () => {
    server.add({ id: 's1', content: 'server text', word_count: 11, preview: 'server text', rev: 2 });
    await s().fetchNotes();
    await s().selectNote('s1');
    expect(s().currentNote).toMatchObject({ content: 'server text', baseRev: 2 });
    const previous = s().currentNote;
    (server.notes.get('s1') as { content: string; rev: number }).content = 'newer';
    (server.notes.get('s1') as { rev: number }).rev = 3;
    const listener = (event: Event) => Object.assign((event as CustomEvent).detail, { observed: true, applied: false });
    const target = new EventTarget();
    vi.stubGlobal('window', Object.assign(target, { location: { hash: '' } }));
    window.addEventListener('tavrin:remote-note-refreshed', listener);
    const result = await s().revalidateNote('s1');
    vi.unstubAllGlobals();
    expect(result).toBe(previous);
    expect(s().currentNote?.content).toBe('server text');
  });

  it('waits for the note’s own save before opening it (at most the limit)', async () => {
    server.add({ id: 's1', content: 'c', word_count: 1, preview: 'c' });
    await s().fetchNotes();
    let finish!: () => void;
    trackInflightSave(store, 's1', new Promise<void>((resolve) => (finish = resolve)));
    const opening = s().selectNote('s1');
    await new Promise((r) => setTimeout(r, 20));
    expect(seen.some((r) => r.url === '/notes/s1')).toBe(false);
    finish();
    await opening;
    expect(s().currentNote?.content).toBe('c');
    await expect(awaitInflightSave(store, 'nothing', 10)).resolves.toBeUndefined();
    trackInflightSave(store, 's2', new Promise(() => undefined));
    const started = Date.now();
    await awaitInflightSave(store, 's2', 30);
    expect(Date.now() - started).toBeGreaterThanOrEqual(25);
  });
});

describe('lists', () => {
  it('a remote server in manual mode shows the cache and sends nothing unless forced', async () => {
    store = createNotesStore({ db, isOnline: () => true, syncSettings: () => ({ isRemote: true, syncMode: 'manual', intervalMs: 1000 }) });
    await db.putCachedNote({ id: 'c1', notebook_id: 'b1', title: 'cached', content: '', created_at: 1, updated_at: 1, syncStatus: 'synced', serverUpdatedAt: 1 });
    await s().fetchNotes();
    expect(s().notes.map((n) => n.title)).toEqual(['cached']);
    expect(seen).toEqual([]);
    await s().fetchNotes({}, { force: true });
    expect(seen.map((r) => r.url)).toContain('/notes');
  });

  it('a server list keeps showing local edits and deletions that wait in the queue', async () => {
    server.add({ id: 's1', title: 'server' });
    server.add({ id: 's2', title: 'other' });
    await s().fetchNotes();
    online = false;
    await s().updateNote('s1', { title: 'mine' });
    await s().deleteNote('s2');
    online = true;
    await s().fetchNotes({}, { force: true });
    expect(s().notes.map((n) => [n.id, n.title])).toEqual([['s1', 'mine']]);
  });
});

describe('restoreNote', () => {
  it.each<[string, string | undefined, Reply, string]>([
    ['its notebook was deleted meanwhile: where the server put it', undefined, { status: 200, body: { id: 's1', notebook_id: 'b2', is_deleted: 0, deleted_at: null, is_orphaned: 0, title: 'T', updated_at: 5000 } }, 'b2'],
    ['into the notebook chosen for it', 'b3', { status: 200, body: { id: 's1', notebook_id: 'b3', is_deleted: 0, deleted_at: null, is_orphaned: 0, title: 'T', updated_at: 5000 } }, 'b3'],
    ['by a server that answers no record: its old notebook', undefined, { status: 204 }, 'b1'],
  ])('%s', async (_l, chosen, reply, placed) => {
    const note = server.add({ id: 's1', notebook_id: 'b1', is_deleted: 1, deleted_at: 10, content: 'text', created_at: 1 });
    await db.putCachedNote({ ...note, created_at: 1, syncStatus: 'synced', serverUpdatedAt: note.updated_at, baseRev: 1 });
    store.setState({ currentView: { kind: 'trash' } });
    await s().fetchNotes();
    await s().selectNote('s1');
    store.setState({ notes: [{ ...note, created_at: 1, content: '', is_orphaned: chosen ? 1 : 0 }] });
    server.fail('POST /notes/s1/restore', reply, 1);
    Object.assign(note, { notebook_id: placed, is_deleted: 0, deleted_at: null, is_orphaned: 0 });

    await s().restoreNote('s1', chosen);
    expect(seen.find((r) => r.url === '/notes/s1/restore')?.body).toEqual(chosen ? { notebook_id: chosen } : {});
    expect(s().currentView).toEqual({ kind: 'notebook', notebook_id: placed });
    expect(s().notes.map((n) => [n.id, n.notebook_id])).toEqual([['s1', placed]]);
    await settleCacheWrites(store);
    expect(await db.getCachedNote('s1')).toMatchObject({ notebook_id: placed, is_deleted: 0, deleted_at: null, is_orphaned: 0, content: 'text' });
    // Opened again from memory, it is no longer in the trash or in its old notebook.
    await s().selectNote('s1');
    expect(s().currentNote).toMatchObject({ notebook_id: placed, is_deleted: 0, content: 'text' });
  });
});

describe('remote revisions', () => {
  it('keeps the larger revision and forgets it once the open note caught up', () => {
    s().recordRemoteHead('n', 5);
    s().recordRemoteHead('n', 3);
    s().recordRemoteHead('n', Number.NaN);
    expect(s().remoteHeads).toEqual({ n: 5 });
    expect(s().remoteHeadAhead('n')).toBe(5);
    store.setState({ currentNoteId: 'n', currentNote: { id: 'n', notebook_id: null, title: '', content: 'x', created_at: 0, updated_at: 0, baseRev: 5 } });
    expect(s().remoteHeadAhead('n')).toBeNull();
    expect(s().remoteHeads).toEqual({});
  });
});
