// @vitest-environment jsdom
// The note's local copy with the real IndexedDB code (on fake-indexeddb).
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { IndexeddbPersistence } from 'y-indexeddb';
import * as Y from 'yjs';
import { collabEnvironment, openCollabSession } from './session';

beforeEach(() => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('IDBKeyRange', IDBKeyRange);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

async function databaseNames(): Promise<string[]> {
  return (await indexedDB.databases()).map((db) => db.name ?? '');
}

it('switching co-editing off deletes the note\'s local copy and leaves other notes\' alone', async () => {
  for (const id of ['n1', 'n2']) {
    const doc = new Y.Doc();
    const persistence = new IndexeddbPersistence(`tavrin-note-${id}`, doc);
    await persistence.whenSynced;
    doc.getXmlFragment('default').insert(0, [new Y.XmlText('kept locally')]);
    await persistence.destroy();
  }
  expect((await databaseNames()).sort()).toEqual(['tavrin-note-n1', 'tavrin-note-n2']);

  const session = openCollabSession('n1', 'alice', false, collabEnvironment);
  await vi.waitFor(async () => expect(await databaseNames()).toEqual(['tavrin-note-n2']));
  expect(session.state.doc!.getXmlFragment('default').length).toBe(0);
  session.destroy();
});

it('tear-down closes the local copy without deleting it', async () => {
  const env = { ...collabEnvironment, accessToken: () => 'token', fetchTicket: () => new Promise<string>(() => {}) };
  const session = openCollabSession('n3', 'alice', true, env);
  session.state.doc!.getXmlFragment('default').insert(0, [new Y.XmlText('typed')]);
  await vi.waitFor(async () => expect(await databaseNames()).toEqual(['tavrin-note-n3']));
  await new Promise((resolve) => setTimeout(resolve, 50));
  session.destroy();

  const doc = new Y.Doc();
  const persistence = new IndexeddbPersistence('tavrin-note-n3', doc);
  await persistence.whenSynced;
  expect(doc.getXmlFragment('default').toString()).toBe('typed');
  await persistence.destroy();
});
