import BetterSqlite3 from 'better-sqlite3';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { call } from './support/api';
import { envelope, signedIn, type UserApi } from './support/library';
import { killAll, startServer, type RunningServer } from './support/server-process';

let tmp: string;
let dataDir: string;
let server: RunningServer;
let base: string;
let alice: UserApi;
let bob: UserApi;

const start = async (): Promise<void> => {
  server = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: dataDir, TAVRIN_WEB_DIST: '' });
  base = server.baseUrl;
};

beforeAll(async () => {
  tmp = mkdtempSync(join(tmpdir(), 'tavrin-notes-test-'));
  dataDir = join(tmp, 'data');
  await start();
  [alice, bob] = await Promise.all([signedIn(base, 'alice'), signedIn(base, 'bob')]);
});
afterAll(async () => {
  await server?.stop();
  killAll();
  rmSync(tmp, { recursive: true, force: true });
});

async function newNote(user: UserApi, fields: Record<string, unknown> = {}): Promise<any> {
  const answer = await user.post('/api/notes', { notebook_id: user.notebookId, title: 'A note', content: '', type: 'note', ...fields });
  expect(answer.status, JSON.stringify(answer.body)).toBe(201);
  return answer.body;
}

async function head(user: UserApi, id: string): Promise<any> {
  const answer = await user.get(`/api/notes/${id}`);
  expect(answer.status).toBe(200);
  return answer.body;
}

describe('POST /api/notes', () => {
  it('creates a note with the server-computed list fields', async () => {
    const note = await newNote(alice, { title: 'Plan', content: envelope('# Plan for 周一\n\nbuy milk') });
    expect(note).toMatchObject({
      notebook_id: alice.notebookId, title: 'Plan', type: 'note', rev: 1, preview: 'Plan for 周一', word_count: 16,
      starred: 0, pinned: 0, is_deleted: 0, deleted_at: null, tags: [], is_orphaned: 0,
      owner_id: alice.userId, author_id: alice.userId, content_path: '',
    });
    expect(note.id).toMatch(/^[0-9a-f]{24}$/);
    expect(note).not.toHaveProperty('content');
    expect(Math.abs(note.created_at - Date.now())).toBeLessThan(60_000);
    expect(note.updated_at).toBe(note.created_at);
  });

  it('takes a to-do list\'s own item count and gives it no preview', async () => {
    const todo = await newNote(alice, { type: 'todo', content: '{"items":[{"id":1},{"id":2}]}', word_count: 2 });
    expect(todo).toMatchObject({ type: 'todo', word_count: 2, preview: null });
  });

  it.each([
    ['no notebook', { notebook_id: undefined, title: 'x' }, 400, 'INVALID_BODY'],
    ['unknown notebook', { notebook_id: 'nope' }, 404, 'NOTEBOOK_NOT_FOUND'],
    ['unknown type', { type: 'sheet' }, 400, 'INVALID_BODY'],
    ['title not text', { title: 5 }, 400, 'INVALID_BODY'],
    ['title too long', { title: 'x'.repeat(1001) }, 400, 'INVALID_BODY'],
    ['content not text', { content: { a: 1 } }, 400, 'INVALID_BODY'],
    ['starred not a flag', { starred: 'yes' }, 400, 'INVALID_BODY'],
    ['unknown tag', { tags: ['missing-tag'] }, 400, 'INVALID_BODY'],
  ])('refuses %s', async (_name, fields, status, code) => {
    // An undefined notebook_id is left out of the JSON.
    const answer = await alice.post('/api/notes', { notebook_id: alice.notebookId, ...fields });
    expect(answer.status).toBe(status);
    expect(answer.body).toMatchObject({ error: code });
    expect(typeof answer.body.message).toBe('string');
  });

  it('refuses a notebook of another user, and callers without a token', async () => {
    expect((await bob.post('/api/notes', { notebook_id: alice.notebookId })).status).toBe(404);
    const anonymous = await call(base, 'POST', '/api/notes', { body: { notebook_id: alice.notebookId } });
    expect(anonymous.status).toBe(401);
  });

  it('answers malformed JSON with 400', async () => {
    const answer = await call(base, 'POST', '/api/notes', { token: alice.token, body: '{"notebook_id":' });
    expect(answer).toMatchObject({ status: 400, body: { error: 'INVALID_JSON' } });
  });
});

describe('GET /api/notes/<id> and /meta', () => {
  it('answers the full record with content, and meta with the five fields', async () => {
    const content = envelope('hello');
    const note = await newNote(alice, { content });
    const full = await head(alice, note.id);
    expect(full).toMatchObject({ id: note.id, content, rev: 1, preview: 'hello', word_count: 5 });
    const meta = await alice.get(`/api/notes/${note.id}/meta`);
    expect(meta.body).toEqual({ rev: 1, updated_at: note.updated_at, is_deleted: 0, deleted_at: null, notebook_id: alice.notebookId });
  });

  it.each(['/api/notes/0123456789abcdef01234567', '/api/notes/0123456789abcdef01234567/meta', '/api/notes/%E0%A4%A'])('404 for %s', async (path) => {
    const answer = await alice.get(path);
    expect(answer.status).toBe(404);
    expect(typeof answer.body.error).toBe('string');
  });
});

describe('PATCH /api/notes/<id>: revisions', () => {
  it('bumps rev on a content change only; title, star, pin, tags and moves keep it', async () => {
    const note = await newNote(alice, { content: envelope('one') });
    const saved = await alice.patch(`/api/notes/${note.id}`, { content: envelope('two words'), base_rev: 1, device_id: 'd-aaaa1111', client_id: 'c-1', origin_host: 'd-aaaa1111' });
    expect(saved.status).toBe(200);
    expect(saved.body).toMatchObject({ rev: 2, preview: 'two words', word_count: 8, conflicted: false, origin_host: 'd-aaaa1111' });
    expect(saved.body).not.toHaveProperty('content');
    expect(saved.body.updated_at).toBeGreaterThan(note.updated_at);

    const tag = (await alice.post('/api/tags', { name: 'rev-check' })).body;
    const other = (await alice.post('/api/notebooks', { shelf_id: alice.shelfId, name: 'Other' })).body;
    let last = saved.body.updated_at;
    for (const change of [{ title: 'Renamed' }, { starred: true }, { pinned: 1 }, { tags: [tag.id] }, { notebook_id: other.id }, { color: '#ff0000' }]) {
      const answer = await alice.patch(`/api/notes/${note.id}`, { ...change, client_id: 'c-1' });
      expect(answer.status, JSON.stringify(change)).toBe(200);
      expect(answer.body.rev).toBe(2);
      expect(answer.body.updated_at).toBeGreaterThan(last);
      last = answer.body.updated_at;
    }
    expect(await head(alice, note.id)).toMatchObject({
      rev: 2, title: 'Renamed', starred: 1, pinned: 1, tags: [tag.id], notebook_id: other.id, color: '#ff0000', content: envelope('two words'),
    });
    // The same content again is no change at all.
    const same = await alice.patch(`/api/notes/${note.id}`, { content: envelope('two words'), base_rev: 2 });
    expect(same.body).toMatchObject({ rev: 2, updated_at: last, conflicted: false });
  });

  it('refuses a stale base_rev with 409, keeps the refused content as a version and the head as it was', async () => {
    const note = await newNote(alice, { content: 'base' });
    await alice.patch(`/api/notes/${note.id}`, { content: 'from laptop', base_rev: 1, device_id: 'd-laptop01', client_id: 'c-l' });
    const refused = await alice.patch(`/api/notes/${note.id}`, { content: 'from phone', title: 'phone title', base_rev: 1, device_id: 'd-phone001', client_id: 'c-p' });
    expect(refused.status).toBe(409);
    expect(refused.body).toMatchObject({ error: 'REVISION_CONFLICT', head_rev: 2 });
    expect(typeof refused.body.message).toBe('string');
    expect(refused.body.ours_version_id).toMatch(/^[0-9a-f]{24}$/);

    const current = await head(alice, note.id);
    expect(current).toMatchObject({ rev: 2, content: 'from laptop', title: 'A note' });
    const versions = await alice.get(`/api/notes/${note.id}/versions`);
    const ours = versions.body.items.find((v: any) => v.id === refused.body.ours_version_id);
    expect(ours.comment).toMatch(/^conflict-ours:/);
    expect((await alice.get(`/api/notes/${note.id}/versions/${ours.id}`)).body).toEqual({ content: 'from phone' });

    const phone = await alice.get(`/api/notes/${note.id}/conflict?device_id=d-phone001&without_content=1`);
    expect(phone.body).toEqual({ conflicted: true, head_rev: 2, ours: { version_id: ours.id }, peers: [], quiet: true });
    const laptop = await alice.get(`/api/notes/${note.id}/conflict?device_id=d-laptop01`);
    expect(laptop.body).toMatchObject({ conflicted: true, head_rev: 2, head_content: 'from laptop' });
    expect(laptop.body).not.toHaveProperty('ours');

    // A stale base carrying the head's own content is no conflict.
    const echo = await alice.patch(`/api/notes/${note.id}`, { content: 'from laptop', base_rev: 1 });
    expect(echo).toMatchObject({ status: 200, body: { rev: 2, conflicted: false } });

    // The merge: refused while its base is not the head, then stored and the conflict cleared.
    const staleMerge = await alice.patch(`/api/notes/${note.id}`, { content: 'merged', base_rev: 1, resolve_conflict: true, device_id: 'd-phone001' });
    expect(staleMerge).toMatchObject({ status: 409, body: { head_rev: 2 } });
    const merge = await alice.patch(`/api/notes/${note.id}`, { content: 'merged', base_rev: 2, resolve_conflict: true, device_id: 'd-phone001' });
    expect(merge.body).toMatchObject({ rev: 3, conflicted: false });
    expect((await alice.get(`/api/notes/${note.id}/conflict?device_id=d-phone001`)).body).toMatchObject({ conflicted: false, head_rev: 3 });
  });

  it('accepts content without base_rev; overwriting another client\'s content archives it and says conflicted', async () => {
    const note = await newNote(alice, { content: '' });
    // First autosave after create: nothing to lose.
    const first = await alice.patch(`/api/notes/${note.id}`, { content: 'draft', client_id: 'c-page1' });
    expect(first.body).toMatchObject({ rev: 2, conflicted: false });
    // The same page saving again without a base: its own content, nothing archived.
    const again = await alice.patch(`/api/notes/${note.id}`, { content: 'draft 2', client_id: 'c-page1' });
    expect(again.body).toMatchObject({ rev: 3, conflicted: false });
    expect((await alice.get(`/api/notes/${note.id}/versions`)).body.items).toEqual([]);
    // Another page (e.g. an unload keep-alive) overwriting it: accepted, old head kept.
    const other = await alice.patch(`/api/notes/${note.id}`, { content: 'stale copy', client_id: 'c-page2' });
    expect(other.body).toMatchObject({ rev: 4, conflicted: true });
    const versions = (await alice.get(`/api/notes/${note.id}/versions`)).body.items;
    expect(versions).toHaveLength(1);
    expect(versions[0].comment).toMatch(/^legacy-overwrite:/);
    expect((await alice.get(`/api/notes/${note.id}/versions/${versions[0].id}`)).body.content).toBe('draft 2');
    expect((await head(alice, note.id)).content).toBe('stale copy');
  });

  it('takes word_count from mind-map saves and computes it for rich notes', async () => {
    const map = await newNote(alice, { type: 'mindmap', content: '{}' });
    const saved = await alice.patch(`/api/notes/${map.id}`, { content: '{"root":{"text":"abc"}}', word_count: 3 });
    expect(saved.body).toMatchObject({ word_count: 3, rev: 2, preview: null });
    const note = await newNote(alice, { content: 'abc' });
    const rich = await alice.patch(`/api/notes/${note.id}`, { content: 'abcdef', word_count: 999, base_rev: 1 });
    expect(rich.body.word_count).toBe(6);
  });

  it.each([
    ['base_rev negative', { content: 'x', base_rev: -1 }, 400],
    ['base_rev text', { content: 'x', base_rev: '1' }, 400],
    ['content a number', { content: 5 }, 400],
    ['tags not a list', { tags: 'a' }, 400],
    ['unknown tag', { tags: ['nope'] }, 400],
    ['starred text', { starred: 'true' }, 400],
    ['next_remind_at text', { next_remind_at: 'soon' }, 400],
    ['resolve_conflict without base_rev', { content: 'x', resolve_conflict: true }, 400],
    ['unknown notebook', { notebook_id: 'nope' }, 404],
  ])('refuses %s and changes nothing', async (_name, body, status) => {
    const note = await newNote(alice, { content: 'keep' });
    const answer = await alice.patch(`/api/notes/${note.id}`, body);
    expect(answer.status).toBe(status);
    expect(typeof answer.body.error).toBe('string');
    expect(await head(alice, note.id)).toMatchObject({ content: 'keep', rev: 1, updated_at: note.updated_at });
  });

  it('ignores record fields a replay may carry and the client clock', async () => {
    const note = await newNote(alice);
    const answer = await alice.patch(`/api/notes/${note.id}`, { title: 'T2', id: 'other', owner_id: 99, rev: 50, syncStatus: 'synced', updated_at: 1 });
    expect(answer.body).toMatchObject({ id: note.id, owner_id: alice.userId, rev: 1, title: 'T2' });
    expect(answer.body.updated_at).toBeGreaterThan(note.updated_at);
  });

  it('stores several MB of content and refuses bodies over the limit with 413', async () => {
    const note = await newNote(alice);
    const big = envelope(`${'长文本 text '.repeat(600_000)}`);
    expect(big.length).toBeGreaterThan(5_000_000);
    const saved = await alice.patch(`/api/notes/${note.id}`, { content: big, base_rev: 1 });
    expect(saved.status).toBe(200);
    expect(saved.body.word_count).toBe(7 * 600_000);
    expect((await head(alice, note.id)).content).toBe(big);
    const tooBig = await alice.patch(`/api/notes/${note.id}`, { content: 'x'.repeat(33 * 1024 * 1024), base_rev: 2 });
    expect(tooBig.status).toBe(413);
    expect((await alice.get(`/api/notes/${note.id}/meta`)).body.rev).toBe(2);
  });
});

describe('the save rules, versions and conflicts', () => {
  /** A note at rev 2 whose content "head" was saved by page c-A on device d-A; its versions so far. */
  async function savedByA(): Promise<{ id: string; before: string[] }> {
    const note = await newNote(alice, { content: 'one' });
    const saved = await alice.patch(`/api/notes/${note.id}`, { content: 'head', base_rev: 1, client_id: 'c-A', device_id: 'd-A', origin_host: 'd-A' });
    expect(saved.body).toMatchObject({ rev: 2 });
    const before = (await alice.get(`/api/notes/${note.id}/versions`)).body.items.map((v: any) => v.id);
    return { id: note.id, before };
  }

  /** The versions added since `before`, oldest first, as [comment prefix, content]. */
  async function added(id: string, before: string[]): Promise<[string, string][]> {
    const items = (await alice.get(`/api/notes/${id}/versions`)).body.items.filter((v: any) => !before.includes(v.id)).reverse();
    return Promise.all(
      items.map(async (v: any): Promise<[string, string]> => [v.comment.split(':')[0] + ':', (await alice.get(`/api/notes/${id}/versions/${v.id}`)).body.content]),
    );
  }

  it.each([
    ['base_rev at the head, same page', { content: 'mine', base_rev: 2, client_id: 'c-A', device_id: 'd-A' }, 200, 2 + 1, 'mine', false, []],
    ['base_rev at the head, another page', { content: 'mine', base_rev: 2, client_id: 'c-B', device_id: 'd-B' }, 200, 3, 'mine', false, [['snapshot:', 'head']]],
    ['stale base_rev', { content: 'mine', base_rev: 1, client_id: 'c-B', device_id: 'd-B' }, 409, 2, 'head', null, [['conflict-ours:', 'mine']]],
    ['stale base_rev from the device that wrote the head', { content: 'mine', base_rev: 1, client_id: 'c-A', device_id: 'd-A' }, 409, 2, 'head', null, [['conflict-ours:', 'mine']]],
    ['base_rev ahead of the head', { content: 'mine', base_rev: 7, client_id: 'c-B', device_id: 'd-B' }, 409, 2, 'head', null, [['conflict-ours:', 'mine']]],
    ['stale base_rev carrying the head content', { content: 'head', base_rev: 1, client_id: 'c-B' }, 200, 2, 'head', false, []],
    ['stale base_rev without content', { title: 'renamed', base_rev: 1, client_id: 'c-B' }, 200, 2, 'head', false, []],
    ['no base_rev, the page that wrote the head', { content: 'mine', client_id: 'c-A' }, 200, 3, 'mine', false, []],
    ['no base_rev, another page', { content: 'mine', client_id: 'c-B' }, 200, 3, 'mine', true, [['legacy-overwrite:', 'head']]],
    ['no base_rev and no client id', { content: 'mine' }, 200, 3, 'mine', true, [['legacy-overwrite:', 'head']]],
    ['a merge on the head', { content: 'merged', base_rev: 2, resolve_conflict: true, client_id: 'c-B' }, 200, 3, 'merged', false, [['conflict:', 'head']]],
    ['a merge on a moved head', { content: 'merged', base_rev: 1, resolve_conflict: true, client_id: 'c-B' }, 409, 2, 'head', null, []],
  ])('%s', async (_name, body, status, rev, content, conflicted, versions) => {
    const { id, before } = await savedByA();
    const answer = await alice.patch(`/api/notes/${id}`, body);
    expect(answer.status, JSON.stringify(answer.body)).toBe(status);
    if (status === 409) {
      expect(answer.body).toMatchObject({ error: 'REVISION_CONFLICT', head_rev: 2 });
    } else {
      expect(answer.body).toMatchObject({ rev, conflicted });
    }
    expect(await head(alice, id)).toMatchObject({ rev, content });
    expect(await added(id, before)).toEqual(versions);
  });

  it('records a refused save for its device and clears the record with a merge or a reset', async () => {
    const { id } = await savedByA();
    const refused = await alice.patch(`/api/notes/${id}`, { content: 'phone copy', base_rev: 1, device_id: 'd-phone', client_id: 'c-P' });
    expect(refused.status).toBe(409);
    const ours = refused.body.ours_version_id;
    const conflict = (device: string, withoutContent = true) =>
      alice.get(`/api/notes/${id}/conflict?device_id=${device}${withoutContent ? '&without_content=1' : ''}`).then((a) => a.body);
    expect(await conflict('d-phone')).toEqual({ conflicted: true, head_rev: 2, ours: { version_id: ours }, peers: [], quiet: true });
    expect(await conflict('d-A', false)).toEqual({ conflicted: true, head_rev: 2, head_content: 'head', peers: [], quiet: true });
    // The next refusal of the same device replaces its record.
    const again = await alice.patch(`/api/notes/${id}`, { content: 'phone copy 2', base_rev: 1, device_id: 'd-phone' });
    expect((await conflict('d-phone')).ours).toEqual({ version_id: again.body.ours_version_id });

    expect((await alice.post(`/api/notes/${id}/reset-sync`, {})).body).toEqual({ ok: true });
    expect(await conflict('d-phone')).toEqual({ conflicted: false, head_rev: 2, peers: [], quiet: true });
    // The refused copies stay in the history.
    expect((await alice.get(`/api/notes/${id}/versions/${ours}`)).body).toEqual({ content: 'phone copy' });
  });

  it('lists versions newest first and answers 410 for a version that is gone', async () => {
    const { id } = await savedByA();
    for (const [content, client] of [['b', 'c-B'], ['c', 'c-C'], ['d', 'c-D']]) {
      const rev = (await alice.get(`/api/notes/${id}/meta`)).body.rev;
      expect((await alice.patch(`/api/notes/${id}`, { content, base_rev: rev, client_id: client })).status).toBe(200);
    }
    const items = (await alice.get(`/api/notes/${id}/versions`)).body.items;
    expect(items.map((v: any) => v.rev)).toEqual([4, 3, 2, 1]);
    for (const item of items) expect(Object.keys(item).sort()).toEqual(['comment', 'created_at', 'id', 'rev']);
    const times = items.map((v: any) => v.created_at);
    expect([...times].sort((a, b) => b - a)).toEqual(times);
    expect((await alice.get(`/api/notes/${id}/versions/${items[0].id}`)).body).toEqual({ content: 'c' });

    const gone = await alice.get(`/api/notes/${id}/versions/0123456789abcdef01234567`);
    expect(gone).toMatchObject({ status: 410, body: { error: 'VERSION_GONE' } });
    // Another user's note: the note is unknown.
    expect((await bob.get(`/api/notes/${id}/versions/${items[0].id}`)).body.error).toBe('NOTE_NOT_FOUND');
  });

  it('keeps the newest 50 versions, and always the one an open conflict names', async () => {
    const { id } = await savedByA();
    const refused = await alice.patch(`/api/notes/${id}`, { content: 'kept while open', base_rev: 1, device_id: 'd-late' });
    const firstSnapshot = (await alice.get(`/api/notes/${id}/versions`)).body.items.at(-1);
    for (let i = 0; i < 55; i++) {
      // Alternating pages: each save keeps the content it replaces.
      const answer = await alice.patch(`/api/notes/${id}`, { content: `text ${i}`, base_rev: 2 + i, client_id: i % 2 ? 'c-A' : 'c-B' });
      expect(answer.status).toBe(200);
    }
    const items = (await alice.get(`/api/notes/${id}/versions`)).body.items;
    expect(items).toHaveLength(51);
    expect(items.filter((v: any) => v.comment.startsWith('snapshot:'))).toHaveLength(50);
    expect((await alice.get(`/api/notes/${id}/versions/${refused.body.ours_version_id}`)).body).toEqual({ content: 'kept while open' });
    expect((await alice.get(`/api/notes/${id}/versions/${firstSnapshot.id}`)).status).toBe(410);
  });

  it('keeps accepted history under contention: refused copies have their own budget and identical ones are kept once', async () => {
    const { id } = await savedByA();
    const kind = (v: any): string => v.comment.slice(0, v.comment.indexOf(':') + 1);
    let rev = 2;
    // Sustained contention: two pages take turns saving (each save keeps what the other wrote),
    // while stale devices keep sending refused saves, most of them the same content again and again.
    for (let i = 0; i < 60; i++) {
      const accepted = await alice.patch(`/api/notes/${id}`, { content: `accepted ${i}`, base_rev: rev, client_id: i % 2 ? 'c-A' : 'c-B' });
      expect(accepted.status).toBe(200);
      rev = accepted.body.rev;
      const content = i % 3 === 0 ? `stale draft ${i}` : 'the same stale draft';
      const refused = await alice.patch(`/api/notes/${id}`, { content, base_rev: 1, device_id: `d-stale-${i % 4}` });
      expect(refused.status).toBe(409);
    }
    const items = (await alice.get(`/api/notes/${id}/versions`)).body.items;
    const snapshots = items.filter((v: any) => kind(v) === 'snapshot:');
    const copies = items.filter((v: any) => kind(v) === 'conflict-ours:');
    // The newest 50 accepted contents all survive.
    expect(snapshots).toHaveLength(50);
    expect(snapshots.map((v: any) => v.rev)).toEqual(Array.from({ length: 50 }, (_, i) => rev - 1 - i));
    // Refused copies: at most their own budget, plus those an open conflict names.
    const contents = await Promise.all(copies.map(async (v: any) => (await alice.get(`/api/notes/${id}/versions/${v.id}`)).body.content));
    expect(new Set(contents).size).toBe(contents.length);
    expect(contents.filter((c: string) => c === 'the same stale draft')).toHaveLength(1);
    expect(copies.length).toBeLessThanOrEqual(20 + 4);
    // Every device's open conflict names a version that is still there, with its refused content.
    for (let d = 0; d < 4; d++) {
      const state = (await alice.get(`/api/notes/${id}/conflict?device_id=d-stale-${d}&without_content=1`)).body;
      const kept = await alice.get(`/api/notes/${id}/versions/${state.ours.version_id}`);
      expect([d, kept.status]).toEqual([d, 200]);
    }
  });

  it('names one kept copy for repeated identical refusals, renewed to the latest one', async () => {
    const { id } = await savedByA();
    const first = await alice.patch(`/api/notes/${id}`, { content: 'offline edit', base_rev: 1, device_id: 'd-one' });
    const again = await alice.patch(`/api/notes/${id}`, { content: 'offline edit', base_rev: 1, device_id: 'd-two' });
    expect([first.status, again.status]).toEqual([409, 409]);
    expect(again.body.ours_version_id).toBe(first.body.ours_version_id);
    const copies = (await alice.get(`/api/notes/${id}/versions`)).body.items.filter((v: any) => v.comment.startsWith('conflict-ours:'));
    expect(copies).toEqual([expect.objectContaining({ id: first.body.ours_version_id, comment: 'conflict-ours: base rev 1, head rev 2, device d-two' })]);
    for (const device of ['d-one', 'd-two']) {
      const state = (await alice.get(`/api/notes/${id}/conflict?device_id=${device}&without_content=1`)).body;
      expect(state.ours).toEqual({ version_id: first.body.ours_version_id });
    }
    // A different refused content is a copy of its own.
    const other = await alice.patch(`/api/notes/${id}`, { content: 'another offline edit', base_rev: 1, device_id: 'd-one' });
    expect(other.body.ours_version_id).not.toBe(first.body.ours_version_id);
  });

  it('restores a version: rev + 1, the replaced content kept as "restore:", conflicts left as they are', async () => {
    const { id } = await savedByA();
    await alice.patch(`/api/notes/${id}`, { content: envelope('newer text'), base_rev: 2, client_id: 'c-B' });
    await alice.patch(`/api/notes/${id}`, { content: 'refused', base_rev: 1, device_id: 'd-other' });
    const snapshot = (await alice.get(`/api/notes/${id}/versions`)).body.items.find((v: any) => v.comment.startsWith('snapshot:') && v.rev === 2);

    const restored = await alice.post(`/api/notes/${id}/versions/${snapshot.id}/restore`, {});
    expect(restored.status).toBe(200);
    expect(restored.body).toMatchObject({ id, rev: 4, preview: 'head', word_count: 4 });
    expect(restored.body).not.toHaveProperty('content');
    expect(await head(alice, id)).toMatchObject({ rev: 4, content: 'head' });
    const latest = (await alice.get(`/api/notes/${id}/versions`)).body.items[0];
    expect(latest).toMatchObject({ rev: 3 });
    expect(latest.comment).toMatch(/^restore:/);
    expect((await alice.get(`/api/notes/${id}/versions/${latest.id}`)).body.content).toBe(envelope('newer text'));
    expect((await alice.get(`/api/notes/${id}/conflict?device_id=d-other&without_content=1`)).body.conflicted).toBe(true);

    // Restoring what the note already holds changes nothing.
    const same = await alice.post(`/api/notes/${id}/versions/${snapshot.id}/restore`, {});
    expect(same.body).toMatchObject({ rev: 4, updated_at: restored.body.updated_at });

    expect((await alice.post(`/api/notes/${id}/versions/0123456789abcdef01234567/restore`, {})).status).toBe(410);
    expect((await bob.post(`/api/notes/${id}/versions/${snapshot.id}/restore`, {})).status).toBe(404);
    expect((await head(alice, id)).rev).toBe(4);
  });
});

describe('GET /api/notes filters', () => {
  let carol: UserApi;
  const ids: Record<string, string> = {};

  beforeAll(async () => {
    carol = await signedIn(base, 'carol');
    const child = (await carol.post('/api/notebooks', { parent_id: carol.notebookId, name: 'Child' })).body;
    const shelf2 = (await carol.post('/api/shelves', { name: 'Second' })).body;
    const other = (await carol.post('/api/notebooks', { shelf_id: shelf2.id, name: 'Elsewhere' })).body;
    const tag = (await carol.post('/api/tags', { name: 'work' })).body;
    ids.tag = tag.id;
    ids.shelf = carol.shelfId;
    ids.notebook = carol.notebookId;
    // Created in this order: later notes are newer.
    ids.starred = (await newNote(carol, { title: 'starred', starred: true })).id;
    ids.tagged = (await newNote(carol, { title: 'tagged', notebook_id: child.id, tags: [tag.id] })).id;
    ids.todo = (await newNote(carol, { title: 'todo', type: 'todo', content: '{}' })).id;
    ids.trashed = (await newNote(carol, { title: 'trashed' })).id;
    await carol.del(`/api/notes/${ids.trashed}`);
    ids.pinned = (await newNote(carol, { title: 'pinned', notebook_id: other.id, pinned: 1 })).id;
    ids.plain = (await newNote(carol, { title: 'plain' })).id;
  });

  const titles = async (query: string): Promise<{ titles: string[]; total: number; items: any[] }> => {
    const answer = await carol.get(`/api/notes${query}`);
    expect(answer.status, JSON.stringify(answer.body)).toBe(200);
    return { titles: answer.body.items.map((n: any) => n.title), total: answer.body.total, items: answer.body.items };
  };

  it.each([
    ['', ['pinned', 'plain', 'tagged', 'starred'], 4],
    ['?notebook_id={notebook}', ['plain', 'starred'], 2],
    ['?shelf_id={shelf}', ['plain', 'tagged', 'starred'], 3],
    ['?starred=true', ['starred'], 1],
    ['?trash=true', ['trashed'], 1],
    ['?tag={tag}', ['tagged'], 1],
    ['?type=todo', ['todo'], 1],
    ['?per_page=2', ['pinned', 'plain'], 4],
    ['?sort=created', ['pinned', 'plain', 'tagged', 'starred'], 4],
    ['?sort=title', ['pinned', 'plain', 'starred', 'tagged'], 4],
    ['?notebook_id=0123456789abcdef01234567', [], 0],
  ])('GET /api/notes%s', async (template, expected, total) => {
    const query = template.replace(/\{(\w+)\}/g, (_m, key: string) => ids[key]!);
    const answer = await titles(query);
    expect(answer.titles).toEqual(expected);
    expect(answer.total).toBe(total);
    for (const item of answer.items) {
      expect(item).not.toHaveProperty('content');
      expect(item).toMatchObject({ owner_id: carol.userId, is_orphaned: 0 });
      expect(Array.isArray(item.tags)).toBe(true);
    }
  });

  it.each(['?per_page=0', '?per_page=x', '?sort=random', '?starred=maybe', '?type=sheet'])('refuses %s with 400', async (query) => {
    const answer = await carol.get(`/api/notes${query}`);
    expect(answer).toMatchObject({ status: 400, body: { error: 'INVALID_QUERY' } });
  });

  it('never lists another user\'s notes', async () => {
    const mine = await titles('');
    const bobs = await bob.get('/api/notes');
    const ownIds = new Set(mine.items.map((n) => n.id));
    expect(bobs.body.items.some((n: any) => ownIds.has(n.id))).toBe(false);
    expect(bobs.body.items.every((n: any) => n.owner_id === bob.userId)).toBe(true);
    expect((await bob.get(`/api/notes?notebook_id=${carol.notebookId}`)).body).toEqual({ items: [], total: 0 });
  });
});

describe('GET /api/notes answered again', () => {
  it('reflects every kind of change, also one written by another database connection', async () => {
    const notebook = (await alice.post('/api/notebooks', { shelf_id: alice.shelfId, name: 'Listed again', parent_id: null })).body;
    const note = await newNote(alice, { notebook_id: notebook.id, title: 'first title', content: envelope('first words') });
    const other = await newNote(bob, { title: 'bob note' });
    const item = async (query = ''): Promise<any> => {
      const answer = await alice.get(`/api/notes${query}`);
      expect(answer.status).toBe(200);
      return answer.body.items.find((n: any) => n.id === note.id);
    };
    let tagId = '';
    const steps: [string, () => Promise<unknown>, string, (listed: any) => void][] = [
      ['a title', () => alice.patch(`/api/notes/${note.id}`, { title: 'second title' }), '', (n) => expect(n.title).toBe('second title')],
      ['the content', () => alice.patch(`/api/notes/${note.id}`, { content: envelope('other words'), base_rev: 1 }), '', (n) => expect([n.rev, n.preview]).toEqual([2, 'other words'])],
      ['a star', () => alice.patch(`/api/notes/${note.id}`, { starred: true }), '?starred=true', (n) => expect(n.starred).toBe(1)],
      [
        'a tag put on',
        async () => {
          tagId = (await alice.post('/api/tags', { name: 'listed-tag' })).body.id;
          return alice.patch(`/api/notes/${note.id}`, { tags: [tagId] });
        },
        '',
        (n) => expect(n.tags).toEqual([tagId]),
      ],
      ['the tag deleted', () => alice.del(`/api/tags/${tagId}`), '', (n) => expect(n.tags).toEqual([])],
      ['another user\'s note', () => bob.patch(`/api/notes/${other.id}`, { title: 'bob renamed' }), '', (n) => expect(n.title).toBe('second title')],
      ['the trash', () => alice.del(`/api/notes/${note.id}`), '?trash=true', (n) => expect([n.is_deleted, n.is_orphaned]).toEqual([1, 0])],
      ['its notebook deleted', () => alice.del(`/api/notebooks/${notebook.id}`), '?trash=true', (n) => expect(n.is_orphaned).toBe(1)],
    ];
    for (const [what, change, query, check] of steps) {
      const before = await alice.get(`/api/notes${query}`);
      // Asked twice without a change: the same answer.
      expect((await alice.get(`/api/notes${query}`)).body, what).toEqual(before.body);
      await change();
      check(await item(query));
    }
    expect(await item()).toBeUndefined();

    // A change made outside this server's own connection (a repair tool, a second process).
    await item('?trash=true');
    const outside = new BetterSqlite3(join(dataDir, 'tavrin.db'));
    try {
      outside.pragma('busy_timeout = 5000');
      outside.prepare('UPDATE notes SET title = ? WHERE id = ?').run('written outside', note.id);
    } finally {
      outside.close();
    }
    expect((await item('?trash=true')).title).toBe('written outside');
  });
});

describe('bulk, duplicate, move', () => {
  it('creates the valid notes of a bulk import in order and skips the others', async () => {
    const answer = await alice.post('/api/notes/bulk', {
      notebook_id: alice.notebookId,
      notes: [
        { title: 'one', content: '<!-- tavrin:html:' + Buffer.from('<p>first</p>').toString('base64') + ' -->\n\nfirst', type: 'note' },
        { title: 5, content: 'bad title' },
        'not a note',
        { title: 'two', content: 'second' },
        { title: 'three', content: '' },
      ],
    });
    expect(answer.status).toBe(201);
    expect(answer.body.items.map((n: any) => [n.title, n.preview, n.rev])).toEqual([['one', 'first', 1], ['two', 'second', 1], ['three', null, 1]]);
  });

  it.each([
    [{ notebook_id: 'nope', notes: [] }, 404],
    [{ notes: [] }, 400],
    [{ notebook_id: 'x', notes: 'many' }, 400],
  ])('refuses bulk %j', async (body, status) => {
    expect((await alice.post('/api/notes/bulk', body)).status).toBe(status);
  });

  it('duplicates a note with content, tags and a marked title', async () => {
    const tag = (await alice.post('/api/tags', { name: 'dup' })).body;
    const note = await newNote(alice, { title: 'Source', content: envelope('copy me'), tags: [tag.id], starred: true });
    await alice.patch(`/api/notes/${note.id}`, { content: envelope('copy me now'), base_rev: 1 });
    const copy = await alice.post(`/api/notes/${note.id}/duplicate`);
    expect(copy.status).toBe(201);
    expect(copy.body).toMatchObject({ title: 'Source (copy)', content: envelope('copy me now'), rev: 1, tags: [tag.id], starred: 0, preview: 'copy me now' });
    expect(copy.body.id).not.toBe(note.id);
    const zh = await signedIn(base, 'dana', 'zh-CN');
    const zhNote = await newNote(zh, { title: '笔记' });
    expect((await zh.post(`/api/notes/${zhNote.id}/duplicate`)).body.title).toBe('笔记 (副本)');
  });

  it('moves a note without touching its revision', async () => {
    const target = (await alice.post('/api/notebooks', { shelf_id: alice.shelfId, name: 'Target' })).body;
    const note = await newNote(alice);
    const moved = await alice.post(`/api/notes/${note.id}/move`, { notebook_id: target.id });
    expect(moved.status).toBe(204);
    expect(await head(alice, note.id)).toMatchObject({ notebook_id: target.id, rev: 1 });
    expect((await alice.post(`/api/notes/${note.id}/move`, { notebook_id: 'nope' })).status).toBe(404);
    expect((await alice.post(`/api/notes/${note.id}/move`, {})).status).toBe(400);
    expect((await alice.post(`/api/notes/${note.id}/move`, { notebook_id: bob.notebookId })).status).toBe(404);
  });
});

describe('trash: delete, restore, delete for good', () => {
  it('soft-deletes, restores and deletes for good', async () => {
    const note = await newNote(alice, { content: 'x' });
    expect((await alice.del(`/api/notes/${note.id}`)).status).toBe(204);
    const meta = (await alice.get(`/api/notes/${note.id}/meta`)).body;
    expect(meta).toMatchObject({ is_deleted: 1, rev: 1 });
    expect(typeof meta.deleted_at).toBe('number');
    expect((await alice.get(`/api/notes/${note.id}`)).body).toMatchObject({ is_deleted: 1, content: 'x' });
    // Deleting again keeps the first deletion time.
    expect((await alice.del(`/api/notes/${note.id}`)).status).toBe(204);
    expect((await alice.get(`/api/notes/${note.id}/meta`)).body.deleted_at).toBe(meta.deleted_at);

    const restored = await alice.post(`/api/notes/${note.id}/restore`, {});
    expect(restored.body).toMatchObject({ is_deleted: 0, deleted_at: null, notebook_id: alice.notebookId });
    expect((await alice.del(`/api/notes/${note.id}/permanent`)).body).toMatchObject({ error: 'NOTE_NOT_IN_TRASH' });

    await alice.del(`/api/notes/${note.id}`);
    expect((await alice.del(`/api/notes/${note.id}/permanent`)).status).toBe(204);
    for (const path of [`/api/notes/${note.id}/meta`, `/api/notes/${note.id}`, `/api/notes/${note.id}/versions`]) {
      expect((await alice.get(path)).status).toBe(404);
    }
    expect((await alice.del(`/api/notes/${note.id}`)).status).toBe(404);
    expect((await alice.del(`/api/notes/${note.id}/permanent`)).status).toBe(404);
  });

  it('restores into a chosen notebook, and an orphaned note into its former shelf', async () => {
    const doomed = (await alice.post('/api/notebooks', { shelf_id: alice.shelfId, name: 'Doomed' })).body;
    const target = (await alice.post('/api/notebooks', { shelf_id: alice.shelfId, name: 'Chosen' })).body;
    const a = await newNote(alice, { notebook_id: doomed.id });
    const b = await newNote(alice, { notebook_id: doomed.id });
    await alice.del(`/api/notes/${a.id}`);
    await alice.del(`/api/notes/${b.id}`);
    expect((await alice.del(`/api/notebooks/${doomed.id}`)).status).toBe(204);
    const trash = (await alice.get('/api/notes?trash=true')).body.items.filter((n: any) => n.id === a.id || n.id === b.id);
    expect(trash.map((n: any) => n.is_orphaned)).toEqual([1, 1]);

    expect((await alice.post(`/api/notes/${a.id}/restore`, { notebook_id: 'nope' })).status).toBe(404);
    expect((await alice.post(`/api/notes/${a.id}/restore`, { notebook_id: target.id })).body).toMatchObject({ notebook_id: target.id, is_deleted: 0, is_orphaned: 0 });
    const inPlace = (await alice.post(`/api/notes/${b.id}/restore`, {})).body;
    expect(inPlace).toMatchObject({ is_deleted: 0, is_orphaned: 0 });
    const notebooks = (await alice.get(`/api/notebooks?shelf_id=${alice.shelfId}`)).body.items.map((n: any) => n.id);
    expect(notebooks).toContain(inPlace.notebook_id);
  });
});

describe('isolation between users', () => {
  it('answers 404 to every call on another user\'s note and changes nothing', async () => {
    const note = await newNote(alice, { content: 'private', title: 'Mine' });
    const before = await head(alice, note.id);
    const attempts: [string, () => Promise<{ status: number }>][] = [
      ['get', () => bob.get(`/api/notes/${note.id}`)],
      ['meta', () => bob.get(`/api/notes/${note.id}/meta`)],
      ['patch', () => bob.patch(`/api/notes/${note.id}`, { content: 'hacked', title: 'x' })],
      ['duplicate', () => bob.post(`/api/notes/${note.id}/duplicate`)],
      ['move', () => bob.post(`/api/notes/${note.id}/move`, { notebook_id: bob.notebookId })],
      ['delete', () => bob.del(`/api/notes/${note.id}`)],
      ['restore', () => bob.post(`/api/notes/${note.id}/restore`, {})],
      ['permanent', () => bob.del(`/api/notes/${note.id}/permanent`)],
      ['versions', () => bob.get(`/api/notes/${note.id}/versions`)],
      ['conflict', () => bob.get(`/api/notes/${note.id}/conflict?device_id=d`)],
      ['reset-sync', () => bob.post(`/api/notes/${note.id}/reset-sync`)],
      ['version restore', () => bob.post(`/api/notes/${note.id}/versions/0123456789abcdef01234567/restore`)],
    ];
    for (const [name, attempt] of attempts) expect((await attempt()).status, name).toBe(404);
    expect(await head(alice, note.id)).toEqual(before);
  });
});

describe('note events on the notification socket', () => {
  it('tells the owner\'s sockets about saves and refused saves, and nobody else', async () => {
    const listen = async (user: UserApi): Promise<{ socket: WebSocket; messages: any[] }> => {
      const ticket = (await user.post('/api/ws-ticket', { scope: 'notify' })).body.ticket;
      const socket = new WebSocket(`${base.replace('http', 'ws')}/notifications/ws?ticket=${encodeURIComponent(ticket)}`);
      const messages: any[] = [];
      socket.on('message', (data) => messages.push(JSON.parse(String(data))));
      await new Promise((resolve, reject) => socket.once('open', resolve).once('error', reject));
      return { socket, messages };
    };
    const [own, other] = await Promise.all([listen(alice), listen(bob)]);
    try {
      const note = await newNote(alice, { content: 'a' });
      await alice.patch(`/api/notes/${note.id}`, { content: 'b', base_rev: 1, client_id: 'c-events' });
      const refused = await alice.patch(`/api/notes/${note.id}`, { content: 'c', base_rev: 1, device_id: 'd-events' });
      await expect.poll(() => own.messages.length).toBeGreaterThanOrEqual(2);
      expect(own.messages).toEqual([
        { kind: 'note.updated', note_id: note.id, origin_client_id: 'c-events', rev: 2 },
        { kind: 'note.conflict', note_id: note.id, head_rev: 2, ours_version_id: refused.body.ours_version_id },
      ]);
      expect(other.messages).toEqual([]);
    } finally {
      own.socket.close();
      other.socket.close();
    }
  });
});

describe('persistence', () => {
  it('keeps notes, revisions and tags across a restart', async () => {
    const tag = (await alice.post('/api/tags', { name: 'kept' })).body;
    const note = await newNote(alice, { content: 'v1', tags: [tag.id] });
    await alice.patch(`/api/notes/${note.id}`, { content: 'v2', base_rev: 1 });
    const before = await head(alice, note.id);
    await server.stop();
    await start();
    const after = await call(base, 'GET', `/api/notes/${note.id}`, { token: alice.token });
    expect(after.status).toBe(200);
    expect(after.body).toEqual(before);
    expect(after.body).toMatchObject({ content: 'v2', rev: 2, tags: [tag.id] });
  });
});
