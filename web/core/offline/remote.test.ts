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

it('a download of a note with queued words leaves them in memory and in the answer, not the server\'s older text', async () => {
  const memory = new NoteMemoryCache();
  const ctx = { db, memory };
  await db.queueNoteChange({ noteId: 'a', op: 'update', data: { content: 'my queued words', base_rev: 1 }, createdAt: 300 }, () => ({
    id: 'a', notebook_id: 'b1', title: 'T', content: 'my queued words', created_at: 1, updated_at: 300, baseRev: 1, dirty: true, syncStatus: 'pending_update', serverUpdatedAt: 100,
  }));
  const shown = await downloadNote(ctx, 'a');
  expect(shown).toMatchObject({ content: 'my queued words', baseRev: 1, dirty: true });
  expect(memory.get('a')).toMatchObject({ content: 'my queued words', baseRev: 1, dirty: true });
  await settled();
  expect(await db.getCachedNote('a')).toMatchObject({ content: 'my queued words', syncStatus: 'pending_update' });

  // Once the queue is empty the next download is taken.
  await db.deleteNoteOp((await db.listNoteOps())[0]?.id as number);
  await db.putCachedNote({ ...(await db.getCachedNote('a'))!, syncStatus: 'synced', dirty: false });
  expect(await downloadNote(ctx, 'a')).toMatchObject({ content: 'server text', baseRev: 2 });
  expect(memory.get('a')).toMatchObject({ content: 'server text', baseRev: 2 });
});
