import { IDBFactory, IDBKeyRange, IDBObjectStore } from 'fake-indexeddb';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CachedNote } from '../stores/notes/types';
import { HEALED_KEY, createOfflineDb, type OfflineDb } from './db';
import { requestResult } from './idb';

const cached = (fields: Partial<CachedNote> = {}): CachedNote => ({
  id: 'n1', notebook_id: 'b1', title: 't', content: 'local text', created_at: 1, updated_at: 100, syncStatus: 'synced', serverUpdatedAt: 100, baseRev: 3, ...fields,
});

const fresh = () => createOfflineDb({ factory: () => new IDBFactory() });

afterEach(() => vi.restoreAllMocks());

describe('merging server lists into the cache', () => {
  it.each([
    ['same updated_at, no content: keeps content and base', cached(), { updated_at: 100 }, { content: 'local text', baseRev: 3 }],
    ['newer updated_at, no content: empties content, drops base', cached(), { updated_at: 200 }, { content: '', baseRev: undefined }],
    ['item with content: takes it', cached(), { updated_at: 200, content: 'server', rev: 7 }, { content: 'server', baseRev: 7 }],
  ] as const)('%s', async (_n, before, item, expected) => {
    const db = fresh();
    await db.putCachedNote(before);
    await db.mergeServerNotesIntoCache([{ id: 'n1', notebook_id: 'b1', title: 'server title', ...item }]);
    const after = await db.getCachedNote('n1');
    expect(after).toMatchObject({ title: 'server title', syncStatus: 'synced', serverUpdatedAt: item.updated_at, content: expected.content });
    expect(after?.baseRev).toBe(expected.baseRev);
  });

  it.each(['pending_update', 'pending_delete', 'pending_create'] as const)('a %s record is never overwritten', async (status) => {
    const db = fresh();
    await db.putCachedNote(cached({ syncStatus: status, title: 'mine', dirty: true }));
    await db.mergeServerNotesIntoCache([{ id: 'n1', title: 'theirs', updated_at: 500, content: 'theirs' }]);
    expect(await db.getCachedNote('n1')).toMatchObject({ title: 'mine', content: 'local text', syncStatus: status });
  });

  it('notebooks with local work are kept as well', async () => {
    const db = fresh();
    await db.putCachedNotebook({ id: 'b1', shelf_id: 's', parent_id: null, name: 'mine', syncStatus: 'pending_update' });
    await db.mergeServerNotebooksIntoCache([{ id: 'b1', shelf_id: 's', parent_id: null, name: 'theirs', updated_at: 5 }, { id: 'b2', shelf_id: 's', parent_id: null, name: 'new', updated_at: 6 }]);
    const names = Object.fromEntries((await db.listCachedNotebooks()).map((nb) => [nb.id, [nb.name, nb.syncStatus]]));
    expect(names).toEqual({ b1: ['mine', 'pending_update'], b2: ['new', 'synced'] });
  });
});

describe('a list written after it was requested', () => {
  const listed = { id: 'n1', notebook_id: 'b1', title: 'from the list', updated_at: 150 };
  const other = { id: 'n2', notebook_id: 'b1', title: 'other', updated_at: 150 };

  it.each<[string, (db: OfflineDb) => Promise<unknown>, Partial<CachedNote> | null]>([
    ['a save the server answered', (db) => db.putCachedNote(cached({ title: 'saved', updated_at: 200, serverUpdatedAt: 200 })), { title: 'saved', serverUpdatedAt: 200 }],
    ['a download', (db) => db.putDownloadedNote(cached({ title: 'downloaded', content: 'full text' })), { title: 'downloaded', content: 'full text' }],
    ['an edit sent with the replay', (db) => db.finishSentUpdate(undefined, { title: 'replayed' }, 'n1', { title: 'replayed', updated_at: 300 }), { title: 'replayed', serverUpdatedAt: 300 }],
    ['a delete', (db) => db.deleteCachedNote('n1'), null],
  ])('keeps %s made meanwhile, and writes the rest of the list', async (_what, change, expected) => {
    const db = fresh();
    await db.putCachedNote(cached({ title: 'before' }));
    const requestedAt = db.markNoteListRequest();
    await change(db);
    await db.mergeServerNotesIntoCache([listed, other], requestedAt);
    const after = await db.getCachedNote('n1');
    if (expected === null) expect(after).toBeNull();
    else expect(after).toMatchObject(expected);
    expect(await db.getCachedNote('n2')).toMatchObject({ title: 'other', syncStatus: 'synced' });
  });

  it('an older list written after a newer one changes nothing; written before it, it is replaced', async () => {
    for (const newerFirst of [true, false]) {
      const db = fresh();
      const older = db.markNoteListRequest();
      const newer = db.markNoteListRequest();
      const writes = [
        () => db.mergeServerNotesIntoCache([{ ...listed, title: 'newer', updated_at: 200 }], newer),
        () => db.mergeServerNotesIntoCache([{ ...listed, title: 'older' }], older),
      ];
      for (const write of newerFirst ? writes : writes.reverse()) await write();
      expect(await db.getCachedNote('n1')).toMatchObject({ title: 'newer', serverUpdatedAt: 200 });
    }
  });

  it('a list requested before the cache was cleared (sign-out) is not written; one requested after is', async () => {
    const db = fresh();
    const before = db.markNoteListRequest();
    await db.clearOfflineDb();
    await db.mergeServerNotesIntoCache([listed], before);
    expect(await db.listCachedNotes()).toEqual([]);
    await db.mergeServerNotesIntoCache([listed], db.markNoteListRequest());
    expect((await db.listCachedNotes()).map((n) => n.id)).toEqual(['n1']);
  });
});

describe('reading what a list replaces', () => {
  // Cached notes around and between the listed ones in key order; a few with local work.
  const seed = async (db: OfflineDb, others: number): Promise<void> => {
    await db.putCachedNote(cached({ id: 'k1', title: 'mine', syncStatus: 'pending_update', dirty: true }));
    await db.putCachedNote(cached({ id: 'k3', content: 'kept text', serverUpdatedAt: 150 }));
    await db.putCachedNote(cached({ id: 'k5', content: 'stale text', serverUpdatedAt: 100 }));
    for (let i = 0; i < others; i += 1) await db.putCachedNote(cached({ id: `k2-${i}`, title: `other ${i}` }));
  };
  const list = [
    { id: 'k1', notebook_id: 'b1', title: 'theirs', updated_at: 500 },
    { id: 'k3', notebook_id: 'b1', title: 'k3', updated_at: 150 },
    { id: 'k5', notebook_id: 'b1', title: 'k5', updated_at: 200 },
    { id: 'k7', notebook_id: 'b1', title: 'new', updated_at: 200 },
  ];
  const outcome = async (keyRanges: boolean, others: number) => {
    if (keyRanges) vi.stubGlobal('IDBKeyRange', IDBKeyRange);
    else vi.stubGlobal('IDBKeyRange', undefined);
    const db = fresh();
    await seed(db, others);
    const ranges = vi.spyOn(IDBObjectStore.prototype, 'getAll');
    const single = vi.spyOn(IDBObjectStore.prototype, 'get');
    await db.mergeServerNotesIntoCache(list);
    const reads = [ranges.mock.calls.length, single.mock.calls.length];
    ranges.mockRestore();
    single.mockRestore();
    vi.unstubAllGlobals();
    return { notes: (await db.listCachedNotes()).sort((a, b) => a.id.localeCompare(b.id)), reads };
  };

  it.each([
    ['few others in between: one read for all', 2, [1, 0]],
    ['many others in between: a read per note after all', 12, [1, 4]],
  ])('%s, with what reading note by note gives', async (_what, others, reads) => {
    const byNote = await outcome(false, others);
    const inOneRead = await outcome(true, others);
    expect(inOneRead.notes).toEqual(byNote.notes);
    expect([byNote.reads, inOneRead.reads]).toEqual([[0, 4], reads]);
    const k = Object.fromEntries(inOneRead.notes.map((n) => [n.id, [n.title, n.content, n.syncStatus]]));
    expect([k.k1, k.k3, k.k5, k.k7]).toEqual([
      ['mine', 'local text', 'pending_update'],
      ['k3', 'kept text', 'synced'],
      ['k5', '', 'synced'],
      ['new', '', 'synced'],
    ]);
  });

  it('an unchanged list writes nothing; a changed note is written alone', async () => {
    const db = fresh();
    await db.mergeServerNotesIntoCache(list);
    const puts = vi.spyOn(IDBObjectStore.prototype, 'put');
    await db.mergeServerNotesIntoCache(list);
    expect(puts).not.toHaveBeenCalled();
    await db.mergeServerNotesIntoCache([...list.slice(0, 3), { ...list[3], title: 'renamed' } as (typeof list)[number]]);
    expect(puts).toHaveBeenCalledTimes(1);
    expect(await db.getCachedNote('k7')).toMatchObject({ title: 'renamed' });
  });
});

describe('damaged and older data', () => {
  it('unreadable cache rows and queue entries are skipped, readable ones normalised', async () => {
    const factory = new IDBFactory();
    const db = createOfflineDb({ factory: () => factory });
    const raw = await db.openOfflineDb();
    const tx = raw.transaction(['notes', 'pending_ops'], 'readwrite');
    tx.objectStore('notes').put({ id: 'ok', title: 'x', content: { type: 'doc', content: [] }, updated_at: '12' });
    tx.objectStore('notes').put({ id: 'no-status', content: 'kept', dirty: true });
    tx.objectStore('pending_ops').put({ noteId: 'n1', op: 'frobnicate', data: {} });
    tx.objectStore('pending_ops').put({ noteId: 'n1', op: 'update', data: 'not an object', createdAt: 4 });
    await new Promise((done) => (tx.oncomplete = done));
    const notes = await db.listCachedNotes();
    expect(notes.find((n) => n.id === 'ok')).toMatchObject({ content: '{"type":"doc","content":[]}', updated_at: 12, syncStatus: 'synced' });
    // A record with edits and no status is treated as unsynced, so no server list replaces it.
    expect(notes.find((n) => n.id === 'no-status')).toMatchObject({ content: 'kept', syncStatus: 'pending_update' });
    expect((await db.listNoteOps()).map((o) => [o.op, o.data])).toEqual([['update', {}]]);
  });

  it('opens a database of an older layout and adds what is missing', async () => {
    const factory = new IDBFactory();
    const open = factory.open('tavrin_offline', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('notes', { keyPath: 'id' }).put({ id: 'old', title: 'from v1', content: 'text' });
    (await requestResult(open)).close();
    const db = createOfflineDb({ factory: () => factory });
    expect((await db.listCachedNotes()).map((n) => n.content)).toEqual(['text']);
    await db.queueNoteOp({ noteId: 'old', op: 'update', data: { title: 'x' }, createdAt: 1 });
    expect(await db.hasPendingNoteOps()).toBe(true);
    expect((await db.listCachedNotebooks())).toEqual([]);
  });

  it('an envelope of any form passes through cache and queue unchanged', async () => {
    const db = fresh();
    const truncated = '<!-- tavrin:json:eyJ0eXBlIjoiZG9j';
    const older = '<div data-tavrin="1">old html envelope</div>';
    await db.putCachedNote(cached({ content: truncated }));
    await db.queueNoteOp({ noteId: 'n1', op: 'update', data: { content: older }, createdAt: 1 });
    expect((await db.getCachedNote('n1'))?.content).toBe(truncated);
    expect((await db.listNoteOps())[0]?.data.content).toBe(older);
  });
});

describe('a database that refuses writes', () => {
  it('keeps queued operations in memory, in order and coalesced, until they are sent', async () => {
    const spilled: unknown[] = [];
    const db = createOfflineDb({ factory: () => new IDBFactory(), onSpill: (e) => spilled.push(e) });
    await db.queueNoteOp({ noteId: 'a', op: 'update', data: { title: 'stored' }, createdAt: 1 });
    const quota = new DOMException('quota exceeded', 'QuotaExceededError');
    const add = vi.spyOn(IDBObjectStore.prototype, 'add').mockImplementation(() => {
      throw quota;
    });
    await db.queueNoteOp({ noteId: 'b', op: 'update', data: { content: 'edit 1' }, createdAt: 2 });
    add.mockRestore();
    // Later operations follow into memory so that queue order holds.
    await db.queueNoteOp({ noteId: 'b', op: 'update', data: { content: 'edit 2' }, createdAt: 3 });
    await db.queueNoteOp({ noteId: 'c', op: 'delete', data: {}, createdAt: 4 });
    expect(spilled).toEqual([quota]);
    const ops = await db.listNoteOps();
    expect(ops.map((o) => [o.noteId, o.op, o.data])).toEqual([
      ['a', 'update', { title: 'stored' }],
      ['b', 'update', { content: 'edit 2' }],
      ['c', 'delete', {}],
    ]);
    expect(await db.hasPendingNoteOps()).toBe(true);
    for (const o of ops) await db.deleteNoteOp(o.id as number);
    expect(await db.listNoteOps()).toEqual([]);
  });
});

describe('an edit whose queued operation the database refuses', () => {
  it('still writes the note\'s cache record, for this edit and the ones after it', async () => {
    const db = createOfflineDb({ factory: () => new IDBFactory(), onSpill: () => undefined });
    await db.putCachedNote(cached({ content: 'before' }));
    const add = vi.spyOn(IDBObjectStore.prototype, 'add').mockImplementation(() => {
      throw new DOMException('quota exceeded', 'QuotaExceededError');
    });
    const edit = (content: string, at: number) =>
      db.queueNoteChange({ noteId: 'n1', op: 'update', data: { content, updated_at: at }, createdAt: at }, (c) => ({ ...(c ?? cached()), content, updated_at: at, dirty: true, syncStatus: 'pending_update' }));
    const first = await edit('typed once', 200);
    expect(first).toMatchObject({ content: 'typed once', title: 't' });
    expect(await db.getCachedNote('n1')).toMatchObject({ content: 'typed once', syncStatus: 'pending_update', dirty: true });
    add.mockRestore();
    // Later edits follow the spilled one into memory; their record is written all the same.
    await edit('typed twice', 300);
    expect(await db.getCachedNote('n1')).toMatchObject({ content: 'typed twice', syncStatus: 'pending_update' });
    expect((await db.listNoteOps()).map((o) => o.data.content)).toEqual(['typed twice']);
  });
});

describe('swapping a local note for the server one', () => {
  it('drops the local queue and keeps edits that arrived during the creation', async () => {
    const db = fresh();
    const local = cached({ id: 'local_1', syncStatus: 'pending_create', content: 'first' });
    await db.putCachedNote(local);
    await db.queueNoteOp({ noteId: 'local_1', op: 'create', data: { ...local }, createdAt: 1 });
    const sent = { notebook_id: 'b1', title: 't', content: 'first', type: 'note' };
    // The user typed while POST /notes was on its way: merged into the queued create.
    await db.queueNoteOp({ noteId: 'local_1', op: 'update', data: { content: 'first and more', updated_at: 50 }, createdAt: 2 });
    const requeued = await db.replaceLocalNote('local_1', 's1', { ...cached({ id: 's1', content: 'first' }), rev: 1 }, sent);
    expect(requeued).toMatchObject({ noteId: 's1', op: 'update', data: { content: 'first and more', base_rev: 1 } });
    expect((await db.listNoteOps()).map((o) => [o.noteId, o.op])).toEqual([['s1', 'update']]);
    expect(await db.getCachedNote('local_1')).toBeNull();
    expect(await db.getCachedNote('s1')).toMatchObject({ content: 'first and more', syncStatus: 'pending_update' });
  });

  it('a change written under the local id after the swap joins the server id; before the swap it waits for it', async () => {
    const db = fresh();
    const local = cached({ id: 'local_1', syncStatus: 'pending_create', content: 'first' });
    await db.putCachedNote(local);
    await db.queueNoteOp({ noteId: 'local_1', op: 'create', data: { ...local }, createdAt: 1 });
    // The creation is still queued: nothing moves, the swap takes the change along.
    expect(await db.forwardLocalNote('local_1', 's1')).toBe(false);
    expect((await db.listNoteOps()).map((o) => [o.noteId, o.op])).toEqual([['local_1', 'create']]);
    await db.replaceLocalNote('local_1', 's1', { ...cached({ id: 's1', title: 't', content: 'first' }), rev: 3, baseRev: 3 }, { notebook_id: 'b1', title: 't', content: 'first', type: 'note' });
    await db.queueNoteOp({ noteId: 's1', op: 'update', data: { title: 'renamed', updated_at: 60 }, createdAt: 2 });
    // A save that still named the local id lands after the swap.
    await db.putCachedNote(cached({ id: 'local_1', content: 'first and more', syncStatus: 'pending_update', dirty: true }));
    await db.queueNoteOp({ noteId: 'local_1', op: 'update', data: { content: 'first and more', updated_at: 70 }, createdAt: 3 });
    expect(await db.forwardLocalNote('local_1', 's1')).toBe(true);
    expect((await db.listNoteOps()).map((o) => [o.noteId, o.op, o.data])).toEqual([['s1', 'update', { title: 'renamed', content: 'first and more', updated_at: 70, base_rev: 3 }]]);
    expect(await db.getCachedNote('local_1')).toBeNull();
    expect(await db.getCachedNote('s1')).toMatchObject({ title: 't', content: 'first and more', syncStatus: 'pending_update', dirty: true });
    // A delete written under the local id after the swap deletes the server note.
    await db.queueNoteOp({ noteId: 'local_1', op: 'delete', data: {}, createdAt: 4 });
    expect(await db.forwardLocalNote('local_1', 's1')).toBe(true);
    expect((await db.listNoteOps()).map((o) => [o.noteId, o.op])).toEqual([['s1', 'update'], ['s1', 'delete']]);
    expect(await db.getCachedNote('s1')).toMatchObject({ is_deleted: 1, syncStatus: 'pending_delete' });
  });

  it('with nothing new the queue ends empty and the record is synced', async () => {
    const db = fresh();
    const local = cached({ id: 'local_1', syncStatus: 'pending_create', content: 'x' });
    await db.putCachedNote(local);
    await db.queueNoteOp({ noteId: 'local_1', op: 'create', data: { ...local }, createdAt: 1 });
    expect(await db.replaceLocalNote('local_1', 's1', cached({ id: 's1', content: 'x' }), { notebook_id: 'b1', title: 't', content: 'x', type: 'note' })).toBeNull();
    expect(await db.listNoteOps()).toEqual([]);
    expect(await db.getCachedNote('s1')).toMatchObject({ syncStatus: 'synced', content: 'x' });
  });

  it('settling a sent update keeps what changed while it was on its way', async () => {
    const db = fresh();
    await db.queueNoteOp({ noteId: 'n1', op: 'update', data: { title: 'a', content: 'c1', updated_at: 1 }, createdAt: 1 });
    const [sent] = await db.listNoteOps();
    await db.queueNoteOp({ noteId: 'n1', op: 'update', data: { content: 'c2', updated_at: 2 }, createdAt: 2 });
    const left = await db.settleNoteOp(sent?.id as number, sent?.data ?? {}, 8);
    expect(left?.data).toEqual({ content: 'c2', updated_at: 2, base_rev: 8 });
    expect(await db.settleNoteOp(sent?.id as number, left?.data ?? {})).toBeNull();
    expect(await db.listNoteOps()).toEqual([]);
  });

  // The answer's revision is the base of content typed meanwhile only when the request carried
  // content; after a title or move it may be another device's content, which must not be overwritten.
  it.each([
    ['a content save: the answer rev becomes the base', { content: 'c1', updated_at: 1 }, 8],
    ['a title save: the edit keeps its own base', { title: 'a', updated_at: 1 }, 3],
    ['a move: the edit keeps its own base', { notebook_id: 'b2', updated_at: 1 }, 3],
  ] as const)('content typed while %s', async (_n, first, expectedBase) => {
    const db = fresh();
    await db.putCachedNote(cached({ syncStatus: 'pending_update' }));
    await db.queueNoteOp({ noteId: 'n1', op: 'update', data: { ...first }, createdAt: 1 });
    const [sent] = await db.listNoteOps();
    await db.queueNoteOp({ noteId: 'n1', op: 'update', data: { content: 'c2', base_rev: 3, updated_at: 2 }, createdAt: 2 });
    const { left } = await db.finishSentUpdate(sent?.id, sent?.data ?? {}, 'n1', { id: 'n1', rev: 8, updated_at: 300 });
    expect(left?.data).toEqual({ content: 'c2', updated_at: 2, base_rev: expectedBase });
    expect((await db.listNoteOps()).map((o) => o.data.base_rev)).toEqual([expectedBase]);
  });
});

describe('content repair', () => {
  it('empties synced content once and never touches unsynced work', async () => {
    const db = fresh();
    await db.putCachedNote(cached({ id: 'a' }));
    await db.putCachedNote(cached({ id: 'b', syncStatus: 'pending_update', dirty: true, content: 'unsent' }));
    const storage = new Map<string, string>();
    const area = { getItem: (k: string) => storage.get(k) ?? null, setItem: (k: string, v: string) => void storage.set(k, v) };
    await db.healContentCache(area);
    expect(storage.get(HEALED_KEY)).toBe('1');
    expect((await db.getCachedNote('a'))?.content).toBe('');
    expect((await db.getCachedNote('b'))?.content).toBe('unsent');
    await db.putCachedNote(cached({ id: 'c', content: 'after' }));
    await db.healContentCache(area);
    expect((await db.getCachedNote('c'))?.content).toBe('after');
  });
});

describe('opening', () => {
  it('a failed opening is forgotten and retried', async () => {
    let calls = 0;
    const factory = new IDBFactory();
    const db = createOfflineDb({ factory: () => (++calls === 1 ? undefined : factory) });
    await expect(db.listCachedNotes()).rejects.toThrow(/not available/);
    await expect(db.listCachedNotes()).resolves.toEqual([]);
  });

  it('clearOfflineDb empties all four stores', async () => {
    const db = fresh();
    await db.putCachedNote(cached());
    await db.queueNoteOp({ noteId: 'n1', op: 'delete', data: {}, createdAt: 1 });
    await db.putCachedNotebook({ id: 'b', shelf_id: null, parent_id: null, name: 'b' });
    await db.queueNotebookOp({ notebookId: 'b', op: 'delete', data: {}, createdAt: 1 });
    await db.clearOfflineDb();
    expect([await db.listCachedNotes(), await db.listNoteOps(), await db.listCachedNotebooks(), await db.listNotebookOps()]).toEqual([[], [], [], []]);
  });
});

describe('a note with queued operations is never written as synced', () => {
  const queuedWords = { noteId: 'n1', op: 'update' as const, data: { content: 'queued words', base_rev: 3 }, createdAt: 1 };
  const server = { id: 'n1', notebook_id: 'b1', title: 't', content: 'older server words', updated_at: 500, rev: 4 };
  const fromServer = cached({ content: 'older server words', serverUpdatedAt: 500, baseRev: 4 });

  // The record as it stands between queueing an operation and marking the record (or with the
  // record gone): the writes below must neither bring older words nor a synced mark.
  it.each<[string, (db: OfflineDb) => Promise<unknown>, boolean]>([
    ['a save answered by the server', (db) => db.putCachedNote(fromServer), true],
    ['a download', (db) => db.putDownloadedNote(fromServer), true],
    ['a server list', (db) => db.mergeServerNotesIntoCache([server]), true],
    ['a save answered by the server, no record', (db) => db.putCachedNote(fromServer), false],
    ['a download, no record', (db) => db.putDownloadedNote(fromServer), false],
    ['a server list, no record', (db) => db.mergeServerNotesIntoCache([server]), false],
  ])('%s', async (_what, write, withRecord) => {
    const db = fresh();
    if (withRecord) await db.putCachedNote(cached({ content: 'queued words' }));
    await db.queueNoteOp(queuedWords);
    await write(db);
    const after = await db.getCachedNote('n1');
    if (withRecord) expect(after).toMatchObject({ content: 'queued words', baseRev: 3 });
    if (after && after.content !== 'queued words') expect(after.syncStatus).not.toBe('synced');
  });

  it('a download answers the words the cache kept while they wait in the queue', async () => {
    const db = fresh();
    await db.putCachedNote(cached({ content: 'queued words', syncStatus: 'pending_update', dirty: true }));
    await db.queueNoteOp(queuedWords);
    expect(await db.putDownloadedNote(fromServer)).toMatchObject({ content: 'queued words', baseRev: 3, dirty: true, syncStatus: 'pending_update' });
    await db.deleteNoteOp((await db.listNoteOps())[0]?.id as number);
    await db.putCachedNote(cached({ content: '', title: 'renamed here', syncStatus: 'pending_update' }));
    // Local work without its words: the downloaded words (and their revision) fill in.
    expect(await db.putDownloadedNote(fromServer)).toMatchObject({ content: 'older server words', baseRev: 4, title: 'renamed here', syncStatus: 'pending_update' });
  });

  it('settling one sent update leaves the record unsynced while another operation of the note waits', async () => {
    const db = fresh();
    await db.putCachedNote(cached({ content: 'sent words', syncStatus: 'pending_update', dirty: true }));
    await db.queueNoteOp({ noteId: 'n1', op: 'update', data: { content: 'sent words', base_rev: 3 }, createdAt: 1 });
    await db.queueNoteOp({ noteId: 'n1', op: 'delete', data: {}, createdAt: 2 });
    const ops = await db.listNoteOps();
    expect(ops.map((op) => op.op)).toEqual(['update', 'delete']);
    await db.finishSentUpdate(ops[0]?.id, { content: 'sent words' }, 'n1', { id: 'n1', rev: 4, updated_at: 600 });
    expect((await db.listNoteOps()).map((op) => op.op)).toEqual(['delete']);
    expect((await db.getCachedNote('n1'))?.syncStatus).not.toBe('synced');
  });
});
