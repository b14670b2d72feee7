// The notes store's actions against the real stand-in server: what the store shows, caches and
// queues must match what the server did. Each test signs up its own account and uses its own
// store over a fresh IndexedDB, as one page would.
import { IDBFactory } from 'fake-indexeddb';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { authApi } from '../core/api/clients/auth';
import { notebookApi, shelfApi } from '../core/api/clients/library';
import { noteApi, type NoteMeta } from '../core/api/clients/notes';
import { getErrorCode, getErrorMessage, getErrorStatus } from '../core/api/errors';
import { setTokens } from '../core/api/tokens';
import { createOfflineDb, type OfflineDb } from '../core/offline/db';
import { createNotesStore, settleCacheWrites, type NotesStore } from '../core/stores/notes/store';
import type { NoteRecord } from '../core/stores/notes/types';
import { RestartableServer } from './restartable-server';
import { recordRequests, uniqueName } from './session';

const server = new RestartableServer();

beforeAll(async () => {
  await server.start();
});

afterAll(async () => {
  await server.dispose();
});

interface Library {
  /** Two notebooks on one shelf and a third on another shelf. */
  shelfA: string;
  shelfB: string;
  nbA: string;
  nbB: string;
  nbC: string;
}

let db: OfflineDb;
let store: NotesStore;
let online: boolean;
let lib: Library;
let warnings: unknown[][];

const s = () => store.getState();
const meta = (id: string): Promise<NoteMeta> => noteApi.getMeta(id);
const statusOf = async (request: Promise<unknown>): Promise<number | undefined> => request.then(() => 200, (error: unknown) => getErrorStatus(error));
const listIds = (notes: readonly NoteRecord[]): string[] => notes.map((n) => n.id).sort();

beforeEach(async () => {
  if (!server.running) await server.start();
  window.__TAVRIN_API_BASE__ = server.origin;
  localStorage.clear();
  const account = await authApi.register({ username: uniqueName('actions'), password: 'actions-pass-1', language: 'en-US' });
  setTokens(account.access_token, account.refresh_token);
  const shelfA = String((await shelfApi.create<{ id: string }>({ name: 'A' })).id);
  const shelfB = String((await shelfApi.create<{ id: string }>({ name: 'B' })).id);
  const notebook = async (shelf: string, name: string) => String((await notebookApi.create<{ id: string }>({ shelf_id: shelf, name, parent_id: null })).id);
  lib = { shelfA, shelfB, nbA: await notebook(shelfA, 'a'), nbB: await notebook(shelfA, 'b'), nbC: await notebook(shelfB, 'c') };
  const factory = new IDBFactory();
  db = createOfflineDb({ factory: () => factory });
  online = true;
  store = createNotesStore({ db, isOnline: () => online, clientId: () => 'c-actions', deviceId: () => 'd-actions' });
  warnings = [];
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void warnings.push(args));
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

/** Notes made on the server directly, then listed by the store in notebook A. */
async function seedNotes(count: number, notebookId = lib.nbA): Promise<string[]> {
  const ids: string[] = [];
  for (let i = 0; i < count; i += 1) ids.push(String((await noteApi.create<{ id: string }>({ notebook_id: notebookId, title: `n${i}`, content: `<p>body ${i}</p>` })).id));
  await s().selectView({ kind: 'notebook', notebook_id: notebookId });
  return ids;
}

async function goneForGood(id: string): Promise<void> {
  await noteApi.softDelete(id);
  await noteApi.permanentDelete(id);
}

/** Replays the queue (the server must be running) until it is empty. */
async function drain(): Promise<void> {
  for (let round = 0; round < 3 && (await db.listNoteOps()).length > 0; round += 1) await s().syncPendingOps();
  expect(await db.listNoteOps()).toEqual([]);
}

describe('trash: restore and delete for good', () => {
  it('restore without a notebook puts the note back where it was and opens that notebook', async () => {
    const [id] = (await seedNotes(1, lib.nbB)) as [string];
    await s().deleteNote(id);
    await s().selectView({ kind: 'trash' });
    expect(s().notes.map((n) => [n.id, n.notebook_id])).toEqual([[id, lib.nbB]]);

    await s().restoreNote(id);
    expect(await meta(id)).toMatchObject({ is_deleted: 0, deleted_at: null, notebook_id: lib.nbB });
    expect(s().currentView).toEqual({ kind: 'notebook', notebook_id: lib.nbB });
    expect(s().notes.map((n) => n.id)).toEqual([id]);
    expect(await db.getCachedNote(id)).toMatchObject({ is_deleted: 0, notebook_id: lib.nbB, syncStatus: 'synced' });
    // The sidebar's counts follow the restore.
    await vi.waitFor(() => expect(s().notebooks.find((nb) => nb.id === lib.nbB)?.note_count).toBe(1));
  });

  it('restore after its notebook was deleted (the trash list still showing it there) opens where the server put it', async () => {
    const [id] = (await seedNotes(1, lib.nbB)) as [string];
    await s().deleteNote(id);
    await s().selectView({ kind: 'trash' });
    expect(s().notes.map((n) => [n.id, n.notebook_id, n.is_orphaned])).toEqual([[id, lib.nbB, 0]]);
    await notebookApi.delete(lib.nbB);

    await s().restoreNote(id);
    // The server's rule for a note whose notebook is gone: the first notebook of its former shelf.
    expect(await meta(id)).toMatchObject({ is_deleted: 0, notebook_id: lib.nbA });
    expect(s().currentView).toEqual({ kind: 'notebook', notebook_id: lib.nbA });
    expect(s().notes.map((n) => [n.id, n.notebook_id])).toEqual([[id, lib.nbA]]);
    await settleCacheWrites(store);
    expect(await db.getCachedNote(id)).toMatchObject({ is_deleted: 0, notebook_id: lib.nbA, syncStatus: 'synced' });
  });

  it('restore into another notebook moves it there', async () => {
    const [id] = (await seedNotes(1)) as [string];
    await s().deleteNote(id);
    await s().selectView({ kind: 'trash' });
    await s().restoreNote(id, lib.nbC);
    expect(await meta(id)).toMatchObject({ is_deleted: 0, notebook_id: lib.nbC });
    expect(s().currentView).toEqual({ kind: 'notebook', notebook_id: lib.nbC });
    expect(s().notes.map((n) => [n.id, n.notebook_id])).toEqual([[id, lib.nbC]]);
    await s().selectView({ kind: 'trash' });
    expect(s().notes).toEqual([]);
  });

  it('delete for good removes the note from server, list and cache', async () => {
    const [id] = (await seedNotes(1)) as [string];
    await s().deleteNote(id);
    await s().selectView({ kind: 'trash' });
    await s().selectNote(id);
    expect(s().currentNote?.content).toBe('<p>body 0</p>');

    await s().permanentDeleteNote(id);
    expect(await statusOf(meta(id))).toBe(404);
    expect([s().notes, s().currentNoteId, s().currentNote]).toEqual([[], null, null]);
    expect(await db.getCachedNote(id)).toBeFalsy();
    await s().fetchNotes({}, { force: true });
    expect(s().notes).toEqual([]);
  });

  it('delete for good of a live note is refused by the server and changes nothing', async () => {
    const [id] = (await seedNotes(1)) as [string];
    const error: unknown = await s().permanentDeleteNote(id).catch((e: unknown) => e);
    expect([getErrorStatus(error), getErrorCode(error)]).toEqual([409, 'NOTE_NOT_IN_TRASH']);
    expect(s().notes.map((n) => n.id)).toEqual([id]);
    expect(await meta(id)).toMatchObject({ is_deleted: 0 });
  });
});

describe('a long list', () => {
  it('is shown before the cache has it; a rename made meanwhile survives the late cache write, and a reload offline shows all of it', async () => {
    const count = 1_100;
    await noteApi.bulkCreate(lib.nbA, Array.from({ length: count }, (_, i) => ({ title: `bulk ${i}`, content: `<p>${i}</p>`, type: 'note' })));
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    store = createNotesStore({ db: { ...db, mergeServerNotesIntoCache: (list, at) => gate.then(() => db.mergeServerNotesIntoCache(list, at)) }, isOnline: () => online });

    await s().selectView({ kind: 'notebook', notebook_id: lib.nbA });
    expect(s().notes).toHaveLength(count);
    expect(await db.listCachedNotes()).toEqual([]);
    const renamed = s().notes[7]?.id as string;
    await s().updateNote(renamed, { title: 'renamed meanwhile' });

    release();
    await settleCacheWrites(store);
    const cached = await db.listCachedNotes();
    expect(cached).toHaveLength(count);
    expect(cached.filter((n) => n.syncStatus !== 'synced')).toEqual([]);
    expect(cached.find((n) => n.id === renamed)?.title).toBe('renamed meanwhile');
    expect((await noteApi.get<{ title: string }>(renamed)).title).toBe('renamed meanwhile');

    online = false;
    store = createNotesStore({ db, isOnline: () => online });
    await s().selectView({ kind: 'notebook', notebook_id: lib.nbA });
    expect(s().notes).toHaveLength(count);
    expect(s().notes.find((n) => n.id === renamed)?.title).toBe('renamed meanwhile');
  });
});

describe('duplicate', () => {
  it('the copy carries the content, opens, is cached as synced and is on the server', async () => {
    const [id] = (await seedNotes(1)) as [string];
    const copy = await s().duplicateNote(id);
    expect(copy.id).not.toBe(id);
    expect(copy).toMatchObject({ title: 'n0 (copy)', content: '<p>body 0</p>', notebook_id: lib.nbA, baseRev: 1 });
    expect([s().currentNoteId, s().contentLoading, s().notes[0]?.id]).toEqual([copy.id, false, copy.id]);
    expect(await db.getCachedNote(copy.id)).toMatchObject({ syncStatus: 'synced', content: '<p>body 0</p>' });
    expect((await noteApi.get<{ content: string }>(copy.id)).content).toBe('<p>body 0</p>');

    // The copy is an ordinary note: its first save on its own base revision is accepted.
    const saved = await s().updateNote(copy.id, { content: '<p>copy edited</p>', base_rev: copy.baseRev });
    expect(saved.rev).toBe(2);
    expect((await noteApi.get<{ content: string }>(id)).content).toBe('<p>body 0</p>');
  });

  it('offline it fails with OFFLINE and sends nothing', async () => {
    const [id] = (await seedNotes(1)) as [string];
    online = false;
    const sent = recordRequests();
    try {
      await expect(s().duplicateNote(id)).rejects.toMatchObject({ message: 'OFFLINE', code: 'OFFLINE' });
      expect(sent.sent).toEqual([]);
    } finally {
      sent.stop();
    }
    expect(s().notes.map((n) => n.id)).toEqual([id]);
  });

  it('a note gone from the server is refused and nothing is added', async () => {
    const [id] = (await seedNotes(1)) as [string];
    await goneForGood(id);
    expect(await statusOf(s().duplicateNote(id))).toBe(404);
    expect(s().notes.map((n) => n.id)).toEqual([id]);
    expect(await db.listCachedNotes()).toHaveLength(1);
  });
});

describe('import (Markdown files into a notebook)', () => {
  it('creates the valid entries, counts the rest as skipped and updates the notebook count', async () => {
    await s().fetchNotebooks(null);
    const items = [
      { title: 'Shopping', content: '# Groceries\n\n- milk\n- bread' },
      { title: '中文笔记', content: '第一行\n\n**粗体**' },
      { title: 'x'.repeat(1001), content: 'a title the server does not take' },
    ];
    expect(await s().importNotes(lib.nbA, items)).toEqual({ ok: 2, skip: 1 });

    const stored = (await noteApi.list<{ id: string; title: string; preview: string | null; word_count: number }>({ notebook_id: lib.nbA })).items;
    expect(stored.map((n) => [n.title, n.preview]).sort()).toEqual([
      ['Shopping', 'Groceries'],
      ['中文笔记', '第一行'],
    ]);
    const shopping = stored.find((n) => n.title === 'Shopping') as { id: string };
    expect((await noteApi.get<{ content: string; type: string }>(shopping.id)).type).toBe('note');

    const count = (id: string) => store.getState().notebooks.find((nb) => nb.id === id)?.note_count;
    expect(count(lib.nbA)).toBe(2);
    await s().fetchNotebooks(null);
    expect(count(lib.nbA)).toBe(2);
  });

  it('nothing to import sends nothing', async () => {
    const sent = recordRequests();
    try {
      expect(await s().importNotes(lib.nbA, [])).toEqual({ ok: 0, skip: 0 });
      expect(sent.sent).toEqual([]);
    } finally {
      sent.stop();
    }
  });

  it('into a notebook that is gone: the refusal reaches the caller and no count changes', async () => {
    await s().fetchNotebooks(null);
    await expect(s().importNotes('ffffffffffffffffffffffff', [{ title: 't', content: 'c' }])).rejects.toSatisfy((e: unknown) => getErrorStatus(e) === 404);
    expect(s().notebooks.map((nb) => nb.note_count)).toEqual(s().notebooks.map(() => 0));
  });
});

describe('batch move and batch delete', () => {
  it('batch move from a notebook view: the moved notes leave the list; a note the server refuses stays', async () => {
    const [one, two, three, gone] = (await seedNotes(4)) as [string, string, string, string];
    await goneForGood(gone);
    s().enterSelectMode();
    for (const id of [one, two, gone]) s().toggleSelectNote(id);

    const error: unknown = await s().batchMove(lib.nbB).catch((e: unknown) => e);
    expect(error).toMatchObject({ code: 'MOVE_REFUSED', refused: [gone] });
    expect(listIds(s().notes)).toEqual([three, gone].sort());
    expect([s().selectedNoteIds.size, s().isSelectMode]).toEqual([0, false]);
    expect((await Promise.all([one, two, three].map(meta))).map((m) => m.notebook_id)).toEqual([lib.nbB, lib.nbB, lib.nbA]);
    expect((await db.getCachedNote(one))?.notebook_id).toBe(lib.nbB);
    expect(await db.listNoteOps()).toEqual([]);

    await s().selectView({ kind: 'notebook', notebook_id: lib.nbB });
    expect(listIds(s().notes)).toEqual([one, two].sort());
  });

  it('batch move from a view that still shows them changes their notebook in place', async () => {
    const [one, two] = (await seedNotes(2)) as [string, string];
    await s().selectView({ kind: 'recent' });
    s().selectAll();
    await s().batchMove(lib.nbC);
    expect(s().notes.map((n) => n.notebook_id)).toEqual([lib.nbC, lib.nbC]);
    expect((await Promise.all([one, two].map(meta))).map((m) => m.notebook_id)).toEqual([lib.nbC, lib.nbC]);
  });

  it('batch delete: trashed on the server, a note already gone counts as done, the rest stays', async () => {
    const [one, two, keep, gone] = (await seedNotes(4)) as [string, string, string, string];
    await s().selectNote(one);
    await goneForGood(gone);
    for (const id of [one, two, gone]) s().toggleSelectNote(id);

    await s().batchDelete();
    expect(s().notes.map((n) => n.id)).toEqual([keep]);
    expect([s().currentNoteId, s().hasPending, s().selectedNoteIds.size]).toEqual([null, false, 0]);
    expect((await Promise.all([one, two, keep].map(meta))).map((m) => m.is_deleted)).toEqual([1, 1, 0]);
    expect((await db.listCachedNotes()).map((n) => n.id)).toEqual([keep]);
    expect(await db.listNoteOps()).toEqual([]);
    await s().selectView({ kind: 'trash' });
    expect(listIds(s().notes)).toEqual([one, two].sort());
  });

  it('batch delete with the server stopped: waits in the queue and reaches the server after restart', async () => {
    const [one, two, keep] = (await seedNotes(3)) as [string, string, string];
    s().toggleSelectNote(one);
    s().toggleSelectNote(two);
    await server.stop();
    await s().batchDelete();
    expect(s().notes.map((n) => n.id)).toEqual([keep]);
    expect(s().hasPending).toBe(true);
    expect((await db.listNoteOps()).map((op) => [op.noteId, op.op]).sort()).toEqual([[one, 'delete'], [two, 'delete']].sort());
    // A list fetch while the server is still away keeps the deletions on screen.
    await s().fetchNotes({}, { force: true });
    expect(s().notes.map((n) => n.id)).toEqual([keep]);

    await server.start();
    await drain();
    expect(s().hasPending).toBe(false);
    expect((await Promise.all([one, two, keep].map(meta))).map((m) => m.is_deleted)).toEqual([1, 1, 0]);
  });
});

describe('toggle star', () => {
  it('stars without moving the revision, so the next save on the same base is no conflict', async () => {
    const [id] = (await seedNotes(1)) as [string];
    await s().selectNote(id);
    await s().updateNote(id, { content: '<p>edited</p>', base_rev: s().currentNote?.baseRev });
    expect(s().currentNote).toMatchObject({ baseRev: 2, dirty: false });

    await s().toggleStar(id);
    expect(await meta(id)).toMatchObject({ rev: 2 });
    expect((await noteApi.get<{ starred: number }>(id)).starred).toBe(1);
    expect(s().notes[0]?.starred).toBe(1);
    expect(s().currentNote).toMatchObject({ starred: 1, baseRev: 2 });

    const saved = await s().updateNote(id, { content: '<p>edited again</p>', base_rev: s().currentNote?.baseRev });
    expect(saved).toMatchObject({ rev: 3 });
    expect(saved.conflicted).toBeFalsy();
    expect(s().currentNote).toMatchObject({ starred: 1, baseRev: 3, content: '<p>edited again</p>' });
    // The server may keep a snapshot of what another page wrote, but never a refused save.
    const kinds = (await noteApi.getVersions<{ items: { comment?: string }[] }>(id)).items.map((v) => v.comment ?? '');
    expect(kinds.filter((c) => c.startsWith('conflict-ours:'))).toEqual([]);

    await s().toggleStar(id);
    expect([(await noteApi.get<{ starred: number }>(id)).starred, s().notes[0]?.starred]).toEqual([0, 0]);
    await s().selectView({ kind: 'starred' });
    expect(s().notes).toEqual([]);
  });

  it('refused by the server: the star flips back, the refusal is logged and reaches the caller', async () => {
    const [id] = (await seedNotes(1)) as [string];
    await goneForGood(id);
    const error: unknown = await s().toggleStar(id).catch((e: unknown) => e);
    expect(getErrorStatus(error)).toBe(404);
    expect(getErrorMessage(error)).not.toBe('');
    expect(s().notes[0]?.starred).toBe(0);
    expect(warnings.some((w) => w[0] === '[toggleStar] failed, rolling back')).toBe(true);
    expect([await db.listNoteOps(), s().hasPending]).toEqual([[], false]);
  });

  it('with the server stopped: the star stays, waits in the queue and reaches the server after restart', async () => {
    const [id] = (await seedNotes(1)) as [string];
    await server.stop();
    await s().toggleStar(id);
    expect([s().notes[0]?.starred, s().hasPending]).toEqual([1, true]);
    expect((await db.listNoteOps()).map((op) => [op.noteId, op.op, op.data.starred])).toEqual([[id, 'update', true]]);
    await server.start();
    await drain();
    expect(await noteApi.get<{ starred: number; rev: number }>(id)).toMatchObject({ starred: 1, rev: 1 });
  });
});

describe('move to another notebook', () => {
  it('moves on the server and keeps notebook and shelf counts in step with it', async () => {
    const [id] = (await seedNotes(2)) as [string, string];
    await Promise.all([s().fetchNotebooks(null), s().fetchShelves()]);
    const counts = () => ({
      notebooks: Object.fromEntries(s().notebooks.filter((nb) => [lib.nbA, lib.nbB, lib.nbC].includes(nb.id)).map((nb) => [nb.id, nb.note_count])),
      shelves: Object.fromEntries(s().shelves.filter((sh) => [lib.shelfA, lib.shelfB].includes(sh.id)).map((sh) => [sh.id, sh.note_count])),
    });

    await s().moveNoteToNotebook(id, lib.nbB);
    expect((await meta(id)).notebook_id).toBe(lib.nbB);
    const sameShelf = counts();
    expect(sameShelf).toEqual({ notebooks: { [lib.nbA]: 1, [lib.nbB]: 1, [lib.nbC]: 0 }, shelves: { [lib.shelfA]: 2, [lib.shelfB]: 0 } });

    await s().moveNoteToNotebook(id, lib.nbC);
    expect((await meta(id)).notebook_id).toBe(lib.nbC);
    const otherShelf = counts();
    expect(otherShelf).toEqual({ notebooks: { [lib.nbA]: 1, [lib.nbB]: 0, [lib.nbC]: 1 }, shelves: { [lib.shelfA]: 1, [lib.shelfB]: 1 } });
    await Promise.all([s().fetchNotebooks(null), s().fetchShelves()]);
    expect(counts()).toEqual(otherShelf);
  });

  it('to the notebook it is already in: nothing is sent', async () => {
    const [id] = (await seedNotes(1)) as [string];
    const sent = recordRequests();
    try {
      await s().moveNoteToNotebook(id, lib.nbA);
      expect(sent.sent).toEqual([]);
    } finally {
      sent.stop();
    }
  });

  it('to a notebook the server does not know: refused, the note stays where it is, nothing queued', async () => {
    const [id] = (await seedNotes(1)) as [string];
    await s().fetchNotebooks(null);
    const error: unknown = await s().moveNoteToNotebook(id, 'ffffffffffffffffffffffff').catch((e: unknown) => e);
    expect([getErrorStatus(error), getErrorCode(error)]).toEqual([404, 'NOTEBOOK_NOT_FOUND']);
    expect(s().notes.map((n) => n.notebook_id)).toEqual([lib.nbA]);
    expect(s().notebooks.find((nb) => nb.id === lib.nbA)?.note_count).toBe(1);
    expect([await db.listNoteOps(), s().hasPending]).toEqual([[], false]);
    expect((await meta(id)).notebook_id).toBe(lib.nbA);
    // The next attempt to a real notebook counts from where the note really is.
    await s().moveNoteToNotebook(id, lib.nbB);
    expect(s().notebooks.filter((nb) => nb.id === lib.nbA || nb.id === lib.nbB).map((nb) => [nb.id, nb.note_count]).sort()).toEqual(
      [[lib.nbA, 0], [lib.nbB, 1]].sort(),
    );
  });

  it('with the server stopped: the move waits in the queue and reaches the server after restart', async () => {
    const [id] = (await seedNotes(1)) as [string];
    await server.stop();
    await s().moveNoteToNotebook(id, lib.nbC);
    expect(s().hasPending).toBe(true);
    expect((await db.listNoteOps()).map((op) => [op.noteId, op.op, op.data.notebook_id])).toEqual([[id, 'update', lib.nbC]]);
    expect(await db.getCachedNote(id)).toMatchObject({ notebook_id: lib.nbC, syncStatus: 'pending_update' });
    await server.start();
    await drain();
    expect((await meta(id)).notebook_id).toBe(lib.nbC);
  });
});

describe('a definitive refusal rolls back; a stopped server only delays', () => {
  it('creating in a notebook the server does not know: the entry disappears and the server message reaches the caller', async () => {
    await seedNotes(1);
    const before = s().notes.map((n) => n.id);
    const error: unknown = await s().createNote('ffffffffffffffffffffffff', { title: 'nowhere', content: '<p>x</p>' }).catch((e: unknown) => e);
    expect([getErrorStatus(error), getErrorCode(error)]).toEqual([404, 'NOTEBOOK_NOT_FOUND']);
    expect(getErrorMessage(error)).toMatch(/notebook/i);
    expect(s().notes.map((n) => n.id)).toEqual(before);
    expect([s().currentNoteId, s().noteCreating, s().hasPending]).toEqual([null, false, false]);
    expect(await db.listNoteOps()).toEqual([]);
    expect((await noteApi.list({ notebook_id: lib.nbA })).total).toBe(1);
  });

  it('an update the server refuses (unknown tag) reaches the caller and is not queued for a retry', async () => {
    const [id] = (await seedNotes(1)) as [string];
    const error: unknown = await s().updateNote(id, { tags: ['ffffffffffffffffffffffff'] }).catch((e: unknown) => e);
    expect([getErrorStatus(error), getErrorCode(error)]).toEqual([400, 'INVALID_BODY']);
    expect([await db.listNoteOps(), s().hasPending]).toEqual([[], false]);
    expect(await db.getCachedNote(id)).toMatchObject({ syncStatus: 'synced' });
  });

  it('the same kinds of change with the server stopped are all kept and sent after restart', async () => {
    const [edited, deleted] = (await seedNotes(2)) as [string, string];
    await server.stop();
    const created = await s().createNote(lib.nbA, { title: 'made offline', content: '<p>offline body</p>' });
    expect(created.id).toMatch(/^local_/);
    await s().updateNote(edited, { title: 'renamed offline' });
    await s().deleteNote(deleted);
    expect(s().hasPending).toBe(true);
    expect(listIds(s().notes)).toEqual([created.id, edited].sort());
    expect((await db.listNoteOps()).map((op) => op.op).sort()).toEqual(['create', 'delete', 'update']);

    await server.start();
    await drain();
    expect(s().hasPending).toBe(false);
    const live = (await noteApi.list<{ id: string; title: string }>({ notebook_id: lib.nbA })).items;
    expect(live.map((n) => n.title).sort()).toEqual(['made offline', 'renamed offline']);
    const made = live.find((n) => n.title === 'made offline') as { id: string };
    expect((await noteApi.get<{ content: string }>(made.id)).content).toBe('<p>offline body</p>');
    expect((await meta(deleted)).is_deleted).toBe(1);
    await s().fetchNotes({}, { force: true });
    expect(listIds(s().notes)).toEqual([made.id, edited].sort());
  });
});
