import * as encoding from 'lib0/encoding';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join as joinPath } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { signedIn, type UserApi } from './support/library';
import { killAll, startServer, type RunningServer } from './support/server-process';
import { encode, joinNote, openSync, syncTicket, syncUrl, type SyncClient } from './support/sync-client';

let tmp: string;
let dataDir: string;
let server: RunningServer;
let base: string;
let alice: UserApi;
let bob: UserApi;
const open: SyncClient[] = [];

const start = async (): Promise<void> => {
  server = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: dataDir, TAVRIN_WEB_DIST: '' });
  base = server.baseUrl;
};

beforeAll(async () => {
  tmp = mkdtempSync(joinPath(tmpdir(), 'tavrin-sync-test-'));
  dataDir = joinPath(tmp, 'data');
  await start();
  [alice, bob] = await Promise.all([signedIn(base, 'alice'), signedIn(base, 'bob')]);
});
afterEach(async () => {
  await Promise.all(open.splice(0).map((client) => client.close()));
});
afterAll(async () => {
  await server?.stop();
  killAll();
  rmSync(tmp, { recursive: true, force: true });
});

async function newNote(user: UserApi, fields: Record<string, unknown> = {}): Promise<any> {
  const answer = await user.post('/api/notes', { notebook_id: user.notebookId, title: 'Shared', content: '', type: 'note', ...fields });
  expect(answer.status).toBe(201);
  return answer.body;
}

async function join(user: UserApi, noteId: string, doc?: Y.Doc): Promise<SyncClient> {
  const client = await joinNote(base, user.token, noteId, doc);
  open.push(client);
  return client;
}

/** Opens a socket that is expected to be refused; answers its close. */
async function refusedWith(url: string): Promise<{ code: number; reason: string }> {
  const client = openSync(url, { passive: true });
  open.push(client);
  return client.closed;
}

const text = (client: SyncClient): string => client.doc.getText('t').toString();

describe('co-editing socket', () => {
  it('lets two pages converge, each seeing the other\'s changes', async () => {
    const note = await newNote(alice);
    const a = await join(alice, note.id);
    const b = await join(alice, note.id);
    a.doc.getText('t').insert(0, 'hello');
    await expect.poll(() => text(b)).toBe('hello');
    b.doc.getText('t').insert(5, ' world');
    await expect.poll(() => text(a)).toBe('hello world');
    // The rich-text shape: an XML fragment travels the same way.
    const fragment = a.doc.getXmlFragment('default');
    const paragraph = new Y.XmlElement('paragraph');
    paragraph.insert(0, [new Y.XmlText('para')]);
    fragment.insert(0, [paragraph]);
    await expect.poll(() => b.doc.getXmlFragment('default').toString()).toBe('<paragraph>para</paragraph>');
  });

  it('answers the first step 1 with step 2, and sends its own step 1 and the stored state at once', async () => {
    const note = await newNote(alice);
    const writer = await join(alice, note.id);
    writer.doc.getText('t').insert(0, 'stored');
    // A page that has sent nothing yet already receives the document.
    const silent = openSync(syncUrl(base, note.id, await syncTicket(base, alice.token)), { passive: true });
    open.push(silent);
    await expect.poll(() => silent.doc.getText('t').toString()).toBe('stored');
    expect([...silent.frames[0]!.slice(0, 2)]).toEqual([0, 0]); // sync, step 1
    expect([...silent.frames[1]!.slice(0, 2)]).toEqual([0, 1]); // sync, step 2

    // Its own step 1 is answered with what it lacks.
    const behind = new Y.Doc();
    silent.send(encode((e) => {
      encoding.writeVarUint(e, 0);
      encoding.writeVarUint(e, 0);
      encoding.writeVarUint8Array(e, Y.encodeStateVector(behind));
    }));
    await expect.poll(() => silent.frames.length).toBeGreaterThanOrEqual(3);
    const answer = silent.frames[2]!;
    expect([...answer.slice(0, 2)]).toEqual([0, 1]);
  });

  it('echoes awareness to every page, the sender included, and removes it when the page leaves', async () => {
    const note = await newNote(alice);
    const a = await join(alice, note.id);
    const b = await join(alice, note.id);
    a.awareness.setLocalState({ user: { name: 'alice', color: '#0A6E8A' } });
    await expect.poll(() => a.awarenessSeen.some((ids) => ids.includes(a.doc.clientID))).toBe(true);
    await expect.poll(() => b.awareness.getStates().get(a.doc.clientID)).toEqual({ user: { name: 'alice', color: '#0A6E8A' } });

    // A page joining later hears who is there.
    const c = await join(alice, note.id);
    await expect.poll(() => c.awareness.getStates().has(a.doc.clientID)).toBe(true);

    // The socket ends without a goodbye: the server removes the state for the others.
    a.socket.terminate();
    await expect.poll(() => b.awareness.getStates().has(a.doc.clientID)).toBe(false);
    await expect.poll(() => c.awareness.getStates().has(a.doc.clientID)).toBe(false);
  });

  it.each([
    ['no ticket', async (id: string) => `${base.replace('http', 'ws')}/sync/${id}`, 4401],
    ['an unknown ticket', async (id: string) => syncUrl(base, id, 'not-a-ticket'), 4401],
    ['a notification ticket', async (id: string) => syncUrl(base, id, (await alice.post('/api/ws-ticket', { scope: 'notify' })).body.ticket), 4401],
    ['an unknown note', async () => syncUrl(base, '0123456789abcdef01234567', await syncTicket(base, alice.token)), 4404],
    ['another user\'s note', async (id: string) => syncUrl(base, id, await syncTicket(base, bob.token)), 4404],
    ['a malformed note id', async () => syncUrl(base, 'a%2Fb', await syncTicket(base, alice.token)), 4404],
    ['an empty note id', async () => syncUrl(base, '', await syncTicket(base, alice.token)), 4404],
  ])('closes a socket with %s (%i)', async (_name, url, code) => {
    const note = await newNote(alice);
    expect((await refusedWith(await url(note.id))).code).toBe(code);
  });

  it('refuses a ticket used twice', async () => {
    const note = await newNote(alice);
    const url = syncUrl(base, note.id, await syncTicket(base, alice.token));
    const first = openSync(url);
    open.push(first);
    await first.synced;
    expect((await refusedWith(url)).code).toBe(4401);
  });

  it('closes the room\'s pages for good when the note goes to the trash, and refuses trashed notes', async () => {
    const note = await newNote(alice);
    const a = await join(alice, note.id);
    expect((await alice.del(`/api/notes/${note.id}`)).status).toBe(204);
    expect((await a.closed).code).toBe(4404);
    expect((await refusedWith(syncUrl(base, note.id, await syncTicket(base, alice.token)))).code).toBe(4404);
    // Back from the trash it can be co-edited again.
    await alice.post(`/api/notes/${note.id}/restore`, {});
    await join(alice, note.id);
  });

  it('closes a page that sends a malformed message, and keeps the room for the others', async () => {
    const note = await newNote(alice);
    const a = await join(alice, note.id);
    const b = await join(alice, note.id);
    a.send(new Uint8Array([9, 9, 9]));
    expect((await a.closed).code).toBe(1008);
    b.doc.getText('t').insert(0, 'still here');
    const c = await join(alice, note.id);
    await expect.poll(() => text(c)).toBe('still here');
  });

  it('closes only the socket that sends a frame over the size limit (1009); the server goes on', async () => {
    const note = await newNote(alice);
    const a = await join(alice, note.id);
    a.socket.send(new Uint8Array(17 * 1024 * 1024));
    expect((await a.closed).code).toBe(1009);
    expect((await alice.get('/api/notes/' + note.id + '/meta')).status).toBe(200);
    await join(alice, note.id);
  });

  it('reset-sync forgets the shared document and closes its pages for good', async () => {
    const note = await newNote(alice);
    const a = await join(alice, note.id);
    a.doc.getText('t').insert(0, 'tangled');
    const b = await join(alice, note.id);
    await expect.poll(() => text(b)).toBe('tangled');
    const answer = await alice.post(`/api/notes/${note.id}/reset-sync`, {});
    expect(answer).toMatchObject({ status: 200, body: { ok: true } });
    expect((await a.closed).code).toBe(4404);
    expect((await b.closed).code).toBe(4404);
    const fresh = await join(alice, note.id);
    expect(text(fresh)).toBe('');
    expect((await bob.post(`/api/notes/${note.id}/reset-sync`, {})).status).toBe(404);
  });

  it('puts a restored mind-map version into the shared map', async () => {
    const map = await newNote(alice, { type: 'mindmap', content: '{"root":"first"}' });
    // A save from a page replaces the first content, which is kept as a version.
    const saved = await alice.patch(`/api/notes/${map.id}`, { content: '{"root":"second"}', client_id: 'c-mindmap' });
    expect(saved.status).toBe(200);
    const page = await join(alice, map.id);
    page.doc.getMap('mindmap').set('data', '{"root":"second"}');
    const versions = (await alice.get(`/api/notes/${map.id}/versions`)).body.items;
    const first = versions.find((v: any) => v.rev === 1);
    const restored = await alice.post(`/api/notes/${map.id}/versions/${first.id}/restore`, {});
    expect(restored).toMatchObject({ status: 200, body: { id: map.id, rev: 3 } });
    await expect.poll(() => page.doc.getMap('mindmap').get('data')).toBe('{"root":"first"}');
    // A page opening the room later finds it there too.
    await page.close();
    const later = await join(alice, map.id);
    expect(later.doc.getMap('mindmap').get('data')).toBe('{"root":"first"}');
  });

  it('keeps 5 pages × 100 concurrent changes, all converging and all stored', async () => {
    const note = await newNote(alice);
    const pages = await Promise.all(Array.from({ length: 5 }, () => join(alice, note.id)));
    await Promise.all(
      pages.map(async (page, p) => {
        for (let i = 0; i < 100; i++) {
          page.doc.getArray<string>('items').push([`${p}:${i}`]);
          if (i % 10 === 9) await new Promise((resolve) => setImmediate(resolve));
        }
      }),
    );
    for (const page of pages) await expect.poll(() => page.doc.getArray('items').length, { timeout: 10_000 }).toBe(500);
    const reference = pages[0]!.doc.getArray('items').toJSON();
    for (const page of pages) expect(page.doc.getArray('items').toJSON()).toEqual(reference);
    expect(new Set(reference).size).toBe(500);
    await Promise.all(open.splice(0).map((client) => client.close()));
    // Everyone left: the room is folded and stored; a new page gets all of it.
    const later = await join(alice, note.id);
    expect(later.doc.getArray('items').toJSON()).toEqual(reference);
  });

  it('keeps the shared document across a server restart', async () => {
    const note = await newNote(alice);
    const left = await join(alice, note.id);
    left.doc.getText('t').insert(0, 'written before');
    await left.close();
    const stays = await join(alice, note.id);
    await expect.poll(() => text(stays)).toBe('written before');
    stays.doc.getText('t').insert(14, ' the restart');
    // Wait until the server has the change (a second page sees it), then stop while connected.
    const witness = await join(alice, note.id);
    await expect.poll(() => text(witness)).toBe('written before the restart');

    expect(await server.stop()).toBe(0);
    expect((await stays.closed).code).toBe(1001);
    open.splice(0);
    await start();
    const after = await join(alice, note.id);
    expect(text(after)).toBe('written before the restart');
  });
});
