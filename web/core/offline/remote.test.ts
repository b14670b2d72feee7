import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { api } from '../api/http';
import { fakeAdapter } from '../api/test-adapter';
import type { CachedNote } from '../stores/notes/types';
import { createOfflineDb, type OfflineDb } from './db';
import { NoteMemoryCache } from './memory-cache';
import { downloadNote } from './remote';

const originalAdapter = api.defaults.adapter;
let db: OfflineDb;

beforeEach(() => {
  db = createOfflineDb({ factory: () => new IDBFactory() });
  api.defaults.adapter = fakeAdapter(() => ({ status: 200, body: { id: 'a', title: 'T', content: 'server text', rev: 2, updated_at: 200 } })).adapter;
});

afterEach(() => {
  api.defaults.adapter = originalAdapter;
});

const settled = () => new Promise((done) => setTimeout(done, 20));

it('a download is cached as synced, but never over an edit queued while it was being written', async () => {
  const ctx = { db, memory: new NoteMemoryCache() };
  await db.putCachedNote({ id: 'a', notebook_id: 'b1', title: 'T', content: '', created_at: 1, updated_at: 100, syncStatus: 'synced', serverUpdatedAt: 100 });
  await downloadNote(ctx, 'a');
  await settled();
  expect(await db.getCachedNote('a')).toMatchObject({ content: 'server text', baseRev: 2, syncStatus: 'synced', serverUpdatedAt: 200 });

  await downloadNote(ctx, 'a');
  // The user types at once, before the download's cache write has finished.
  await db.queueNoteChange({ noteId: 'a', op: 'update', data: { content: 'server text and mine', base_rev: 2, updated_at: 300 }, createdAt: 300 }, (cached) => ({
    ...(cached as CachedNote), content: 'server text and mine', syncStatus: 'pending_update', dirty: true, updated_at: 300,
  }));
  await settled();
  expect(await db.getCachedNote('a')).toMatchObject({ content: 'server text and mine', syncStatus: 'pending_update', dirty: true });
});
