import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import type { CachedNote } from '../stores/notes/types';
import { createOfflineDb } from './db';
import { LOCAL_SERVER_KEY, offlineDbNameFor, serverKeyOf } from './scope';

const note = (id: string, title: string): CachedNote => ({ id, notebook_id: 'b1', title, content: 'words', created_at: 1, updated_at: 1, syncStatus: 'pending_update', serverUpdatedAt: 0 });

describe('whose database a page uses', () => {
  it.each<[string, string, string | null, string | null, string]>([
    ['the desktop server, on whatever port it started', 'http://127.0.0.1:38091/api', 'http://127.0.0.1:38091/api', 'tavrin://localhost/', LOCAL_SERVER_KEY],
    ['a self-hosted server', 'https://Notes.Example.org/api/', 'http://127.0.0.1:38080/api', 'tavrin://localhost/', 'https://notes.example.org/api'],
    ['the server that served the page', '/api', null, 'https://host.example:8443/app/', 'https://host.example:8443/api'],
  ])('%s', (_what, direct, local, page, expected) => {
    expect(serverKeyOf(direct, local, page)).toBe(expected);
  });

  it('one user of one server per database; nobody signed in, none', () => {
    const names = [offlineDbNameFor('local', '7'), offlineDbNameFor('https://a.example/api', '7'), offlineDbNameFor('local', '8'), offlineDbNameFor('local', '7')];
    expect(new Set(names).size).toBe(3);
    expect(names[0]).toBe(names[3]);
    expect(offlineDbNameFor('local', null)).toBeNull();
  });
});

describe('a change of owner', () => {
  it('sets the cache and queues aside (nothing shown, nothing sent), and gives them back to their owner', async () => {
    const factory = new IDBFactory();
    let owner: string | null = 'alice@local';
    const db = createOfflineDb({ factory: () => factory, name: () => owner });
    await db.queueNoteChange({ noteId: 'n1', op: 'update', data: { content: 'alice words', updated_at: 5 }, createdAt: 5 }, () => note('n1', 'diary'));
    await db.queueNotebookOp({ notebookId: 'b1', op: 'update', data: { name: 'mine' }, createdAt: 5 });

    owner = 'bob@local';
    expect([await db.listCachedNotes(), await db.listNoteOps(), await db.listNotebookOps(), await db.hasPendingNoteOps()]).toEqual([[], [], [], false]);
    await db.putCachedNote(note('n9', 'bob note'));

    owner = null;
    await expect(db.listCachedNotes()).rejects.toThrow(/signed in/);
    await expect(db.queueNoteOp({ noteId: 'n1', op: 'delete', data: {}, createdAt: 6 })).resolves.toBeUndefined();

    owner = 'alice@local';
    expect((await db.listCachedNotes()).map((n) => n.title)).toEqual(['diary']);
    expect((await db.listNoteOps()).map((op) => [op.noteId, op.op, op.data.content])).toEqual([['n1', 'update', 'alice words']]);
    expect((await db.listNotebookOps()).map((op) => op.data.name)).toEqual(['mine']);
    owner = 'bob@local';
    expect((await db.listCachedNotes()).map((n) => n.title)).toEqual(['bob note']);
  });

  it('a server list asked for the previous owner is not written into the next one', async () => {
    const factory = new IDBFactory();
    let owner: string | null = 'alice@local';
    const db = createOfflineDb({ factory: () => factory, name: () => owner });
    await db.listCachedNotes();
    const requestedAt = db.markNoteListRequest();
    owner = 'bob@local';
    await db.mergeServerNotesIntoCache([{ id: 'n1', title: "alice's", updated_at: 3 }], requestedAt);
    expect(await db.listCachedNotes()).toEqual([]);
  });
});
