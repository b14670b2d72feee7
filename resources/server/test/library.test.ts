import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { call } from './support/api';
import { signedIn, type UserApi } from './support/library';
import { killAll, startServer, type RunningServer } from './support/server-process';

let tmp: string;
let server: RunningServer;
let base: string;
let alice: UserApi;
let bob: UserApi;

beforeAll(async () => {
  tmp = mkdtempSync(join(tmpdir(), 'tavrin-library-test-'));
  server = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: join(tmp, 'data'), TAVRIN_WEB_DIST: '' });
  base = server.baseUrl;
  [alice, bob] = await Promise.all([signedIn(base, 'alice'), signedIn(base, 'bob')]);
});
afterAll(async () => {
  await server?.stop();
  killAll();
  rmSync(tmp, { recursive: true, force: true });
});

const created = async (user: UserApi, path: string, body: Record<string, unknown>): Promise<any> => {
  const answer = await user.post(path, body);
  expect(answer.status, JSON.stringify(answer.body)).toBe(201);
  return answer.body;
};
const notebook = (user: UserApi, body: Record<string, unknown>) => created(user, '/api/notebooks', body);
const note = (user: UserApi, notebookId: string, fields: Record<string, unknown> = {}) =>
  created(user, '/api/notes', { notebook_id: notebookId, title: 'n', content: 'text', ...fields });

describe('a new account', () => {
  it('starts with one shelf holding one notebook, named in its language', async () => {
    const zh = await signedIn(base, 'zhang', 'zh-CN');
    const shelves = (await zh.get('/api/shelves')).body.items;
    expect(shelves).toEqual([expect.objectContaining({ id: zh.shelfId, name: '我的书架', note_count: 0 })]);
    const notebooks = (await zh.get('/api/notebooks')).body.items;
    expect(notebooks).toEqual([
      expect.objectContaining({ id: zh.notebookId, shelf_id: zh.shelfId, parent_id: null, name: '我的笔记本', note_count: 0, is_smart: 0, is_encrypted: 0 }),
    ]);
    expect((await alice.get('/api/shelves')).body.items[0].name).toBe('My shelf');
  });

  it('answers /users/me with its profile', async () => {
    const me = await alice.get('/api/users/me');
    expect(me.body).toMatchObject({ id: alice.userId, username: 'alice', notebook_max_depth: 5 });
  });
});

describe('shelves', () => {
  it('creates, renames, counts and deletes a shelf', async () => {
    const shelf = await created(alice, '/api/shelves', { name: '  Work  ' });
    expect(shelf).toMatchObject({ name: 'Work', note_count: 0, sort_order: 0 });
    const renamed = await alice.patch(`/api/shelves/${shelf.id}`, { name: 'Job' });
    expect(renamed.body).toMatchObject({ id: shelf.id, name: 'Job' });

    const top = await notebook(alice, { shelf_id: shelf.id, name: 'Top' });
    const child = await notebook(alice, { parent_id: top.id, name: 'Child' });
    await note(alice, top.id);
    await note(alice, child.id);
    await note(alice, child.id, { type: 'todo', content: '{}' });
    const trashed = await note(alice, child.id);
    await alice.del(`/api/notes/${trashed.id}`);
    const listed = (await alice.get('/api/shelves')).body.items.find((s: any) => s.id === shelf.id);
    expect(listed.note_count).toBe(2);

    expect((await alice.del(`/api/shelves/${shelf.id}`)).body).toMatchObject({ error: 'SHELF_NOT_EMPTY' });
    // Live notes keep the notebooks; once they are trashed the notebooks can go, but the trash still holds the shelf.
    for (const n of (await alice.get(`/api/notes?shelf_id=${shelf.id}`)).body.items) await alice.del(`/api/notes/${n.id}`);
    const todo = (await alice.get('/api/notes?type=todo')).body.items.find((n: any) => n.notebook_id === child.id);
    await alice.del(`/api/notes/${todo.id}`);
    expect((await alice.del(`/api/notebooks/${top.id}`)).status).toBe(204);
    const hidden = await alice.del(`/api/shelves/${shelf.id}`);
    expect(hidden).toMatchObject({ status: 409, body: { error: 'SHELF_HAS_HIDDEN_NOTES' } });
    for (const n of (await alice.get('/api/notes?trash=true')).body.items) {
      if (n.is_orphaned) expect((await alice.del(`/api/notes/${n.id}/permanent`)).status).toBe(204);
    }
    expect((await alice.del(`/api/shelves/${shelf.id}`)).status).toBe(204);
    expect((await alice.get('/api/shelves')).body.items.some((s: any) => s.id === shelf.id)).toBe(false);
    expect((await alice.del(`/api/shelves/${shelf.id}`)).status).toBe(404);
  });

  it.each([
    ['POST', '/api/shelves', {}, 400],
    ['POST', '/api/shelves', { name: '   ' }, 400],
    ['POST', '/api/shelves', { name: 'x'.repeat(201) }, 400],
    ['POST', '/api/shelves', { name: 7 }, 400],
    ['PATCH', '/api/shelves/missing', { name: 'x' }, 404],
    ['PATCH', '/api/shelves/{alice}', { name: '' }, 400],
    ['DELETE', '/api/shelves/missing', undefined, 404],
  ])('%s %s %j → %i', async (method, path, body, status) => {
    const answer = await call(base, method, path.replace('{alice}', alice.shelfId), { token: alice.token, body });
    expect(answer.status).toBe(status);
    expect(typeof answer.body.error).toBe('string');
  });
});

describe('notebooks', () => {
  it('nests notebooks, renames, recolours and lists them by shelf', async () => {
    const a = await notebook(alice, { shelf_id: alice.shelfId, name: 'A' });
    const b = await notebook(alice, { shelf_id: alice.shelfId, name: 'B', parent_id: a.id });
    expect(b).toMatchObject({ parent_id: a.id, shelf_id: alice.shelfId, note_count: 0, icon: null, color: null });
    const patched = await alice.patch(`/api/notebooks/${b.id}`, { icon: '📒', color: '#22c55e', shelf_id: 'ignored', parent_id: null });
    expect(patched.body).toMatchObject({ icon: '📒', color: '#22c55e', name: 'B', parent_id: a.id });
    const cleared = await alice.patch(`/api/notebooks/${b.id}`, { icon: null, name: ' B2 ' });
    expect(cleared.body).toMatchObject({ icon: null, color: '#22c55e', name: 'B2' });
    await note(alice, b.id);
    const listed = (await alice.get(`/api/notebooks?shelf_id=${alice.shelfId}`)).body.items;
    expect(listed.find((n: any) => n.id === b.id).note_count).toBe(1);
    expect(listed.find((n: any) => n.id === a.id).note_count).toBe(0);
  });

  it('moves a notebook with its descendants to another shelf and refuses cycles', async () => {
    const shelf2 = await created(alice, '/api/shelves', { name: 'Shelf 2' });
    const top = await notebook(alice, { shelf_id: alice.shelfId, name: 'Top' });
    const mid = await notebook(alice, { parent_id: top.id, name: 'Mid' });
    const leaf = await notebook(alice, { parent_id: mid.id, name: 'Leaf' });

    for (const target of [top.id, mid.id, leaf.id]) {
      const cycle = await alice.post(`/api/notebooks/${top.id}/move`, { parent_id: target });
      expect(cycle).toMatchObject({ status: 400, body: { error: 'NOTEBOOK_CYCLE' } });
    }
    const moved = await alice.post(`/api/notebooks/${top.id}/move`, { shelf_id: shelf2.id });
    expect(moved.body).toMatchObject({ id: top.id, shelf_id: shelf2.id, parent_id: null });
    const inShelf2 = (await alice.get(`/api/notebooks?shelf_id=${shelf2.id}`)).body.items.map((n: any) => n.id).sort();
    expect(inShelf2).toEqual([top.id, mid.id, leaf.id].sort());

    // Under another notebook: the parent decides the shelf.
    const home = await notebook(alice, { shelf_id: alice.shelfId, name: 'Home' });
    const under = await alice.post(`/api/notebooks/${mid.id}/move`, { parent_id: home.id });
    expect(under.body).toMatchObject({ parent_id: home.id, shelf_id: alice.shelfId });
    expect((await alice.get(`/api/notebooks?shelf_id=${alice.shelfId}`)).body.items.some((n: any) => n.id === leaf.id)).toBe(true);
    // Back to the top level.
    expect((await alice.post(`/api/notebooks/${mid.id}/move`, { parent_id: null })).body).toMatchObject({ parent_id: null, shelf_id: alice.shelfId });

    expect((await alice.post(`/api/notebooks/${mid.id}/move`, { parent_id: 'nope' })).status).toBe(404);
    expect((await alice.post(`/api/notebooks/${mid.id}/move`, { shelf_id: 'nope' })).status).toBe(404);
    expect((await alice.post(`/api/notebooks/${mid.id}/move`, { parent_id: home.id, shelf_id: shelf2.id })).status).toBe(400);
    expect((await alice.post(`/api/notebooks/${mid.id}/move`, { parent_id: bob.notebookId })).status).toBe(404);
  });

  it('keeps nesting within the user\'s depth limit', async () => {
    const limited = await signedIn(base, 'shallow');
    expect((await limited.patch('/api/users/me', { notebook_max_depth: 2 })).status).toBe(200);
    const level2 = await notebook(limited, { parent_id: limited.notebookId, name: 'L2' });
    const tooDeep = await limited.post('/api/notebooks', { parent_id: level2.id, name: 'L3' });
    expect(tooDeep).toMatchObject({ status: 400, body: { error: 'NOTEBOOK_TOO_DEEP', limit: 2 } });
    // A two-level subtree cannot go under a top-level notebook either.
    const other = await notebook(limited, { shelf_id: limited.shelfId, name: 'Other' });
    const move = await limited.post(`/api/notebooks/${limited.notebookId}/move`, { parent_id: other.id });
    expect(move.body).toMatchObject({ error: 'NOTEBOOK_TOO_DEEP' });
    expect((await limited.post(`/api/notebooks/${level2.id}/move`, { parent_id: other.id })).status).toBe(200);
  });

  it('deletes a notebook with its sub-notebooks, refusing while they hold notes', async () => {
    const top = await notebook(alice, { shelf_id: alice.shelfId, name: 'Gone' });
    const child = await notebook(alice, { parent_id: top.id, name: 'Gone child' });
    const inside = await note(alice, child.id);
    expect((await alice.del(`/api/notebooks/${top.id}`)).body).toMatchObject({ error: 'NOTEBOOK_NOT_EMPTY' });
    await alice.del(`/api/notes/${inside.id}`);
    expect((await alice.del(`/api/notebooks/${top.id}`)).status).toBe(204);
    const ids = (await alice.get('/api/notebooks')).body.items.map((n: any) => n.id);
    expect(ids).not.toContain(top.id);
    expect(ids).not.toContain(child.id);
    expect((await alice.del(`/api/notebooks/${top.id}`)).status).toBe(404);
    // The trashed note outlives its notebook, marked as orphaned.
    const trashed = (await alice.get('/api/notes?trash=true')).body.items.find((n: any) => n.id === inside.id);
    expect(trashed.is_orphaned).toBe(1);
  });

  it.each([
    [{ name: 'x' }, 404],
    [{ shelf_id: 'missing', name: 'x' }, 404],
    [{ parent_id: 'missing', name: 'x' }, 404],
    [{ shelf_id: '{shelf}' }, 400],
    [{ shelf_id: '{shelf}', name: '' }, 400],
    [{ shelf_id: '{shelf}', name: 'x', icon: 5 }, 400],
    [{ shelf_id: '{shelf}', name: 'x', color: 'c'.repeat(33) }, 400],
    [{ shelf_id: '{shelf}', name: 'x', sort_order: 1.5 }, 400],
  ])('POST /api/notebooks %j → %i', async (body, status) => {
    const filled = JSON.parse(JSON.stringify(body).replace('{shelf}', alice.shelfId));
    const answer = await alice.post('/api/notebooks', filled);
    expect(answer.status).toBe(status);
    expect(typeof answer.body.error).toBe('string');
  });

  it('keeps users apart', async () => {
    const mine = await notebook(alice, { shelf_id: alice.shelfId, name: 'Private' });
    expect((await bob.patch(`/api/notebooks/${mine.id}`, { name: 'x' })).status).toBe(404);
    expect((await bob.post(`/api/notebooks/${mine.id}/move`, { parent_id: null })).status).toBe(404);
    expect((await bob.del(`/api/notebooks/${mine.id}`)).status).toBe(404);
    expect((await bob.post('/api/notebooks', { shelf_id: alice.shelfId, name: 'x' })).status).toBe(404);
    expect((await bob.post('/api/notebooks', { parent_id: mine.id, name: 'x' })).status).toBe(404);
    expect((await bob.patch(`/api/shelves/${alice.shelfId}`, { name: 'x' })).status).toBe(404);
    expect((await bob.del(`/api/shelves/${alice.shelfId}`)).status).toBe(404);
    expect((await bob.get('/api/notebooks')).body.items.map((n: any) => n.id)).toEqual([bob.notebookId]);
    expect((await bob.get(`/api/notebooks?shelf_id=${alice.shelfId}`)).body.items).toEqual([]);
    expect((await alice.get('/api/notebooks')).body.items.find((n: any) => n.id === mine.id).name).toBe('Private');
  });
});

describe('names the sidebar sends', () => {
  const long = 'x'.repeat(5000);

  it.each([
    ['POST', '/api/shelves', { name: long }],
    ['PATCH', '/api/shelves/{shelf}', { name: long }],
    ['POST', '/api/notebooks', { shelf_id: '{shelf}', name: long }],
    ['PATCH', '/api/notebooks/{notebook}', { name: long }],
    ['POST', '/api/tags', { name: long }],
    ['PATCH', '/api/tags/{tag}', { name: long }],
    ['PATCH', '/api/tags/{tag}', { name: '  ' }],
    ['PATCH', '/api/notebooks/{notebook}', { name: '' }],
  ])('%s %s with a name of %j is refused with a reason and changes nothing', async (method, path, body) => {
    const tag = await created(alice, '/api/tags', { name: `names-${Math.random()}` });
    const fill = (text: string) => text.replace('{shelf}', alice.shelfId).replace('{notebook}', alice.notebookId).replace('{tag}', tag.id);
    const before = JSON.stringify([(await alice.get('/api/shelves')).body, (await alice.get('/api/notebooks')).body, (await alice.get('/api/tags')).body]);
    const answer = await call(base, method, fill(path), { token: alice.token, body: JSON.parse(fill(JSON.stringify(body))) });
    expect(answer.status).toBe(400);
    expect(answer.body).toMatchObject({ error: 'INVALID_BODY', message: expect.stringMatching(/"name" must (be at most 200 characters|not be empty)/) });
    const after = JSON.stringify([(await alice.get('/api/shelves')).body, (await alice.get('/api/notebooks')).body, (await alice.get('/api/tags')).body]);
    expect(after).toBe(before);
  });

  it('keeps names with markup, slashes and exactly 200 characters as plain text', async () => {
    const names = ['<b>x</b>', '../x', 'a/b\\c', '<img src=x onerror=alert(1)>', 'y'.repeat(200)];
    for (const name of names) {
      const shelf = await created(alice, '/api/shelves', { name });
      const nb = await notebook(alice, { shelf_id: shelf.id, name });
      const renamed = await alice.patch(`/api/notebooks/${nb.id}`, { name: `${name}!`.slice(-200) });
      expect([shelf.name, nb.name, renamed.body.name]).toEqual([name, name, `${name}!`.slice(-200)]);
      expect((await alice.del(`/api/notebooks/${nb.id}`)).status).toBe(204);
      expect((await alice.del(`/api/shelves/${shelf.id}`)).status).toBe(204);
    }
    const tag = await created(alice, '/api/tags', { name: '<script>x</script>' });
    expect((await alice.get('/api/tags')).body.items.find((t: any) => t.id === tag.id).name).toBe('<script>x</script>');
  });
});

describe('tags as the sidebar changes them', () => {
  it('a style change sends icon and colour together; icon null goes back to the default icon', async () => {
    const tag = await created(alice, '/api/tags', { name: 'styled' });
    const styled = await alice.patch(`/api/tags/${tag.id}`, { icon: '★', color: '#3B82F6' });
    expect(styled).toMatchObject({ status: 200, body: { id: tag.id, name: 'styled', icon: '★', color: '#3B82F6' } });
    const cleared = await alice.patch(`/api/tags/${tag.id}`, { icon: null });
    expect(cleared.body).toMatchObject({ name: 'styled', icon: null, color: '#3B82F6' });
    const renamed = await alice.patch(`/api/tags/${tag.id}`, { name: ' renamed ' });
    expect(renamed.body).toMatchObject({ name: 'renamed', icon: null, color: '#3B82F6' });
    expect((await alice.patch(`/api/tags/${tag.id}`, { icon: 'i'.repeat(33) })).status).toBe(400);
    expect((await alice.get('/api/tags')).body.items.find((t: any) => t.id === tag.id)).toMatchObject({ name: 'renamed', icon: null });
  });
});

describe('nesting limit and cycles on moves', () => {
  it('a move into its own grandchild is refused and leaves the tree as it was', async () => {
    const top = await notebook(alice, { shelf_id: alice.shelfId, name: 'cycle-top' });
    const mid = await notebook(alice, { parent_id: top.id, name: 'cycle-mid' });
    const leaf = await notebook(alice, { parent_id: mid.id, name: 'cycle-leaf' });
    const before = (await alice.get('/api/notebooks')).body.items;
    const refused = await alice.post(`/api/notebooks/${top.id}/move`, { parent_id: leaf.id });
    expect(refused).toMatchObject({ status: 400, body: { error: 'NOTEBOOK_CYCLE', message: expect.any(String) } });
    expect((await alice.get('/api/notebooks')).body.items).toEqual(before);
  });

  it('a move that would take a subtree below the limit is refused with the limit; the tree stays', async () => {
    const user = await signedIn(base, 'mover');
    expect((await user.patch('/api/users/me', { notebook_max_depth: 3 })).status).toBe(200);
    const a = await notebook(user, { shelf_id: user.shelfId, name: 'a' });
    const b = await notebook(user, { parent_id: a.id, name: 'b' });
    const c = await notebook(user, { parent_id: b.id, name: 'c' });
    expect((await user.post('/api/notebooks', { parent_id: c.id, name: 'd' })).body).toMatchObject({ error: 'NOTEBOOK_TOO_DEEP', limit: 3 });
    // b spans two levels: under a level-2 notebook its child would sit at level 4.
    const other = await notebook(user, { shelf_id: user.shelfId, name: 'other' });
    const twoDown = await notebook(user, { parent_id: other.id, name: 'two' });
    const before = (await user.get('/api/notebooks')).body.items;
    const refused = await user.post(`/api/notebooks/${b.id}/move`, { parent_id: twoDown.id });
    expect(refused).toMatchObject({ status: 400, body: { error: 'NOTEBOOK_TOO_DEEP', limit: 3 } });
    expect((await user.get('/api/notebooks')).body.items).toEqual(before);
    expect((await user.post(`/api/notebooks/${c.id}/move`, { parent_id: twoDown.id })).status).toBe(200);
  });
});

describe('tags', () => {
  it('creates, counts, renames and deletes tags, taking them off notes', async () => {
    const tag = await created(alice, '/api/tags', { name: 'urgent', color: '#ef4444', icon: '🔥' });
    expect(tag).toMatchObject({ name: 'urgent', color: '#ef4444', icon: '🔥', count: 0 });
    // The same name again answers the existing tag instead of a twin.
    const again = await alice.post('/api/tags', { name: 'URGENT' });
    expect(again).toMatchObject({ status: 200, body: { id: tag.id } });

    const n = await note(alice, alice.notebookId, { tags: [tag.id] });
    const trashed = await note(alice, alice.notebookId, { tags: [tag.id] });
    await alice.del(`/api/notes/${trashed.id}`);
    expect((await alice.get('/api/tags')).body.items.find((t: any) => t.id === tag.id).count).toBe(1);

    const other = await created(alice, '/api/tags', { name: 'later' });
    expect((await alice.patch(`/api/tags/${tag.id}`, { name: 'Later' })).body).toMatchObject({ error: 'TAG_EXISTS' });
    expect((await alice.patch(`/api/tags/${tag.id}`, { name: 'now', icon: null })).body).toMatchObject({ name: 'now', icon: null, color: '#ef4444' });

    const before = (await alice.get(`/api/notes/${n.id}/meta`)).body;
    expect((await alice.del(`/api/tags/${tag.id}`)).status).toBe(204);
    const after = (await alice.get(`/api/notes/${n.id}`)).body;
    expect(after.tags).toEqual([]);
    expect(after.updated_at).toBeGreaterThan(before.updated_at);
    expect(after.rev).toBe(before.rev);
    expect((await alice.get('/api/tags')).body.items.map((t: any) => t.id)).toEqual(expect.not.arrayContaining([tag.id]));
    expect((await alice.del(`/api/tags/${tag.id}`)).status).toBe(404);
    expect((await bob.del(`/api/tags/${other.id}`)).status).toBe(404);
    expect((await bob.patch(`/api/tags/${other.id}`, { name: 'x' })).status).toBe(404);
    expect((await bob.post('/api/notes', { notebook_id: bob.notebookId, tags: [other.id] })).status).toBe(400);
    expect((await bob.get('/api/tags')).body.items).toEqual([]);
  });

  it.each([
    [{}, 400],
    [{ name: '' }, 400],
    [{ name: 'x', color: 3 }, 400],
    [{ name: 'x', icon: 'i'.repeat(33) }, 400],
  ])('POST /api/tags %j → %i', async (body, status) => {
    expect((await alice.post('/api/tags', body)).status).toBe(status);
  });

  it('needs a token', async () => {
    for (const path of ['/api/tags', '/api/shelves', '/api/notebooks', '/api/notes']) {
      expect((await call(base, 'GET', path)).status).toBe(401);
    }
  });
});
