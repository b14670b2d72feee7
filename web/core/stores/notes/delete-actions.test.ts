// Deleting notes, one or a selection: both rescue a kept conflicted copy first, and a note still
// being created is deleted once it exists instead of coming back when its creation answers.
import { beforeEach, describe, expect, it } from 'vitest';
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
const backend = useFakeNotesBackend(
  () => new FakeNotesServer(),
  (fake) => async (request: SeenRequest): Promise<Reply> => {
    if (gate && request.method === 'POST' && request.url === '/notes') await gate;
    return fake.handler(request);
  },
  () => online,
);

beforeEach(() => {
  ({ server, db, store, seen } = backend);
  online = true;
  gate = null;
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
