// A cached note is read and rewritten in one transaction: a save queued between a write's read
// and its write keeps its newer words, and the record stays unsynced while the queue holds them.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Reply, SeenRequest } from '../../api/test-adapter';
import type { OfflineDb } from '../../offline/db';
import { useFakeNotesBackend } from './fake-backend';
import { FakeNotesServer } from './fake-server';
import { createNotesStore, type NotesStore } from './store';

let server: FakeNotesServer;
let db: OfflineDb;
let online: boolean;
let store: NotesStore;
/** Requests whose answer the test releases itself. */
let held: { match: string; release: Promise<void> }[] = [];
const backend = useFakeNotesBackend(
  () => new FakeNotesServer(),
  (fake) => async (request: SeenRequest): Promise<Reply> => {
    const hold = held.find((h) => `${request.method} ${request.url}`.startsWith(h.match));
    if (hold) {
      held = held.filter((h) => h !== hold);
      const reply = fake.handler(request);
      await hold.release;
      return reply;
    }
    return fake.handler(request);
  },
  () => online,
);

function hold(match: string): () => void {
  let release!: () => void;
  held.push({ match, release: new Promise<void>((resolve) => (release = resolve)) });
  return release;
}

beforeEach(() => {
  ({ server, db, store } = backend);
  online = true;
  held = [];
});

const s = () => store.getState();

/**
 * Runs `between` inside the next cache write of note `id`: after its read (a separate read
 * before the write) or before its single read-and-write transaction.
 */
function interceptFirstCacheWrite(id: string, between: () => Promise<void>): void {
  let done = false;
  const target = db as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>;
  for (const name of ['getCachedNote', 'updateCachedNote']) {
    const original = target[name];
    if (!original) continue;
    vi.spyOn(target, name).mockImplementation(async (...args: unknown[]) => {
      if (done || args[0] !== id) return original.apply(db, args);
      done = true;
      if (name === 'updateCachedNote') {
        await between();
        return original.apply(db, args);
      }
      const read = await original.apply(db, args);
      await between();
      return read;
    });
  }
}

async function openNote(): Promise<string> {
  const note = server.add({ title: 'Plan', content: 'v1', rev: 3, word_count: 2, preview: 'v1' });
  await s().selectView({ kind: 'notebook', notebook_id: 'b1' });
  await s().selectNote(note.id);
  await vi.waitFor(async () => expect(await db.getCachedNote(note.id)).toMatchObject({ content: 'v1', syncStatus: 'synced' }));
  return note.id;
}

describe('a save queued while another write of the same note is on its way', () => {
  it.each<[string, (id: string) => Promise<void>]>([
    [
      'a title save answered after a content save was queued',
      async (id) => {
        const release = hold('PATCH /notes/');
        const titleSave = s().updateNote(id, { title: 'Plan B' });
        await new Promise((resolve) => setTimeout(resolve, 0));
        // The answer is back; right when its cache write starts, the connection drops and the
        // next save goes to the queue.
        const queueSave = async (): Promise<void> => {
          online = false;
          await s().updateNote(id, { content: 'v2 typed offline' });
        };
        interceptFirstCacheWrite(id, queueSave);
        release();
        await titleSave;
      },
    ],
    [
      'the editor persisting the server copy after a content save was queued',
      async (id) => {
        online = false;
        await s().updateNote(id, { content: 'v2 typed offline' });
        s().updateNoteLocal(id, { content: 'v1', rev: 3, updated_at: 5_000 }, { persist: true });
      },
    ],
  ])('%s: the record keeps the queued words and stays unsynced', async (_what, race) => {
    const id = await openNote();
    await race(id);
    // Let background cache writes land.
    await new Promise((resolve) => setTimeout(resolve, 20));
    const cached = await db.getCachedNote(id);
    expect(cached).toMatchObject({ content: 'v2 typed offline', dirty: true });
    expect(cached?.syncStatus).not.toBe('synced');
    expect((await db.listNoteOps()).map((op) => op.data.content)).toEqual(['v2 typed offline']);

    // A reload: the queued words are what the page shows and what the replay sends.
    const reloaded = createNotesStore({ db, isOnline: () => true });
    await reloaded.getState().selectView({ kind: 'notebook', notebook_id: 'b1' });
    await reloaded.getState().selectNote(id);
    expect(reloaded.getState().currentNote?.content).toBe('v2 typed offline');
    await reloaded.getState().syncPendingOps();
    expect(server.notes.get(id)?.content).toBe('v2 typed offline');
  });
});

describe('a replayed edit refused as a conflict', () => {
  it('keeps words typed while the refusal was being handled, as the local side', async () => {
    const id = await openNote();
    online = false;
    await s().updateNote(id, { content: 'mine', base_rev: 2 });
    online = true;
    interceptFirstCacheWrite(id, async () => {
      online = false;
      await s().updateNote(id, { content: 'mine, and more' });
    });
    await s().syncPendingOps();
    expect(server.notes.get(id)?.content).toBe('v1');
    const cached = await db.getCachedNote(id);
    expect(cached).toMatchObject({ content: 'mine, and more', conflicted: true, dirty: true });
    expect(cached?.syncStatus).not.toBe('synced');
    expect(s().conflict).toMatchObject({ noteId: id });
  });
});

describe('updateCachedNote', () => {
  it('never stores a record as synced while operations of its note are queued', async () => {
    await db.putCachedNote({ id: 'n1', notebook_id: 'b1', title: 't', content: 'a', created_at: 1, updated_at: 1, syncStatus: 'synced', serverUpdatedAt: 1 });
    await db.queueNoteOp({ noteId: 'n1', op: 'update', data: { title: 'queued' }, createdAt: 2 });
    const stored = await db.updateCachedNote('n1', (cached) => (cached ? { ...cached, content: 'b', syncStatus: 'synced', dirty: false } : null));
    expect(stored).toMatchObject({ content: 'b', syncStatus: 'pending_update' });
    await db.deleteNoteOp((await db.listNoteOps())[0]?.id as number);
    expect(await db.updateCachedNote('n1', (cached) => (cached ? { ...cached, syncStatus: 'synced' } : null))).toMatchObject({ syncStatus: 'synced' });
  });
});
