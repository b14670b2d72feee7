// Deleting notes, one or a selection: both rescue a kept conflicted copy first, and a note still
// being created is deleted once it exists instead of coming back when its creation answers.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Reply, SeenRequest } from '../../api/test-adapter';
import type { OfflineDb } from '../../offline/db';
import { useFakeNotesBackend } from './fake-backend';
import { FakeNotesServer } from './fake-server';
import type { NotesStore } from './store';

let server: FakeNotesServer;
let db: OfflineDb;
let online: boolean;
let store: NotesStore;
let seen: SeenRequest[];
let gate: Promise<void> | null = null;
/** Holds the answer of a note list, made when it was asked for, until released. */
let listGate: Promise<void> | null = null;
/** Holds note deletes until released. */
let deleteGate: Promise<void> | null = null;
const backend = useFakeNotesBackend(
  () => new FakeNotesServer(),
  (fake) => async (request: SeenRequest): Promise<Reply> => {
    if (gate && request.method === 'POST' && request.url === '/notes') await gate;
    if (deleteGate && request.method === 'DELETE') await deleteGate;
    if (listGate && request.method === 'GET' && request.url === '/notes') {
      const answer = fake.handler(request);
      await listGate;
      return answer;
    }
    return fake.handler(request);
  },
  () => online,
);

beforeEach(() => {
  ({ server, db, store, seen } = backend);
  online = true;
  gate = null;
  listGate = null;
  deleteGate = null;
});

const s = () => store.getState();

const WAYS: [string, (id: string) => Promise<void>][] = [
  ['deleteNote', (id) => s().deleteNote(id)],
  [
    'batchDelete',
    async (id) => {
      s().enterSelectMode();
      s().toggleSelectNote(id);
      await s().batchDelete();
    },
  ],
];

describe.each(WAYS)('%s', (_way, remove) => {
  it('sends the kept local side of a conflict before the note goes to the trash', async () => {
    const note = server.add({ title: 'Plan', content: 'theirs', rev: 4 });
    await s().selectView({ kind: 'notebook', notebook_id: 'b1' });
    await db.putCachedNote({ ...note, content: 'my side', conflicted: true, dirty: true, syncStatus: 'pending_update', serverUpdatedAt: note.updated_at, created_at: 1 });
    await remove(note.id);
    const calls = seen.filter((r) => r.method !== 'GET').map((r) => `${r.method} ${r.url}`);
    expect(calls).toEqual([`PATCH /notes/${note.id}`, `DELETE /notes/${note.id}`]);
    expect(server.notes.get(note.id)).toMatchObject({ content: 'my side', is_deleted: 1 });
    expect(await db.getCachedNote(note.id)).toBeNull();
  });

  it.each([
    ['on the server', true],
    ['made offline', false],
  ])('a note %s deleted while a list is on its way is not shown again by that list', async (_where, onServer) => {
    await s().selectView({ kind: 'notebook', notebook_id: 'b1' });
    server.add({ title: 'Other' });
    let id: string;
    if (onServer) {
      id = server.add({ title: 'Gone' }).id;
    } else {
      online = false;
      id = (await s().createNote('b1', { title: 'Gone', content: 'words' })).id;
      online = true;
    }
    await s().fetchNotes({}, { force: true });
    expect(s().notes.map((n) => n.title).sort()).toEqual(['Gone', 'Other']);
    let release!: () => void;
    listGate = new Promise<void>((resolve) => (release = resolve));
    const listing = s().fetchNotes({}, { force: true });
    await vi.waitFor(() => expect(seen.filter((r) => r.method === 'GET' && r.url === '/notes').length).toBe(2));
    await remove(id);
    release();
    await listing;
    expect(s().notes.map((n) => n.title)).toEqual(['Other']);
  });

  it('a list asked for while a delete is on its way does not show the note again', async () => {
    await s().selectView({ kind: 'notebook', notebook_id: 'b1' });
    server.add({ title: 'Other' });
    const id = server.add({ title: 'Gone' }).id;
    await s().fetchNotes({}, { force: true });
    let release!: () => void;
    deleteGate = new Promise<void>((resolve) => (release = resolve));
    const removing = remove(id);
    await vi.waitFor(() => expect(seen.some((r) => r.method === 'DELETE')).toBe(true));
    // The server still lists the note: its delete has not reached it.
    await s().fetchNotes({}, { force: true });
    expect(s().notes.map((n) => n.title)).toEqual(['Other']);
    release();
    await removing;
    await s().fetchNotes({}, { force: true });
    expect(s().notes.map((n) => n.title)).toEqual(['Other']);
  });

  it('a note still being created is deleted once it exists, and does not come back', async () => {
    await s().selectView({ kind: 'notebook', notebook_id: 'b1' });
    let release!: () => void;
    gate = new Promise<void>((resolve) => (release = resolve));
    const creating = s().createNote('b1', { title: 'Oops', content: 'typo' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    const temp = s().notes[0]?.id as string;
    expect(temp.startsWith('__opt_')).toBe(true);
    const removing = remove(temp);
    release();
    await Promise.all([creating, removing]);
    const created = [...server.notes.values()];
    expect(created.map((n) => [n.title, n.is_deleted])).toEqual([['Oops', 1]]);
    expect(s().notes).toEqual([]);
    expect(s().currentNoteId).toBeNull();
    await s().fetchNotes({}, { force: true });
    expect(s().notes).toEqual([]);
  });
});

describe('deleting notes made offline while the queue replay creates them', () => {
  const deleteBoth: [string, (ids: string[]) => Promise<void>][] = [
    ['one by one', async (ids) => void (await Promise.all(ids.map((id) => s().deleteNote(id))))],
    [
      'as a selection',
      async (ids) => {
        s().enterSelectMode();
        for (const id of ids) s().toggleSelectNote(id);
        await s().batchDelete();
      },
    ],
  ];

  it.each(deleteBoth)('%s: the created note goes to the trash and neither comes back', async (_way, removeAll) => {
    await s().selectView({ kind: 'notebook', notebook_id: 'b1' });
    online = false;
    const first = await s().createNote('b1', { title: 'First', content: 'one' });
    const second = await s().createNote('b1', { title: 'Second', content: 'two' });
    online = true;
    let release!: () => void;
    gate = new Promise<void>((resolve) => (release = resolve));
    const replay = s().syncPendingOps();
    // The replay's first creation is on its way.
    await vi.waitFor(() => expect(seen.some((r) => r.method === 'POST' && r.url === '/notes')).toBe(true));
    const removing = removeAll([first.id, second.id]);
    // The deletes do all they can before the creation answers.
    await new Promise((resolve) => setTimeout(resolve, 50));
    release();
    await Promise.all([replay, removing]);
    if (s().hasPending) await s().syncPendingOps();
    // The creation that was on its way ended in the trash; nothing of either note is live.
    expect([...server.notes.values()].find((n) => n.title === 'First')?.is_deleted).toBe(1);
    expect([...server.notes.values()].filter((n) => !n.is_deleted).map((n) => n.title)).toEqual([]);
    expect(s().notes).toEqual([]);
    expect(await db.listNoteOps()).toEqual([]);
    await s().fetchNotes({}, { force: true });
    expect(s().notes).toEqual([]);
  });
});
