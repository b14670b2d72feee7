// Shelves, notebooks and tags through the notes store against the real stand-in server: what
// the store shows and queues must match what the server holds.
import { IDBFactory } from 'fake-indexeddb';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { authApi } from '../core/api/clients/auth';
import { notebookApi, shelfApi, tagApi } from '../core/api/clients/library';
import { noteApi } from '../core/api/clients/notes';
import { setTokens } from '../core/api/tokens';
import { createOfflineDb, type OfflineDb } from '../core/offline/db';
import { getErrorMessage, getErrorStatus } from '../core/api/errors';
import { BatchTagRefusedError, NotebookCycleError } from '../core/stores/notes/library-actions';
import { createNotesStore, type NotesStore } from '../core/stores/notes/store';
import { RestartableServer } from './restartable-server';
import { uniqueName } from './session';

const server = new RestartableServer();

beforeAll(async () => {
  await server.start();
});

afterAll(async () => {
  await server.dispose();
});

interface ServerNotebook {
  id: string;
  name: string;
  shelf_id: string;
  parent_id: string | null;
}

let factory: IDBFactory;
let db: OfflineDb;
let store: NotesStore;
let online: boolean;
let shelf: string;
/** What a new account starts with (a default shelf and notebook). */
let startShelves: string[];
let startNotebooks: Set<string>;

const s = () => store.getState();
const openPage = (): NotesStore => createNotesStore({ db, isOnline: () => online, clientId: () => 'c-library', deviceId: () => 'd-library' });
const onServer = async (): Promise<ServerNotebook[]> => (await notebookApi.list<ServerNotebook>()).filter((nb) => !startNotebooks.has(String(nb.id))).map((nb) => ({ ...nb, id: String(nb.id), shelf_id: String(nb.shelf_id), parent_id: nb.parent_id === null ? null : String(nb.parent_id) }));
const ours = (notebooks: readonly { id: string }[]): string[] => notebooks.map((nb) => nb.id).filter((id) => !startNotebooks.has(id));
const serverNotebook = async (id: string): Promise<ServerNotebook | undefined> => (await onServer()).find((nb) => nb.id === id);

beforeEach(async () => {
  if (!server.running) await server.start();
  window.__TAVRIN_API_BASE__ = server.origin;
  localStorage.clear();
  const account = await authApi.register({ username: uniqueName('library'), password: 'library-pass-1', language: 'en-US' });
  setTokens(account.access_token, account.refresh_token);
  factory = new IDBFactory();
  db = createOfflineDb({ factory: () => factory });
  online = true;
  store = openPage();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  startNotebooks = new Set();
  startNotebooks = new Set((await notebookApi.list<{ id: string }>()).map((nb) => String(nb.id)));
  startShelves = (await shelfApi.list<{ name: string }>()).map((sh) => sh.name);
  shelf = (await s().createShelf('Main')).id;
});

afterEach(() => {
  vi.restoreAllMocks();
});

/** Creates a notebook through the store and waits for its server id. */
async function notebook(name: string, parent: string | null = null): Promise<string> {
  const local = await s().createNotebook({ shelf_id: shelf, parent_id: parent, name });
  const id = await s().resolveNotebookId(local.id);
  expect(id).not.toMatch(/^__opt_/);
  return id;
}

describe('shelves', () => {
  it('create, rename and delete reach the server and the store', async () => {
    const other = await s().createShelf('Side');
    await s().updateShelf(other.id, 'Side renamed');
    expect((await shelfApi.list<{ id: string; name: string }>()).map((sh) => sh.name).sort()).toEqual([...startShelves, 'Main', 'Side renamed'].sort());
    expect(s().shelves.map((sh) => sh.name)).toEqual(['Main', 'Side renamed']);

    await s().selectShelf(other.id);
    await s().selectView({ kind: 'shelf', shelf_id: other.id });
    await s().deleteShelf(other.id);
    expect((await shelfApi.list<{ name: string }>()).map((sh) => sh.name).sort()).toEqual([...startShelves, 'Main'].sort());
    expect([s().shelves.map((sh) => sh.id), s().currentShelfId, s().currentView]).toEqual([[shelf], shelf, { kind: 'recent' }]);
  });
});

describe('notebooks', () => {
  it('create, rename, nest, move and delete: the server holds what the store shows', async () => {
    const top = await notebook('top');
    const child = await notebook('child', top);
    const other = await notebook('other');
    expect(await serverNotebook(child)).toMatchObject({ name: 'child', parent_id: top });

    await s().updateNotebook(child, 'renamed');
    expect(await serverNotebook(child)).toMatchObject({ name: 'renamed' });
    await s().moveNotebook(child, { parent_id: other });
    expect(await serverNotebook(child)).toMatchObject({ parent_id: other });
    expect(s().notebooks.find((nb) => nb.id === child)).toMatchObject({ name: 'renamed', parent_id: other, syncStatus: 'synced' });

    await s().deleteNotebook(other);
    expect((await onServer()).map((nb) => nb.id)).toEqual([top]);
    // The child had moved into the deleted notebook, so it went along.
    expect(ours(s().notebooks)).toEqual([top]);
    expect([await db.listNotebookOps(), s().hasPending]).toEqual([[], false]);
  });

  it('moving a notebook into its own child is refused here, and by the server when the store cannot see it', async () => {
    const top = await notebook('top');
    const child = await notebook('child', top);
    await expect(s().moveNotebook(top, { parent_id: child })).rejects.toBeInstanceOf(NotebookCycleError);

    store.setState({ notebooks: s().notebooks.filter((nb) => nb.id === top) });
    await expect(s().moveNotebook(top, { parent_id: child })).rejects.toMatchObject({ response: { status: 400, data: { error: 'NOTEBOOK_CYCLE' } } });
    expect(await serverNotebook(top)).toMatchObject({ parent_id: null });
    expect(s().notebooks.find((nb) => nb.id === top)?.parent_id).toBeNull();
    expect(await db.listNotebookOps()).toEqual([]);
  });

  it('a delete the server refuses (notes inside) brings the notebooks and their notes back', async () => {
    const top = await notebook('top');
    const child = await notebook('child', top);
    const note = await s().createNote(child, { title: 'keep me' });
    await s().selectView({ kind: 'notebook', notebook_id: child });
    await expect(s().deleteNotebook(top)).rejects.toMatchObject({ response: { status: 409 } });
    expect(ours(s().notebooks).sort()).toEqual([child, top].sort());
    expect(await db.getCachedNote(note.id)).toMatchObject({ notebook_id: child, is_orphaned: 0 });
    expect(s().currentView).toEqual({ kind: 'notebook', notebook_id: child });
    expect((await onServer()).length).toBe(2);
    expect(s().hasPending).toBe(false);
  });
});

describe('tags', () => {
  it('create a tag, add it to a note and take it off again', async () => {
    const nb = await notebook('tagged');
    const note = await s().createNote(nb, { title: 'tag me' });
    const tag = await s().createTag({ name: 'urgent' });
    expect((await tagApi.list<{ name: string }>()).map((t) => t.name)).toEqual(['urgent']);
    await s().addNoteTag(note.id, tag.id);
    expect((await noteApi.get<{ tags: string[] }>(note.id)).tags.map(String)).toEqual([tag.id]);
    expect(s().currentNote?.tags).toEqual([tag.id]);
    await s().removeNoteTag(note.id, tag.id);
    expect((await noteApi.get<{ tags: string[] }>(note.id)).tags ?? []).toEqual([]);
  });

  /** The note's tags on the server (which keeps them in its own order). */
  const tagsOnServer = async (id: string): Promise<string[]> => ((await noteApi.get<{ tags?: unknown[] }>(id)).tags ?? []).map(String).sort();
  const tagsShown = (id: string): string[] => (s().notes.find((n) => n.id === id)?.tags ?? []).map(String);
  const selectOnly = (...ids: string[]): void => {
    s().enterSelectMode();
    for (const id of ids) s().toggleSelectNote(id);
  };

  it('tagging selected notes at once reaches the server; with the server stopped it waits in the queue until restart', async () => {
    const nb = await notebook('batch');
    const a = await s().createNote(nb, { title: 'a' });
    const b = await s().createNote(nb, { title: 'b' });
    const urgent = await s().createTag({ name: 'urgent' });
    const later = await s().createTag({ name: 'later' });
    selectOnly(a.id, b.id);
    await s().batchAddTag(urgent.id);
    expect([await tagsOnServer(a.id), await tagsOnServer(b.id)]).toEqual([[urgent.id], [urgent.id]]);
    expect([s().isSelectMode, s().hasPending]).toEqual([false, false]);

    await server.stop();
    selectOnly(a.id, b.id);
    await s().batchAddTag(later.id);
    expect([tagsShown(a.id), tagsShown(b.id)]).toEqual([[urgent.id, later.id], [urgent.id, later.id]]);
    expect(s().hasPending).toBe(true);
    expect((await db.listNoteOps()).map((op) => [op.noteId, op.data.tags]).sort()).toEqual([[a.id, [urgent.id, later.id]], [b.id, [urgent.id, later.id]]].sort());

    await server.start();
    await s().syncPendingOps();
    const both = [urgent.id, later.id].sort();
    expect([await tagsOnServer(a.id), await tagsOnServer(b.id)]).toEqual([both, both]);
    expect([await db.listNoteOps(), s().hasPending]).toEqual([[], false]);
  });

  it('a tag the server refuses for some notes is taken off them again and the refusal reaches the caller', async () => {
    const nb = await notebook('refused');
    const kept = await s().createNote(nb, { title: 'kept' });
    const gone = await s().createNote(nb, { title: 'gone' });
    const tag = await s().createTag({ name: 'x' });
    await noteApi.softDelete(gone.id);
    await noteApi.permanentDelete(gone.id);
    selectOnly(kept.id, gone.id);
    const error: unknown = await s().batchAddTag(tag.id).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(BatchTagRefusedError);
    const refusal = error as BatchTagRefusedError;
    expect([refusal.refused, getErrorStatus(refusal.reason)]).toEqual([[gone.id], 404]);
    expect(refusal.message).toBe(getErrorMessage(refusal.reason));
    expect([tagsShown(kept.id), tagsShown(gone.id)]).toEqual([[tag.id], []]);
    expect(await tagsOnServer(kept.id)).toEqual([tag.id]);

    // A tag the server does not know: refused for every note, with the server's words.
    selectOnly(kept.id);
    const unknown = (await s().batchAddTag('ffffffffffffffffffffffff').catch((e: unknown) => e)) as BatchTagRefusedError;
    expect([unknown.refused, getErrorStatus(unknown.reason)]).toEqual([[kept.id], 400]);
    expect(unknown.message).toMatch(/Unknown tag ids/);
    expect(tagsShown(kept.id)).toEqual([tag.id]);
    expect([await db.listNoteOps(), s().hasPending]).toEqual([[], false]);
  });
});

describe('offline', () => {
  it('a notebook and a note in it made while the server is down reach it with real ids after restart and reload', async () => {
    await server.stop();
    const local = await s().createNotebook({ shelf_id: shelf, parent_id: null, name: 'made offline' });
    expect(await s().resolveNotebookId(local.id)).toBe(local.id);
    const note = await s().createNote(local.id, { title: 'inside', content: '<p>kept</p>' });
    expect(note.id).toMatch(/^local_/);
    expect(s().hasPending).toBe(true);

    await server.start();
    // A reload: a fresh store over the same cache and queue.
    store = openPage();
    await s().syncPendingOps();
    const [created] = await onServer();
    expect(created).toMatchObject({ name: 'made offline', shelf_id: shelf });
    const listed = await noteApi.list<{ id: string; title: string; notebook_id: string }>({ notebook_id: created?.id });
    expect(listed.items.map((n) => [n.title, String(n.notebook_id)])).toEqual([['inside', created?.id]]);
    await s().fetchNotebooks();
    expect(ours(s().notebooks)).toEqual([created?.id]);
    expect((await db.listCachedNotes()).map((n) => n.notebook_id)).toEqual([created?.id]);
    expect([await db.listNotebookOps(), await db.listNoteOps(), s().hasPending]).toEqual([[], [], false]);
  });
});
