// How a fetched list meets the cache: cached notes the server no longer lists in a view are
// checked one by one (gone, trashed or moved elsewhere), and local work still waiting in the
// queue is laid over the list and never replaced by it.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Reply, SeenRequest } from '../../api/test-adapter';
import type { OfflineDb } from '../../offline/db';
import { useFakeNotesBackend } from './fake-backend';
import { FakeNotesServer, type FakeNote } from './fake-server';
import { createNotesStore, settleCacheWrites, type NotesStore } from './store';

let server: FakeNotesServer;
let db: OfflineDb;
let online: boolean;
let store: NotesStore;
let seen: SeenRequest[];
/** When set, the answer to GET /notes (the server's list of the view). */
let listAnswer: { items: Omit<FakeNote, 'content'>[]; total?: number } | null;
const backend = useFakeNotesBackend(
  () => new FakeNotesServer(),
  (fake) => (request: SeenRequest): Reply | Promise<Reply> => {
    if (listAnswer && request.method === 'GET' && request.url === '/notes') return { status: 200, body: listAnswer };
    return fake.handler(request);
  },
  () => online,
);

beforeEach(() => {
  ({ server, db, store, seen } = backend);
  online = true;
  listAnswer = null;
});

const s = () => store.getState();
const IN_B1: View = { kind: 'notebook', notebook_id: 'b1' };
type View = { kind: 'notebook'; notebook_id: string };
const listOf = (...notes: FakeNote[]) => ({ items: notes.map(({ content: _c, ...rest }) => rest), total: notes.length });
const metaAsked = () => seen.filter((r) => r.url.endsWith('/meta')).map((r) => r.url.split('/')[2]);

/** The view shown and cached once, as a first visit does. */
async function visit(view: View): Promise<void> {
  await s().selectView(view);
  await settleCacheWrites(store);
}

describe('cached notes the server no longer lists in a notebook', () => {
  it('are checked: gone ones leave the cache, trashed and moved ones follow the server, local work stays', async () => {
    const [gone, moved, trashed, edited, kept] = ['gone', 'moved', 'trashed', 'edited', 'kept'].map((title) => server.add({ title, word_count: 3, preview: title }));
    await visit(IN_B1);
    online = false;
    await s().updateNote(edited!.id, { title: 'edited here' });
    online = true;
    server.notes.delete(gone!.id);
    moved!.notebook_id = 'b2';
    trashed!.is_deleted = 1;
    seen.length = 0;
    listAnswer = listOf(kept!);
    await s().fetchNotes({}, { force: true });
    await vi.waitFor(async () => expect(await db.getCachedNote(gone!.id)).toBeNull());
    await vi.waitFor(async () => expect((await db.getCachedNote(trashed!.id))?.is_deleted).toBe(1));
    expect(await db.getCachedNote(moved!.id)).toMatchObject({ notebook_id: 'b2', syncStatus: 'synced' });
    expect(await db.getCachedNote(edited!.id)).toMatchObject({ title: 'edited here', notebook_id: 'b1', syncStatus: 'pending_update' });
    expect(metaAsked().sort()).toEqual([gone!.id, moved!.id, trashed!.id].sort());
    // The list shows what the server listed, with the local edit still waiting laid over it.
    expect(s().notes.map((n) => n.title)).toEqual(['kept']);
    // Offline, the cached view now holds what the server said and the local work.
    online = false;
    await s().selectView({ kind: 'recent' });
    await s().selectView(IN_B1);
    expect(s().notes.map((n) => n.title).sort()).toEqual(['edited here', 'kept']);
  });

  it.each<[string, () => void, string[]]>([
    ['a list that is not complete (fewer items than its total)', () => (listAnswer = { ...listOf(), total: 5 }), []],
    ['a failing check (the note stays as cached)', () => server.fail('GET /notes/s1/meta', { status: 500 }), ['s1']],
  ])('%s', async (_what, arrange, asked) => {
    server.add({ title: 'one', word_count: 3, preview: 'one' });
    await visit(IN_B1);
    listAnswer = listOf();
    arrange();
    seen.length = 0;
    await s().fetchNotes({}, { force: true });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(metaAsked()).toEqual(asked);
    expect(await db.getCachedNote('s1')).toMatchObject({ title: 'one', syncStatus: 'synced', is_deleted: 0 });
  });

  it('at most 20 are checked per list', async () => {
    for (let i = 0; i < 25; i += 1) server.add({ title: `n${i}` });
    await visit(IN_B1);
    listAnswer = listOf();
    seen.length = 0;
    await s().fetchNotes({}, { force: true });
    await vi.waitFor(() => expect(metaAsked()).toHaveLength(20));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(metaAsked()).toHaveLength(20);
  });
});

describe('a fetched list and local work still waiting', () => {
  it.each<[string, (id: string) => Promise<unknown>, string[]]>([
    ['a title edited offline shows the local title', (id) => s().updateNote(id, { title: 'mine' }), ['mine', 'other']],
    ['a note deleted offline stays hidden', (id) => s().deleteNote(id), ['other']],
    ['a note moved offline out of the view stays out', (id) => s().moveNoteToNotebook(id, 'b2'), ['other']],
  ])('%s', async (_what, change, titles) => {
    const [target] = [server.add({ title: 'theirs', word_count: 3, preview: 'x' }), server.add({ title: 'other', word_count: 3, preview: 'y' })];
    await visit(IN_B1);
    online = false;
    await change(target!.id);
    online = true;
    target!.title = 'renamed elsewhere';
    target!.updated_at = server.tick();
    await s().fetchNotes({}, { force: true });
    expect(s().notes.map((n) => n.title).sort()).toEqual(titles.sort());
    await settleCacheWrites(store);
    // The list's cache write did not replace the waiting record either.
    expect((await db.getCachedNote(target!.id))?.syncStatus).not.toBe('synced');
  });

  it('a note made offline is listed first, once, until its creation reaches the server', async () => {
    server.add({ title: 'server note', word_count: 3, preview: 'x' });
    await visit(IN_B1);
    online = false;
    const made = await s().createNote('b1', { title: 'made offline' });
    online = true;
    await s().fetchNotes({}, { force: true });
    expect(s().notes.map((n) => n.title)).toEqual(['made offline', 'server note']);
    await s().syncPendingOps();
    expect(s().notes.map((n) => n.title).sort()).toEqual(['made offline', 'server note']);
    expect(s().notes.some((n) => n.id === made.id)).toBe(false);
  });
});

describe('notes of another owner in the same cache', () => {
  it.each([
    ['offline', false],
    ['online', true],
  ])('%s, neither their cached notes nor their creations are listed', async (_when, isOnline) => {
    const mine = { notebook_id: 'b1', content: '', created_at: 1, updated_at: 5, serverUpdatedAt: 0 };
    await db.putCachedNote({ ...mine, id: 'local_a', title: 'alice draft', owner_id: 'alice', syncStatus: 'pending_create' });
    await db.putCachedNote({ ...mine, id: 'local_b', title: 'bob draft', owner_id: 'bob', syncStatus: 'pending_create' });
    await db.putCachedNote({ ...mine, id: 's9', title: 'bob note', owner_id: 'bob', syncStatus: 'synced' });
    const asAlice = createNotesStore({ db, isOnline: () => isOnline, ownerId: () => 'alice' });
    listAnswer = { items: [] };
    await asAlice.getState().selectView(IN_B1);
    expect(asAlice.getState().notes.map((n) => n.title)).toEqual(['alice draft']);
  });
});
