import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Reply, SeenRequest } from '../../api/test-adapter';
import type { OfflineDb } from '../../offline/db';
import { useFakeNotesBackend } from './fake-backend';
import { FakeNotesServer } from './fake-server';
import { BatchTagRefusedError, LIBRARY_NAME_MAX, LibraryNameError, NotebookCycleError, NotebookTooDeepError, notebookLevel, subtreeHeight } from './library-actions';
import { createNotesStore, type NotesStore } from './store';

interface FakeNotebook {
  id: string;
  shelf_id: string | null;
  parent_id: string | null;
  name: string;
  updated_at: number;
}

/** Notebooks on top of the notes fake: enough of the server's rules to see what the store sends. */
class FakeLibraryServer extends FakeNotesServer {
  notebooks = new Map<string, FakeNotebook>();
  private nbCounter = 0;
  /** Holds POST /notebooks answers until released. */
  gate: Promise<void> | null = null;

  addNotebook(fields: Partial<FakeNotebook> = {}): FakeNotebook {
    this.nbCounter += 1;
    const nb: FakeNotebook = { id: `n${this.nbCounter}`, shelf_id: 'sh1', parent_id: null, name: 'nb', updated_at: this.tick(), ...fields };
    this.notebooks.set(nb.id, nb);
    return nb;
  }

  private held: { match: string; gate: Promise<void>; arrived: () => void }[] = [];

  /**
   * The next request starting with `match` ("PATCH /notebooks/n2") reaches the server but is
   * applied only once released; `arrived` tells when it is there.
   */
  hold(match: string): { arrived: Promise<void>; release: () => void } {
    let release = (): void => undefined;
    let arrived = (): void => undefined;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const there = new Promise<void>((resolve) => (arrived = resolve));
    this.held.push({ match, gate, arrived });
    return { arrived: there, release };
  }

  library = async (request: SeenRequest): Promise<Reply> => {
    const key = `${request.method} ${request.url}`;
    const held = this.held.find((h) => key.startsWith(h.match));
    if (held) {
      this.held = this.held.filter((h) => h !== held);
      held.arrived();
      await held.gate;
    }
    if (!request.url.startsWith('/notebooks') || this.overrides.some((o) => o.times > 0 && key.startsWith(o.match))) return this.handler(request);
    const body = (request.body ?? {}) as Record<string, unknown>;
    const [, , id, action] = request.url.split('?')[0]?.split('/') ?? [];
    if (request.method === 'GET') return { status: 200, body: { items: [...this.notebooks.values()] } };
    if (request.method === 'POST' && !id) {
      if (this.gate) await this.gate;
      const parent = body.parent_id === null || body.parent_id === undefined ? null : String(body.parent_id);
      if (parent !== null && !this.notebooks.has(parent)) return { status: 404, body: { error: 'NOTEBOOK_NOT_FOUND' } };
      return { status: 200, body: this.addNotebook({ shelf_id: String(body.shelf_id), parent_id: parent, name: String(body.name) }) };
    }
    const nb = this.notebooks.get(id ?? '');
    if (!nb) return { status: 404, body: { error: 'NOTEBOOK_NOT_FOUND' } };
    if (request.method === 'DELETE') {
      for (const other of this.notebooks.values()) if (other.parent_id === nb.id) this.notebooks.delete(other.id);
      this.notebooks.delete(nb.id);
      return { status: 200, body: {} };
    }
    if (action === 'move') {
      const parent = body.parent_id === undefined ? nb.parent_id : (body.parent_id as string | null);
      for (let at = parent; at !== null; at = this.notebooks.get(at)?.parent_id ?? null) {
        if (at === nb.id) return { status: 400, body: { error: 'NOTEBOOK_CYCLE' } };
      }
      nb.parent_id = parent;
      if (typeof body.shelf_id === 'string') nb.shelf_id = body.shelf_id;
    } else if (typeof body.name === 'string') {
      nb.name = body.name;
    }
    nb.updated_at = this.tick();
    return { status: 200, body: nb };
  };
}

let server: FakeLibraryServer;
let db: OfflineDb;
let online: boolean;
let store: NotesStore;
let seen: SeenRequest[];
const backend = useFakeNotesBackend(() => new FakeLibraryServer(), (fake) => fake.library, () => online);

beforeEach(() => {
  ({ server, db, store, seen } = backend);
  online = true;
});

const s = () => store.getState();
const sent = (prefix: string) => seen.filter((r) => `${r.method} ${r.url}`.startsWith(prefix));
const notebookOps = async () => (await db.listNotebookOps()).map((o) => ({ notebookId: o.notebookId, op: o.op, data: o.data }));
const TRANSIENT: Reply[] = [{ status: 408 }, { status: 429 }, { status: 500 }, { status: 503 }, 'network', 'timeout'];
const DEFINITIVE: Reply[] = [{ status: 400 }, { status: 403 }, { status: 409 }];
const label = (r: Reply) => (typeof r === 'string' ? r : String(r.status));

/** Loads the server's notebooks into store and cache, as the sidebar does on start. */
async function loadNotebooks(): Promise<void> {
  await s().fetchNotebooks();
}

describe('createNotebook', () => {
  it('online: shown at once with a temporary id, then swapped for the server record everywhere', async () => {
    const local = await s().createNotebook({ shelf_id: 'sh1', parent_id: null, name: 'Work' });
    expect(local).toMatchObject({ id: expect.stringMatching(/^__opt_nb_\d+_\d+$/), name: 'Work', note_count: 0, is_smart: 0 });
    const serverId = await s().resolveNotebookId(local.id);
    expect(serverId).toBe('n1');
    expect(s().notebooks.map((nb) => nb.id)).toEqual(['n1']);
    expect((await db.listCachedNotebooks()).map((nb) => [nb.id, nb.syncStatus])).toEqual([['n1', 'synced']]);
    expect(await notebookOps()).toEqual([]);
    expect(await s().resolveNotebookId(local.id)).toBe('n1');
  });

  it.each(TRANSIENT.map((r) => [label(r), r]))('answered %s: kept with its temporary id in cache and queue', async (_l, reply) => {
    server.fail('POST /notebooks', reply);
    const local = await s().createNotebook({ shelf_id: 'sh1', name: 'Work' });
    expect(await s().resolveNotebookId(local.id)).toBe(local.id);
    expect(s().notebooks.map((nb) => nb.id)).toEqual([local.id]);
    expect(s().hasPending).toBe(true);
    expect(await notebookOps()).toMatchObject([{ notebookId: local.id, op: 'create', data: { name: 'Work', shelf_id: 'sh1' } }]);
  });

  it.each(DEFINITIVE.map((r) => [label(r), r]))('answered %s: discarded from store, cache and queue', async (_l, reply) => {
    server.fail('POST /notebooks', reply);
    const local = await s().createNotebook({ shelf_id: 'sh1', name: 'Work' });
    expect(await s().resolveNotebookId(local.id)).toBe(local.id);
    expect([s().notebooks, await db.listCachedNotebooks(), await notebookOps(), s().hasPending]).toEqual([[], [], [], false]);
  });

  it('a child made while its parent is on its way is sent with the parent’s server id', async () => {
    let release!: () => void;
    server.gate = new Promise((done) => (release = done));
    const parent = await s().createNotebook({ shelf_id: 'sh1', name: 'P' });
    const child = await s().createNotebook({ shelf_id: 'sh1', parent_id: parent.id, name: 'C' });
    release();
    expect(await s().resolveNotebookId(child.id)).toBe('n2');
    expect(sent('POST /notebooks').map((r) => r.body)).toEqual([
      { shelf_id: 'sh1', name: 'P', parent_id: null },
      { shelf_id: 'sh1', name: 'C', parent_id: 'n1' },
    ]);
    expect(s().notebooks.find((nb) => nb.id === 'n2')?.parent_id).toBe('n1');
  });

  it('a replay while the creation runs waits for it instead of sending it again', async () => {
    let release!: () => void;
    server.gate = new Promise((done) => (release = done));
    const local = await s().createNotebook({ shelf_id: 'sh1', name: 'Once' });
    const replay = s().syncPendingOps();
    await new Promise((r) => setTimeout(r, 20));
    release();
    await replay;
    expect(await s().resolveNotebookId(local.id)).toBe('n1');
    expect(sent('POST /notebooks')).toHaveLength(1);
    expect(server.notebooks.size).toBe(1);
    expect(await notebookOps()).toEqual([]);
  });
});

describe('temporary notebook ids follow the server id', () => {
  it('offline: a notebook and a note in it reach the server with the real notebook id', async () => {
    online = false;
    const nb = await s().createNotebook({ shelf_id: 'sh1', name: 'Trip' });
    const child = await s().createNotebook({ shelf_id: 'sh1', parent_id: nb.id, name: 'Day 1' });
    const note = await s().createNote(child.id, { title: 'Packing', content: 'socks' });
    await s().selectView({ kind: 'notebook', notebook_id: child.id });
    expect(seen).toEqual([]);
    online = true;
    await s().syncPendingOps();
    const [parentOnServer, childOnServer] = [...server.notebooks.values()];
    expect(childOnServer).toMatchObject({ name: 'Day 1', parent_id: parentOnServer?.id });
    const onServer = [...server.notes.values()];
    expect(onServer).toMatchObject([{ title: 'Packing', content: 'socks', notebook_id: childOnServer?.id }]);
    expect(s().notebooks.map((n) => n.id).sort()).toEqual(['n1', 'n2']);
    expect(s().currentView).toEqual({ kind: 'notebook', notebook_id: 'n2' });
    expect((await db.listCachedNotes()).map((n) => n.notebook_id)).toEqual(['n2']);
    expect(note.id).toMatch(/^local_/);
    expect([await notebookOps(), await db.listNoteOps(), s().hasPending]).toEqual([[], [], false]);
  });

  it('the server dropping between notebook and note replay: after a reload the note still lands in the notebook', async () => {
    online = false;
    const nb = await s().createNotebook({ shelf_id: 'sh1', name: 'Trip' });
    await s().createNote(nb.id, { title: 'Packing' });
    online = true;
    server.fail('POST /notes', 'network', 1);
    await s().syncPendingOps();
    expect([server.notebooks.size, server.notes.size]).toEqual([1, 0]);
    store = createNotesStore({ db, isOnline: () => online });
    await s().syncPendingOps();
    expect([...server.notes.values()]).toMatchObject([{ title: 'Packing', notebook_id: 'n1' }]);
    expect([await notebookOps(), await db.listNoteOps()]).toEqual([[], []]);
  });

  it('a note made in a notebook whose creation failed waits in the queue and follows the remap', async () => {
    server.fail('POST /notebooks', { status: 503 }, 1);
    const nb = await s().createNotebook({ shelf_id: 'sh1', name: 'Later' });
    expect(await s().resolveNotebookId(nb.id)).toBe(nb.id);
    const note = await s().createNote(nb.id, { title: 'Inside' });
    expect(note.id).toMatch(/^local_/);
    expect(sent('POST /notes')).toEqual([]);
    await s().syncPendingOps();
    expect([...server.notes.values()]).toMatchObject([{ title: 'Inside', notebook_id: 'n1' }]);
    expect(s().notes.map((n) => n.notebook_id)).toEqual(['n1']);
  });
});

describe('updateNotebook / moveNotebook', () => {
  beforeEach(async () => {
    server.addNotebook({ id: 'n1', name: 'top' });
    server.addNotebook({ id: 'n2', name: 'child', parent_id: 'n1' });
    await loadNotebooks();
  });

  it('rename online: answer stored as synced, nothing left queued', async () => {
    await s().updateNotebook('n1', 'renamed');
    expect(server.notebooks.get('n1')?.name).toBe('renamed');
    expect(s().notebooks.find((nb) => nb.id === 'n1')?.name).toBe('renamed');
    expect((await db.listCachedNotebooks()).find((nb) => nb.id === 'n1')).toMatchObject({ name: 'renamed', syncStatus: 'synced' });
    expect(await notebookOps()).toEqual([]);
  });

  it.each(TRANSIENT.map((r) => [label(r), r]))('rename answered %s: kept locally and queued', async (_l, reply) => {
    server.fail('PATCH /notebooks/n1', reply);
    await s().updateNotebook('n1', 'renamed');
    expect(s().notebooks.find((nb) => nb.id === 'n1')?.name).toBe('renamed');
    expect(s().hasPending).toBe(true);
    expect(await notebookOps()).toEqual([{ notebookId: 'n1', op: 'update', data: { name: 'renamed' } }]);
    expect((await db.listCachedNotebooks()).find((nb) => nb.id === 'n1')?.syncStatus).toBe('pending_update');
  });

  it.each(DEFINITIVE.map((r) => [label(r), r]))('rename answered %s: rolled back and reported', async (_l, reply) => {
    server.fail('PATCH /notebooks/n1', reply);
    await expect(s().updateNotebook('n1', 'renamed')).rejects.toMatchObject({ response: { status: (reply as { status: number }).status } });
    expect(s().notebooks.find((nb) => nb.id === 'n1')?.name).toBe('top');
    expect((await db.listCachedNotebooks()).find((nb) => nb.id === 'n1')).toMatchObject({ name: 'top', syncStatus: 'synced' });
    expect([await notebookOps(), s().hasPending]).toEqual([[], false]);
  });

  it.each([
    ['into itself', 'n1'],
    ['into its own child', 'n2'],
  ])('moving a notebook %s is refused before anything is sent', async (_l, target) => {
    await expect(s().moveNotebook('n1', { parent_id: target })).rejects.toBeInstanceOf(NotebookCycleError);
    expect(sent('POST /notebooks/')).toEqual([]);
    expect(s().notebooks.find((nb) => nb.id === 'n1')?.parent_id).toBeNull();
    expect(await notebookOps()).toEqual([]);
  });

  it('a cycle the store cannot see is refused by the server and rolled back', async () => {
    // The store only knows the top notebook; the server knows n2 sits below it.
    store.setState({ notebooks: s().notebooks.filter((nb) => nb.id === 'n1') });
    await expect(s().moveNotebook('n1', { parent_id: 'n2' })).rejects.toMatchObject({ response: { status: 400, data: { error: 'NOTEBOOK_CYCLE' } } });
    expect(s().notebooks.find((nb) => nb.id === 'n1')?.parent_id).toBeNull();
    expect(server.notebooks.get('n1')?.parent_id).toBeNull();
    expect(await notebookOps()).toEqual([]);
  });

  it('offline rename and shelf move merge in the queue; the replay keeps the parent and sends both', async () => {
    online = false;
    await s().updateNotebook('n2', 'renamed');
    await s().moveNotebook('n2', { shelf_id: 'sh2' });
    expect(await notebookOps()).toEqual([{ notebookId: 'n2', op: 'update', data: { name: 'renamed', shelf_id: 'sh2' } }]);
    online = true;
    await s().syncPendingOps();
    expect(server.notebooks.get('n2')).toMatchObject({ name: 'renamed', shelf_id: 'sh2', parent_id: 'n1' });
    expect(sent('POST /notebooks/n2/move').map((r) => r.body)).toEqual([{ shelf_id: 'sh2' }]);
    expect(await notebookOps()).toEqual([]);
  });

  it.each<[string, () => Promise<void>, () => Promise<void>, Record<string, unknown>, Record<string, unknown>]>([
    ['a move, then a rename sent online', () => s().moveNotebook('n2', { shelf_id: 'sh2' }), () => s().updateNotebook('n2', 'renamed'), { shelf_id: 'sh2' }, { name: 'renamed', shelf_id: 'sh2', parent_id: 'n1' }],
    ['a rename, then a move sent online', () => s().updateNotebook('n2', 'renamed'), () => s().moveNotebook('n2', { parent_id: null }), { name: 'renamed' }, { name: 'renamed', parent_id: null }],
  ])('%s: only what was sent leaves the queue; the earlier change is replayed', async (_what, offlineChange, onlineChange, stillQueued, onServer) => {
    online = false;
    await offlineChange();
    online = true;
    await onlineChange();
    expect(await notebookOps()).toEqual([{ notebookId: 'n2', op: 'update', data: stillQueued }]);
    // The sidebar and the cache keep showing the change that still waits.
    expect(s().notebooks.find((nb) => nb.id === 'n2')).toMatchObject(onServer);
    expect((await db.listCachedNotebooks()).find((nb) => nb.id === 'n2')).toMatchObject({ ...onServer, syncStatus: 'pending_update' });
    expect(s().hasPending).toBe(true);
    await s().syncPendingOps();
    expect(server.notebooks.get('n2')).toMatchObject(onServer);
    expect([await notebookOps(), s().hasPending]).toEqual([[], false]);
  });

  it.each<[string, () => Promise<void>, Record<string, unknown>, Record<string, unknown>]>([
    ['the user renames it online again', () => s().updateNotebook('n2', 'newest'), { name: 'newest' }, { name: 'newest', shelf_id: 'sh1' }],
    ['the user, offline again, moves it to another shelf', async () => {
      online = false;
      await s().moveNotebook('n2', { shelf_id: 'sh2' });
      online = true;
    }, { shelf_id: 'sh2' }, { name: 'offline', shelf_id: 'sh2' }],
  ])('while the replay sends an offline rename, %s: the newer change wins and nothing is lost', async (_what, change, queued, onServer) => {
    online = false;
    await s().updateNotebook('n2', 'offline');
    online = true;
    const held = server.hold('PATCH /notebooks/n2');
    const replay = s().syncPendingOps();
    await held.arrived;
    // The change is queued (merged into the update on its way) before the server answers the replay.
    const changing = change();
    await vi.waitFor(async () => expect(await notebookOps()).toEqual([{ notebookId: 'n2', op: 'update', data: expect.objectContaining(queued) }]));
    held.release();
    await Promise.all([replay, changing]);
    await s().syncPendingOps();
    expect(server.notebooks.get('n2')).toMatchObject(onServer);
    expect(s().notebooks.find((nb) => nb.id === 'n2')).toMatchObject(onServer);
    expect([await notebookOps(), s().hasPending]).toEqual([[], false]);
  });

  it('a queued rename sent online before the replay reaches it is not sent again', async () => {
    server.addNotebook({ id: 'n3', name: 'other' });
    await loadNotebooks();
    online = false;
    await s().updateNotebook('n3', 'first in the queue');
    await s().updateNotebook('n2', 'offline');
    online = true;
    // The replay is busy with n3 while the user renames n2 online: the queued rename of n2 is
    // superseded and must not follow the newer one.
    const held = server.hold('PATCH /notebooks/n3');
    const replay = s().syncPendingOps();
    await held.arrived;
    await s().updateNotebook('n2', 'newest');
    held.release();
    await replay;
    expect(sent('PATCH /notebooks/n2').map((r) => r.body)).toEqual([{ name: 'newest' }]);
    expect(server.notebooks.get('n2')?.name).toBe('newest');
    expect([await notebookOps(), s().hasPending]).toEqual([[], false]);
  });

  it('a rename refused for good leaves an earlier offline move queued', async () => {
    online = false;
    await s().moveNotebook('n2', { shelf_id: 'sh2' });
    online = true;
    server.fail('PATCH /notebooks/n2', { status: 403 });
    await expect(s().updateNotebook('n2', 'renamed')).rejects.toMatchObject({ response: { status: 403 } });
    expect(await notebookOps()).toEqual([{ notebookId: 'n2', op: 'update', data: { shelf_id: 'sh2' } }]);
    expect(s().notebooks.find((nb) => nb.id === 'n2')).toMatchObject({ name: 'child', shelf_id: 'sh2' });
    expect(s().hasPending).toBe(true);
  });

  it('move online reaches the server; offline it is queued and replayed', async () => {
    server.addNotebook({ id: 'n3', name: 'other' });
    await loadNotebooks();
    await s().moveNotebook('n2', { parent_id: 'n3' });
    expect(server.notebooks.get('n2')?.parent_id).toBe('n3');
    online = false;
    await s().moveNotebook('n2', { parent_id: null, shelf_id: 'sh2' });
    expect(await notebookOps()).toMatchObject([{ notebookId: 'n2', op: 'update', data: { parent_id: null, shelf_id: 'sh2' } }]);
    online = true;
    await s().syncPendingOps();
    expect(server.notebooks.get('n2')?.parent_id).toBeNull();
  });
});

describe('deleteNotebook', () => {
  beforeEach(async () => {
    server.addNotebook({ id: 'n1', name: 'top' });
    server.addNotebook({ id: 'n2', parent_id: 'n1' });
    server.addNotebook({ id: 'n3', parent_id: 'n1' });
    server.addNotebook({ id: 'n4', name: 'elsewhere' });
    await loadNotebooks();
    for (const [id, nb] of [['s1', 'n2'], ['s2', 'n4']] as const) {
      const note = server.add({ id, notebook_id: nb });
      await db.putCachedNote({ ...note, created_at: 1, syncStatus: 'synced', serverUpdatedAt: note.updated_at });
    }
    await s().selectView({ kind: 'notebook', notebook_id: 'n2' });
  });

  const cachedNotebookOf = async (id: string) => {
    const note = await db.getCachedNote(id);
    return [note?.notebook_id, note?.is_orphaned ?? 0];
  };

  it('offline: the notebook and its two sub-notebooks go, their notes become unassigned, one delete is queued', async () => {
    online = false;
    await s().deleteNotebook('n1');
    expect(s().notebooks.map((nb) => nb.id)).toEqual(['n4']);
    expect((await db.listCachedNotebooks()).map((nb) => nb.id)).toEqual(['n4']);
    expect(await cachedNotebookOf('s1')).toEqual(['local_unassigned', 1]);
    expect(await cachedNotebookOf('s2')).toEqual(['n4', 0]);
    expect(s().currentView).toEqual({ kind: 'recent' });
    expect(await notebookOps()).toEqual([{ notebookId: 'n1', op: 'delete', data: {} }]);
    expect(s().hasPending).toBe(true);
    online = true;
    await s().syncPendingOps();
    expect([...server.notebooks.keys()]).toEqual(['n4']);
    expect(await notebookOps()).toEqual([]);
  });

  it('a notebook that exists only locally is deleted without a request or a queued delete', async () => {
    online = false;
    const local = await s().createNotebook({ shelf_id: 'sh1', name: 'draft' });
    online = true;
    seen.length = 0;
    await s().deleteNotebook(local.id);
    expect([seen, await notebookOps(), s().hasPending]).toEqual([[], [], false]);
    expect(s().notebooks.some((nb) => nb.id === local.id)).toBe(false);
  });

  it.each([
    ['200', null],
    ['404', { status: 404 } as Reply],
  ])('answered %s: done, nothing queued', async (_l, reply) => {
    if (reply) server.fail('DELETE /notebooks/n1', reply);
    await s().deleteNotebook('n1');
    expect(s().notebooks.map((nb) => nb.id)).toEqual(['n4']);
    expect([await notebookOps(), s().hasPending]).toEqual([[], false]);
  });

  it.each(TRANSIENT.map((r) => [label(r), r]))('answered %s: stays deleted locally with the delete queued', async (_l, reply) => {
    server.fail('DELETE /notebooks/n1', reply);
    await s().deleteNotebook('n1');
    expect(s().notebooks.map((nb) => nb.id)).toEqual(['n4']);
    expect(await notebookOps()).toEqual([{ notebookId: 'n1', op: 'delete', data: {} }]);
    expect(s().hasPending).toBe(true);
  });

  it.each([...DEFINITIVE, { status: 403 } as Reply].map((r) => [label(r), r]))('answered %s: notebooks and notes come back and the caller hears of it', async (_l, reply) => {
    server.fail('DELETE /notebooks/n1', reply);
    await expect(s().deleteNotebook('n1')).rejects.toMatchObject({ response: { status: (reply as { status: number }).status } });
    expect(s().notebooks.map((nb) => nb.id).sort()).toEqual(['n1', 'n2', 'n3', 'n4']);
    expect((await db.listCachedNotebooks()).map((nb) => nb.id).sort()).toEqual(['n1', 'n2', 'n3', 'n4']);
    expect(await cachedNotebookOf('s1')).toEqual(['n2', 0]);
    expect(s().currentView).toEqual({ kind: 'notebook', notebook_id: 'n2' });
    expect([await notebookOps(), s().hasPending]).toEqual([[], false]);
  });
});

describe('shelves, tags and lists', () => {
  it('fetchNotebooks offline with an empty cache shows no notebooks', async () => {
    store.setState({ notebooks: [{ id: 'stale', shelf_id: 'sh1', parent_id: null, name: 'x' }] });
    online = false;
    await s().fetchNotebooks();
    expect(s().notebooks).toEqual([]);
    expect(seen).toEqual([]);
  });

  it('an all-shelves fetch drops synced cached notebooks the server no longer has, keeps local ones', async () => {
    server.addNotebook({ id: 'n1' });
    server.addNotebook({ id: 'n2' });
    await s().fetchNotebooks();
    server.notebooks.delete('n2');
    online = false;
    const local = await s().createNotebook({ shelf_id: 'sh1', name: 'offline' });
    online = true;
    await s().fetchNotebooks();
    expect(s().notebooks.map((nb) => nb.id).sort()).toEqual([local.id, 'n1'].sort());
  });

  it('creating a tag whose name is taken lists the existing tag once', async () => {
    store.setState({ tags: [{ id: 't1', name: 'Urgent', count: 3 }] });
    server.fail('POST /tags', { status: 200, body: { id: 't1', name: 'Urgent', count: 3 } }, 1);
    const tag = await s().createTag({ name: 'urgent' });
    expect(tag.id).toBe('t1');
    expect(s().tags.map((t) => t.id)).toEqual(['t1']);
    server.fail('POST /tags', { status: 201, body: { id: 9, name: 'new' } });
    await s().createTag({ name: 'new' });
    expect(s().tags.map((t) => t.id)).toEqual(['t1', '9']);
  });

  it.each([
    ['adding a tag the note has', 'addNoteTag', 't1', 0, ['t1']],
    ['adding a new tag', 'addNoteTag', 't2', 1, ['t1', 't2']],
    ['removing a tag', 'removeNoteTag', 't1', 1, []],
  ] as const)('%s', async (_l, action, tag, requests, tags) => {
    server.add({ id: 's1', tags: ['t1'] });
    store.setState({ notes: [{ id: 's1', notebook_id: 'b1', title: 'T', content: '', created_at: 1, updated_at: 1, tags: ['t1'] }] });
    await s()[action]('s1', tag);
    expect(sent('PATCH /notes/s1')).toHaveLength(requests);
    expect(s().notes[0]?.tags).toEqual(tags);
  });
});

describe('tagging a note without the server', () => {
  it.each([
    ['adding', 'addNoteTag', ['t1', 't2']],
    ['removing', 'removeNoteTag', []],
  ] as const)('%s a tag offline queues it; the replay sends it', async (_l, action, tags) => {
    server.add({ id: 's1', tags: ['t1'] });
    await s().fetchNotes();
    online = false;
    await s()[action]('s1', action === 'addNoteTag' ? 't2' : 't1');
    expect(s().notes[0]?.tags).toEqual(tags);
    expect(sent('PATCH')).toEqual([]);
    expect((await db.listNoteOps()).map((o) => [o.noteId, o.op, o.data.tags])).toEqual([['s1', 'update', tags]]);
    online = true;
    await s().syncPendingOps();
    expect(server.notes.get('s1')?.tags).toEqual(tags);
  });

  it('a tag on a note made offline goes with its creation, to the server id', async () => {
    online = false;
    const note = await s().createNote('b1', { title: 'Local' });
    await s().addNoteTag(note.id, 't2');
    expect(sent('PATCH')).toEqual([]);
    expect((await db.listNoteOps()).map((o) => [o.op, o.data.tags])).toEqual([['create', ['t2']]]);
    online = true;
    await s().syncPendingOps();
    const created = [...server.notes.values()].find((n) => n.title === 'Local');
    // The creation does not carry tags: they follow as a change of the created note.
    expect((await db.listNoteOps()).map((o) => [o.noteId, o.data.tags])).toEqual([[created?.id, ['t2']]]);
    await s().syncPendingOps();
    expect(created?.tags).toEqual(['t2']);
    expect(await db.listNoteOps()).toEqual([]);
  });

  it('a tag refused for good is taken off the note again and the refusal reaches the caller', async () => {
    server.add({ id: 's1', tags: ['t1'] });
    await s().fetchNotes();
    server.fail('PATCH /notes/s1', { status: 403 });
    await expect(s().addNoteTag('s1', 't2')).rejects.toMatchObject({ response: { status: 403 } });
    expect(s().notes[0]?.tags).toEqual(['t1']);
  });
});

describe('batchAddTag', () => {
  const tagsShown = () => Object.fromEntries(s().notes.map((n) => [n.id, n.tags]));
  const tagsOnServer = () => Object.fromEntries([...server.notes.values()].map((n) => [n.id, n.tags]));
  const queuedTags = async () => (await db.listNoteOps()).map((o) => [o.noteId, o.op, o.data.tags]);

  beforeEach(async () => {
    server.add({ id: 's1', tags: [] });
    server.add({ id: 's2', tags: ['t0'] });
    server.add({ id: 's3', tags: ['t1'] });
    await s().fetchNotes();
    await s().selectNote('s2');
    s().enterSelectMode();
    s().selectAll();
    seen.length = 0;
  });

  it('online: the notes without the tag get it on the server and here; the selection ends', async () => {
    await s().batchAddTag('t1');
    expect(sent('PATCH /notes/').map((r) => [r.url, (r.body as { tags: string[] }).tags])).toEqual([['/notes/s1', ['t1']], ['/notes/s2', ['t0', 't1']]]);
    expect(tagsShown()).toEqual({ s1: ['t1'], s2: ['t0', 't1'], s3: ['t1'] });
    expect(s().currentNote?.tags).toEqual(['t0', 't1']);
    expect([s().isSelectMode, s().selectedNoteIds.size, s().hasPending]).toEqual([false, 0, false]);
    expect(await queuedTags()).toEqual([]);
  });

  it.each([['offline', null] as const, ...TRANSIENT.map((r) => [`answered ${label(r)}`, r] as const)])('%s: shown at once, queued, and sent by the replay', async (_l, reply) => {
    if (reply === null) online = false;
    else server.fail('PATCH /notes/', reply);
    await s().batchAddTag('t1');
    expect(tagsShown()).toEqual({ s1: ['t1'], s2: ['t0', 't1'], s3: ['t1'] });
    expect(s().hasPending).toBe(true);
    expect((await queuedTags()).sort()).toEqual([['s1', 'update', ['t1']], ['s2', 'update', ['t0', 't1']]]);
    expect(tagsOnServer()).toEqual({ s1: [], s2: ['t0'], s3: ['t1'] });

    online = true;
    server.overrides = [];
    await s().syncPendingOps();
    expect(tagsOnServer()).toEqual({ s1: ['t1'], s2: ['t0', 't1'], s3: ['t1'] });
    expect([await queuedTags(), s().hasPending]).toEqual([[], false]);
  });

  it.each(DEFINITIVE.map((r) => [label(r), r]))('refused for one note (%s): that note loses the tag again and the refusal reaches the caller', async (_l, reply) => {
    server.fail('PATCH /notes/s2', typeof reply === 'string' ? reply : { ...reply, body: { error: 'INVALID_BODY', message: 'Unknown tag ids: t1' } });
    const error: unknown = await s().batchAddTag('t1').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(BatchTagRefusedError);
    expect(error).toMatchObject({ code: 'TAG_REFUSED', refused: ['s2'], message: 'Unknown tag ids: t1' });
    expect(tagsShown()).toEqual({ s1: ['t1'], s2: ['t0'], s3: ['t1'] });
    expect(s().currentNote?.tags).toEqual(['t0']);
    expect(tagsOnServer()).toEqual({ s1: ['t1'], s2: ['t0'], s3: ['t1'] });
    expect([await queuedTags(), s().hasPending, s().isSelectMode]).toEqual([[], false, false]);
  });
});

describe('names and the nesting limit are checked before anything changes', () => {
  const tree = [
    { id: 'a', shelf_id: 'sh1', parent_id: null, name: 'a' },
    { id: 'b', shelf_id: 'sh1', parent_id: 'a', name: 'b' },
    { id: 'c', shelf_id: 'sh1', parent_id: 'b', name: 'c' },
    { id: 'd', shelf_id: 'sh1', parent_id: null, name: 'd' },
  ];

  it.each([
    ['a', 1, 3],
    ['b', 2, 2],
    ['c', 3, 1],
    ['d', 1, 1],
  ])('notebook %s sits at level %i and spans %i levels', (id, level, height) => {
    expect([notebookLevel(tree, id), subtreeHeight(tree, id)]).toEqual([level, height]);
  });

  it('a level is counted as far as ancestors are known, and unknown notebooks have none', () => {
    expect(notebookLevel(tree.filter((nb) => nb.id !== 'a'), 'c')).toBe(2);
    expect(notebookLevel(tree, 'nope')).toBeNull();
    // A broken tree (parent loop) ends instead of spinning.
    expect(notebookLevel([{ id: 'x', shelf_id: 's', parent_id: 'y', name: '' }, { id: 'y', shelf_id: 's', parent_id: 'x', name: '' }], 'x')).toBe(2);
  });

  it.each([
    ['empty', '   ', 'NAME_EMPTY'],
    ['too long', 'x'.repeat(5000), 'NAME_TOO_LONG'],
  ])('a notebook name that is %s is refused with its code; nothing is cached, queued or sent', async (_l, name, code) => {
    await expect(s().createNotebook({ shelf_id: 'sh1', name })).rejects.toMatchObject({ code });
    await expect(s().createNotebook({ shelf_id: 'sh1', name })).rejects.toBeInstanceOf(LibraryNameError);
    expect([s().notebooks, await db.listCachedNotebooks(), await notebookOps(), seen]).toEqual([[], [], [], []]);
  });

  it('a name of exactly the limit, or with markup and slashes, is kept as plain text', async () => {
    for (const name of ['y'.repeat(LIBRARY_NAME_MAX), '<b>x</b>', '../x', '  a/b  ']) {
      const local = await s().createNotebook({ shelf_id: 'sh1', name });
      expect(server.notebooks.get(await s().resolveNotebookId(local.id))?.name).toBe(name.trim());
    }
  });

  it('renames, shelves and tags with a bad name are refused before the request', async () => {
    server.addNotebook({ id: 'n1', name: 'keep' });
    await loadNotebooks();
    await expect(s().updateNotebook('n1', 'z'.repeat(LIBRARY_NAME_MAX + 1))).rejects.toMatchObject({ code: 'NAME_TOO_LONG' });
    await expect(s().updateNotebook('n1', '')).rejects.toMatchObject({ code: 'NAME_EMPTY' });
    await expect(s().createShelf(' ')).rejects.toMatchObject({ code: 'NAME_EMPTY' });
    await expect(s().updateShelf('sh1', 'z'.repeat(5000))).rejects.toMatchObject({ code: 'NAME_TOO_LONG' });
    await expect(s().createTag({ name: '\t' })).rejects.toMatchObject({ code: 'NAME_EMPTY' });
    expect(seen.filter((r) => r.method !== 'GET')).toEqual([]);
    expect(s().notebooks.find((nb) => nb.id === 'n1')?.name).toBe('keep');
    expect(await notebookOps()).toEqual([]);
  });

  it('with a limit of 3, a child of a level-2 notebook is allowed and one of level 3 is refused locally', async () => {
    server.addNotebook({ id: 'n1' });
    server.addNotebook({ id: 'n2', parent_id: 'n1' });
    await loadNotebooks();
    s().setNotebookMaxDepth(3);
    const third = await s().createNotebook({ shelf_id: 'sh1', parent_id: 'n2', name: 'L3' });
    const thirdId = await s().resolveNotebookId(third.id);
    seen.length = 0;
    await expect(s().createNotebook({ shelf_id: 'sh1', parent_id: thirdId, name: 'L4' })).rejects.toBeInstanceOf(NotebookTooDeepError);
    await expect(s().createNotebook({ shelf_id: 'sh1', parent_id: thirdId, name: 'L4' })).rejects.toMatchObject({ code: 'NOTEBOOK_TOO_DEEP', maxDepth: 3 });
    expect(seen).toEqual([]);
    expect(s().notebooks.map((nb) => nb.id).sort()).toEqual(['n1', 'n2', thirdId].sort());
    expect(await notebookOps()).toEqual([]);
  });

  it('offline, a temporary parent counts too', async () => {
    online = false;
    s().setNotebookMaxDepth(2);
    const top = await s().createNotebook({ shelf_id: 'sh1', name: 'top' });
    const child = await s().createNotebook({ shelf_id: 'sh1', parent_id: top.id, name: 'child' });
    await expect(s().createNotebook({ shelf_id: 'sh1', parent_id: child.id, name: 'grandchild' })).rejects.toMatchObject({ code: 'NOTEBOOK_TOO_DEEP' });
    expect((await notebookOps()).map((op) => op.data.name)).toEqual(['top', 'child']);
  });

  it('a move that would take a subtree past the limit is refused locally; within it, it goes through', async () => {
    server.addNotebook({ id: 'n1', name: 'top' });
    server.addNotebook({ id: 'n2', name: 'mid', parent_id: 'n1' });
    server.addNotebook({ id: 'n3', name: 'other' });
    await loadNotebooks();
    s().setNotebookMaxDepth(2);
    // n1 spans two levels: under n3 it would reach level 3.
    await expect(s().moveNotebook('n1', { parent_id: 'n3' })).rejects.toMatchObject({ code: 'NOTEBOOK_TOO_DEEP' });
    expect(sent('POST /notebooks/')).toEqual([]);
    expect(s().notebooks.find((nb) => nb.id === 'n1')?.parent_id).toBeNull();
    await s().moveNotebook('n2', { parent_id: 'n3' });
    expect(server.notebooks.get('n2')?.parent_id).toBe('n3');
  });
});
