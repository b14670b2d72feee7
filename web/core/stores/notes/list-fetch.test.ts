// A server list is shown as soon as it arrives and reaches the offline cache afterwards: what
// the late write may and may not replace, and what a view read meanwhile shows.
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api/http';
import { fakeAdapter, type Reply, type SeenRequest } from '../../api/test-adapter';
import { createOfflineDb, type OfflineDb } from '../../offline/db';
import { LIST_CACHE_SLICE } from './cache-writes';
import { FakeNotesServer } from './fake-server';
import { createNotesStore, settleCacheWrites, type NotesStore } from './store';

let server: FakeNotesServer;
let base: OfflineDb;
let online: boolean;
let store: NotesStore;
let warnings: unknown[][];
/** Holds list writes into the cache until `release()`. */
let release: () => void;
/** When set, answers of GET /notes wait for it (computed when asked, sent when it resolves). */
let listAnswerGate: Promise<void> | null;
const originalAdapter = api.defaults.adapter;

const s = () => store.getState();
const listed = () => s().notes.map((n) => n.id);
const cachedTitle = async (id: string) => (await base.getCachedNote(id))?.title ?? null;

beforeEach(() => {
  server = new FakeNotesServer();
  listAnswerGate = null;
  api.defaults.adapter = fakeAdapter(async (request: SeenRequest): Promise<Reply> => {
    const reply = server.handler(request);
    if (request.method === 'GET' && request.url.startsWith('/notes') && listAnswerGate) await listAnswerGate;
    return reply;
  }).adapter;
  base = createOfflineDb({ factory: () => new IDBFactory() });
  let open!: () => void;
  const gate = new Promise<void>((resolve) => (open = resolve));
  release = open;
  // The same database, with list writes held back until released.
  const db: OfflineDb = { ...base, mergeServerNotesIntoCache: async (list, at) => gate.then(() => base.mergeServerNotesIntoCache(list, at)) };
  online = true;
  store = createNotesStore({ db, isOnline: () => online });
  warnings = [];
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void warnings.push(args));
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});

afterEach(() => {
  release();
  api.defaults.adapter = originalAdapter;
  vi.restoreAllMocks();
});

describe('the server list', () => {
  it('is shown before its cache write has run, with a local note still waiting in front', async () => {
    for (let i = 1; i <= 3; i += 1) server.add({ id: `s${i}`, title: `n${i}` });
    online = false;
    const local = await s().createNote('b1', { title: 'mine' });
    online = true;
    await s().fetchNotes();
    expect(listed().sort()).toEqual([local.id, 's1', 's2', 's3'].sort());
    expect(listed()[0]).toBe(local.id);
    expect(s().notesLoading).toBe(false);
    expect((await base.listCachedNotes()).map((n) => n.id)).toEqual([local.id]);

    release();
    await settleCacheWrites(store);
    const cached = await base.listCachedNotes();
    expect(cached.map((n) => [n.id, n.syncStatus]).sort()).toEqual([[local.id, 'pending_create'], ['s1', 'synced'], ['s2', 'synced'], ['s3', 'synced']].sort());
  });

  it('of a long list is written in slices, all of it', async () => {
    const count = LIST_CACHE_SLICE * 2 + 7;
    for (let i = 0; i < count; i += 1) server.add();
    const slices = vi.spyOn(base, 'mergeServerNotesIntoCache');
    await s().fetchNotes();
    release();
    await settleCacheWrites(store);
    expect(slices.mock.calls.map(([list]) => list.length)).toEqual([LIST_CACHE_SLICE, LIST_CACHE_SLICE, 7]);
    expect(await base.listCachedNotes()).toHaveLength(count);
  });

  it('answered after the view changed is not shown, but still cached', async () => {
    server.add({ id: 's1', notebook_id: 'b1' });
    let answer!: () => void;
    listAnswerGate = new Promise((resolve) => (answer = resolve));
    const first = s().selectView({ kind: 'notebook', notebook_id: 'b1' });
    await vi.waitFor(() => expect(s().notesLoading).toBe(true));
    listAnswerGate = null;
    server.fail('GET /notes', { status: 200, body: { items: [], total: 0 } }, 1);
    await s().selectView({ kind: 'trash' });
    answer();
    await first;
    expect([s().currentView.kind, listed()]).toEqual(['trash', []]);
    release();
    await settleCacheWrites(store);
    expect(await cachedTitle('s1')).toBe('T');
  });
});

describe('a change made after the list was requested survives its late cache write', () => {
  it.each<[string, () => Promise<unknown>, string | null]>([
    ['a rename the server took', () => s().updateNote('s1', { title: 'renamed' }), 'renamed'],
    ['a rename made offline', async () => {
      online = false;
      await s().updateNote('s1', { title: 'renamed offline' });
    }, 'renamed offline'],
    ['a delete the server took', () => s().deleteNote('s1'), null],
  ])('%s', async (_what, change, expected) => {
    server.add({ id: 's1', title: 'listed' });
    server.add({ id: 's2', title: 'untouched' });
    await s().fetchNotes();
    await change();
    release();
    await settleCacheWrites(store);
    expect(await cachedTitle('s1')).toBe(expected);
    expect(await cachedTitle('s2')).toBe('untouched');
  });

  it('so does a newer list of another view that was written first', async () => {
    server.add({ id: 's1', notebook_id: 'b1', title: 'older' });
    release();
    // The recent view's answer is made now and arrives late.
    let answer!: () => void;
    listAnswerGate = new Promise((resolve) => (answer = resolve));
    const recent = s().fetchNotes();
    await vi.waitFor(() => expect(s().notesLoading).toBe(true));
    listAnswerGate = null;
    (server.notes.get('s1') as { title: string }).title = 'newer';
    await s().selectView({ kind: 'notebook', notebook_id: 'b1' });
    await settleCacheWrites(store);
    expect(await cachedTitle('s1')).toBe('newer');
    answer();
    await recent;
    await settleCacheWrites(store);
    expect(await cachedTitle('s1')).toBe('newer');
    expect(listed()).toEqual(['s1']);
    expect(s().notes[0]?.title).toBe('newer');
  });

  it('a newer list of the same view replaces the older one still waiting', async () => {
    server.add({ id: 's1', title: 'older' });
    await s().fetchNotes();
    (server.notes.get('s1') as { title: string }).title = 'newer';
    await s().fetchNotes({}, { force: true });
    release();
    await settleCacheWrites(store);
    expect(await cachedTitle('s1')).toBe('newer');
  });
});

describe('a view read while a list is still on its way to the cache', () => {
  it('is complete, without the notes deleted since', async () => {
    for (let i = 1; i <= 3; i += 1) server.add({ id: `s${i}`, notebook_id: 'b1' });
    await s().selectView({ kind: 'notebook', notebook_id: 'b1' });
    await s().deleteNote('s3');
    online = false;
    await s().selectView({ kind: 'recent' });
    expect(listed().sort()).toEqual(['s1', 's2']);

    release();
    await settleCacheWrites(store);
    await s().selectView({ kind: 'notebook', notebook_id: 'b1' });
    expect(listed().sort()).toEqual(['s1', 's2']);
  });
});

describe('a cache write that fails', () => {
  it('is logged, and the list stays shown', async () => {
    server.add({ id: 's1' });
    vi.spyOn(base, 'mergeServerNotesIntoCache').mockRejectedValue(new Error('quota exceeded'));
    await s().fetchNotes();
    release();
    await settleCacheWrites(store);
    expect(listed()).toEqual(['s1']);
    expect(warnings.some(([label, error]) => label === '[fetchNotes] writing the list to the offline cache failed' && (error as Error).message === 'quota exceeded')).toBe(true);
  });
});

describe('received shares', () => {
  it.each([
    ['a refused request', { status: 404, body: { error: 'NOT_FOUND', message: 'no such route' } }, 'no such route'],
    ['a server failure', { status: 500, body: { error: 'INTERNAL' } }, 'INTERNAL'],
  ] as const)('after %s the view is empty with the reason, never the notes of the view before', async (_label, reply, reason) => {
    server.add({ id: 's1', title: 'in the notebook', notebook_id: 'b1' });
    await s().selectView({ kind: 'notebook', notebook_id: 'b1' });
    release();
    expect(listed()).toEqual(['s1']);
    const handler = server.handler.bind(server);
    api.defaults.adapter = fakeAdapter(async (request: SeenRequest): Promise<Reply> => (request.url === '/shares/incoming' ? reply : handler(request))).adapter;
    // What the list would show as rows (while loading it shows a spinner instead).
    const seen: string[][] = [];
    const stop = store.subscribe((state) => {
      if (state.currentView.kind === 'shared' && !state.notesLoading) seen.push(state.notes.map((n) => n.id));
    });
    await s().selectView({ kind: 'shared' });
    stop();
    expect(s().notes).toEqual([]);
    expect(s().notesLoading).toBe(false);
    expect(s().notesError).toBe(reason);
    expect(seen.filter((ids) => ids.includes('s1'))).toEqual([]);
    // The next view starts without the error.
    await s().selectView({ kind: 'notebook', notebook_id: 'b1' });
    expect(s().notesError).toBeNull();
  });
});
