// A replay that is running when another user signs in (the page switches to that user's
// offline data) sends nothing more of what it read: the rest waits for its owner.
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api/http';
import { fakeAdapter, type Reply, type SeenRequest } from '../../api/test-adapter';
import { createOfflineDb } from '../../offline/db';
import { FakeNotesServer } from './fake-server';
import { createNotesStore } from './store';

const originalAdapter = api.defaults.adapter;
let seen: SeenRequest[];

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  api.defaults.adapter = originalAdapter;
  vi.restoreAllMocks();
});

describe('the owner changing during a replay', () => {
  it('stops it before its next request; the owner\'s queue is intact when they return', async () => {
    const server = new FakeNotesServer();
    const [a, b] = [server.add({ title: 'a' }), server.add({ title: 'b' })];
    let switchOwner: (() => void) | null = null;
    const fake = fakeAdapter(async (request): Promise<Reply> => {
      // While the first note's meta is being answered, another user signs in.
      if (request.url === `/notes/${a.id}/meta` && switchOwner) {
        switchOwner();
        switchOwner = null;
      }
      return server.handler(request);
    });
    seen = fake.seen;
    api.defaults.adapter = fake.adapter;
    let owner: string | null = 'alice';
    const factory = new IDBFactory();
    const db = createOfflineDb({ factory: () => factory, name: () => owner });
    const store = createNotesStore({ db, isOnline: () => false });
    await store.getState().updateNote(a.id, { content: 'alice words for a', updated_at: Date.now() + 60_000 });
    await store.getState().updateNote(b.id, { content: 'alice words for b', updated_at: Date.now() + 60_000 });

    const online = createNotesStore({ db, isOnline: () => true });
    switchOwner = () => (owner = 'bob');
    await online.getState().syncPendingOps();
    expect(seen.filter((r) => r.method !== 'GET')).toEqual([]);
    expect([server.notes.get(a.id)?.content, server.notes.get(b.id)?.content]).toEqual(['', '']);

    owner = 'alice';
    expect((await db.listNoteOps()).map((op) => op.data.content)).toEqual(['alice words for a', 'alice words for b']);
    await online.getState().syncPendingOps();
    expect([server.notes.get(a.id)?.content, server.notes.get(b.id)?.content]).toEqual(['alice words for a', 'alice words for b']);
  });
});
