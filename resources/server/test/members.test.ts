import type { Database } from 'better-sqlite3';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import type { Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createApp, type App } from '../src/app';
import { readConfig } from '../src/config';
import { openDatabase } from '../src/db/database';
import { createServices } from '../src/services';
import { type Account, call, register } from './support/api';

// Member administration and the user's own preferences, over HTTP against a server in this process.
let dataDir: string;
let db: Database;
let server: Server;
let app: App;
let base: string;
let admin: Account;
let member: Account;

beforeAll(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'tavrin-members-test-'));
  db = openDatabase(null);
  const config = { ...readConfig({ TAVRIN_WEB_DIST: '' }), port: 0, dataDir };
  app = createApp(createServices({ db, config, encryptionKey: randomBytes(32) }));
  server = app.server;
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  admin = await register(base, 'boss', 'boss-password');
  member = await register(base, 'worker', 'worker-password');
});
afterAll(async () => {
  server.closeAllConnections();
  app.sockets.close();
  await new Promise((resolve) => server.close(resolve));
  db.close();
  rmSync(dataDir, { recursive: true, force: true });
});

const as = (account: { access_token: string }) => ({
  get: (path: string) => call(base, 'GET', path, { token: account.access_token }),
  post: (path: string, body: unknown = {}) => call(base, 'POST', path, { token: account.access_token, body }),
  patch: (path: string, body: unknown) => call(base, 'PATCH', path, { token: account.access_token, body }),
  put: (path: string, body: unknown) => call(base, 'PUT', path, { token: account.access_token, body }),
  delete: (path: string) => call(base, 'DELETE', path, { token: account.access_token }),
});

async function signIn(username: string, password: string): Promise<Account> {
  const answer = await call(base, 'POST', '/api/auth/login', { body: { username, password } });
  if (answer.status !== 200) throw new Error(`login ${username}: ${answer.status} ${JSON.stringify(answer.body)}`);
  return { username, password, ...answer.body };
}

const roleOf = (id: number): string => (db.prepare('SELECT role FROM users WHERE id = ?').pluck().get(id) as string | undefined) ?? 'gone';
const adminCount = (): number => db.prepare("SELECT COUNT(*) FROM users WHERE role = 'admin'").pluck().get() as number;

describe('member administration', () => {
  it('refuses members who are not administrators, and anonymous callers', async () => {
    const m = as(member);
    const answers = await Promise.all([
      m.get('/api/admin/users'),
      m.post('/api/admin/users', { username: 'sneaky', password: 'sneaky-pass' }),
      m.post(`/api/admin/users/${admin.user.id}/reset-password`, { password: 'taken-over' }),
      m.patch(`/api/admin/users/${member.user.id}`, { role: 'admin' }),
      m.delete(`/api/admin/users/${admin.user.id}`),
    ]);
    for (const answer of answers) expect([answer.status, answer.body.error]).toEqual([403, 'FORBIDDEN']);
    expect((await call(base, 'GET', '/api/admin/users')).status).toBe(401);
    expect(roleOf(member.user.id)).toBe('user');
    expect(db.prepare("SELECT COUNT(*) FROM users WHERE username = 'sneaky'").pluck().get()).toBe(0);
  });

  it('lists every account under "users" with the fields the page shows', async () => {
    const answer = await as(admin).get('/api/admin/users');
    expect(answer.status).toBe(200);
    expect(answer.body.users.map((u: { username: string }) => u.username)).toEqual(['boss', 'worker']);
    const [boss] = answer.body.users;
    expect(Object.keys(boss).sort()).toEqual(['created_at', 'email', 'id', 'role', 'username']);
    expect(boss).toMatchObject({ id: admin.user.id, role: 'admin', email: '' });
    expect(Number.isNaN(Date.parse(boss.created_at))).toBe(false);
  });

  it('creates a member (never an administrator) who can sign in; bad input and taken names are refused', async () => {
    const created = await as(admin).post('/api/admin/users', { username: '  newbie ', password: 'newbie-pass', email: 'newbie@example.com' });
    expect(created.status).toBe(201);
    expect(created.body.user).toMatchObject({ username: 'newbie', role: 'user', email: 'newbie@example.com' });
    const session = await signIn('newbie', 'newbie-pass');
    expect(session.user.role).toBe('user');

    const cases: [Record<string, unknown>, number, string][] = [
      [{ username: 'newbie', password: 'another-pass' }, 409, 'USERNAME_TAKEN'],
      [{ username: 'other', password: 'another-pass', email: 'newbie@example.com' }, 409, 'EMAIL_TAKEN'],
      [{ username: 'short', password: '12345' }, 400, 'INVALID_BODY'],
      [{ username: '', password: 'another-pass' }, 400, 'INVALID_BODY'],
      [{ username: 'bad/name', password: 'another-pass' }, 400, 'INVALID_BODY'],
      [{ username: 'x', password: 'another-pass', email: 'not-an-address' }, 400, 'INVALID_BODY'],
    ];
    for (const [body, status, code] of cases) {
      const answer = await as(admin).post('/api/admin/users', body);
      expect([answer.status, answer.body.error], JSON.stringify(body)).toEqual([status, code]);
    }
  });

  it('resets a password: the new one signs in, the old one and the old sessions no longer work', async () => {
    const victim = await register(base, 'forgetful', 'old-password');
    expect((await as(admin).post(`/api/admin/users/${victim.user.id}/reset-password`, { password: '12345' })).status).toBe(400);
    expect((await as(admin).post('/api/admin/users/99999/reset-password', { password: 'new-password' })).status).toBe(404);
    const answer = await as(admin).post(`/api/admin/users/${victim.user.id}/reset-password`, { password: 'new-password' });
    expect(answer.status).toBe(204);
    expect((await as(victim).get('/api/users/me')).status).toBe(401);
    expect((await call(base, 'POST', '/api/auth/login', { body: { username: 'forgetful', password: 'old-password' } })).status).not.toBe(200);
    expect((await signIn('forgetful', 'new-password')).user.id).toBe(victim.user.id);
  });

  it('removes a member with their notes and stored files; administrators cannot be removed', async () => {
    const leaving = await register(base, 'leaving', 'leaving-pass');
    const shelf = await as(leaving).post('/api/shelves', { name: 'Mine' });
    expect(shelf.status).toBeLessThan(300);
    const upload = new FormData();
    upload.append('file', new Blob([randomBytes(2048)], { type: 'application/octet-stream' }), 'blob.bin');
    const uploaded = await fetch(`${base}/api/attachments`, { method: 'POST', headers: { Authorization: `Bearer ${leaving.access_token}` }, body: upload });
    expect(uploaded.status).toBeLessThan(300);
    const files = db.prepare('SELECT storage_path FROM attachments WHERE user_id = ?').pluck().all(leaving.user.id) as string[];
    expect(files).toHaveLength(1);
    const onDisk = join(dataDir, 'attachments', files[0]!);
    expect(existsSync(onDisk)).toBe(true);

    const refused = await as(admin).delete(`/api/admin/users/${admin.user.id}`);
    expect([refused.status, refused.body.error]).toEqual([409, 'CANNOT_REMOVE_ADMIN']);
    expect((await as(admin).delete('/api/admin/users/99999')).status).toBe(404);
    expect((await as(admin).delete('/api/admin/users/abc')).status).toBe(404);

    expect((await as(admin).delete(`/api/admin/users/${leaving.user.id}`)).status).toBe(204);
    expect(roleOf(leaving.user.id)).toBe('gone');
    expect(db.prepare('SELECT COUNT(*) FROM shelves WHERE user_id = ?').pluck().get(leaving.user.id)).toBe(0);
    expect(db.prepare('SELECT COUNT(*) FROM attachments WHERE user_id = ?').pluck().get(leaving.user.id)).toBe(0);
    expect(existsSync(onDisk)).toBe(false);
    expect((await as(leaving).get('/api/users/me')).status).toBe(401);
  });
});

describe('the last administrator', () => {
  it('cannot be demoted, by themselves or anyone', async () => {
    expect(adminCount()).toBe(1);
    const answer = await as(admin).patch(`/api/admin/users/${admin.user.id}`, { role: 'user' });
    expect([answer.status, answer.body.error]).toEqual([409, 'LAST_ADMIN']);
    expect(roleOf(admin.user.id)).toBe('admin');
    expect((await as(admin).patch(`/api/admin/users/${admin.user.id}`, { role: 'owner' })).status).toBe(400);
  });

  it('survives two administrators demoting each other at the same moment', async () => {
    const second = await register(base, 'deputy', 'deputy-pass');
    expect((await as(admin).patch(`/api/admin/users/${second.user.id}`, { role: 'admin' })).status).toBe(200);
    expect(adminCount()).toBe(2);
    const answers = await Promise.all([
      as(admin).patch(`/api/admin/users/${second.user.id}`, { role: 'user' }),
      as(second).patch(`/api/admin/users/${admin.user.id}`, { role: 'user' }),
    ]);
    expect(answers.map((a) => a.status).sort()).toEqual([200, 403]);
    expect(adminCount()).toBe(1);
    // Put the deputy back for the next race.
    const winner = answers[0]!.status === 200 ? admin : second;
    const loser = winner === admin ? second : admin;
    expect((await as(winner).patch(`/api/admin/users/${loser.user.id}`, { role: 'admin' })).status).toBe(200);

    // Both step down at once: one of them has to stay.
    const selves = await Promise.all([
      as(admin).patch(`/api/admin/users/${admin.user.id}`, { role: 'user' }),
      as(second).patch(`/api/admin/users/${second.user.id}`, { role: 'user' }),
    ]);
    expect(selves.map((a) => a.status).sort()).toEqual([200, 409]);
    expect(selves.find((a) => a.status === 409)!.body.error).toBe('LAST_ADMIN');
    expect(adminCount()).toBe(1);
    // Restore the first administrator for the tests after this one.
    const stillAdmin = roleOf(admin.user.id) === 'admin' ? admin : second;
    if (stillAdmin !== admin) await as(second).patch(`/api/admin/users/${admin.user.id}`, { role: 'admin' });
    expect(roleOf(admin.user.id)).toBe('admin');
  });
});

describe('the user\'s own account and preferences', () => {
  it('renames the account; a taken or invalid name is refused and changes nothing', async () => {
    const me = await register(base, 'renamer', 'renamer-pass');
    const renamed = await as(me).patch('/api/users/me', { username: ' renamed ', email: null });
    expect([renamed.status, renamed.body.username]).toEqual([200, 'renamed']);
    expect((await signIn('renamed', 'renamer-pass')).user.id).toBe(me.user.id);
    const taken = await as(me).patch('/api/users/me', { username: 'boss', email: 'renamed@example.com' });
    expect([taken.status, taken.body.error]).toEqual([409, 'USERNAME_TAKEN']);
    expect((await as(me).patch('/api/users/me', { username: '' })).status).toBe(400);
    // A new name with an address someone else has: neither is kept.
    await register(base, 'holder', 'holder-pass', { email: 'held@example.com' });
    const both = await as(me).patch('/api/users/me', { username: 'renamed-again', email: 'held@example.com' });
    expect([both.status, both.body.error]).toEqual([409, 'EMAIL_TAKEN']);
    const after = await as(me).get('/api/users/me');
    expect([after.body.username, after.body.email]).toEqual(['renamed', null]);
  });

  it('stores push preferences written in camel case and answers them in snake case with 0/1', async () => {
    const me = await register(base, 'pusher', 'pusher-pass');
    const before = await as(me).get('/api/notifications/prefs');
    expect(before.body).toEqual({
      prefs: [{ type: 'todo_reminder', enabled: 1 }, { type: 'mail_new', enabled: 1 }, { type: 'ai_summary', enabled: 1 }],
      settings: null,
    });
    const put = await as(me).put('/api/notifications/prefs', {
      prefs: [{ type: 'todo_reminder', enabled: true }, { type: 'mail_new', enabled: false }, { type: 'ai_summary', enabled: true }],
      settings: { globalMuted: true, quietStart: 1380, quietEnd: 420, tzOffsetMin: 480 },
    });
    expect(put.status).toBe(204);
    const after = await as(me).get('/api/notifications/prefs');
    expect(after.body.prefs[1]).toEqual({ type: 'mail_new', enabled: 0 });
    expect(after.body.settings).toMatchObject({ global_muted: 1, quiet_start: 1380, quiet_end: 420 });
    // Kept out of the profile, and not writable through it.
    expect((await as(me).get('/api/users/me')).body.notification_prefs).toBeUndefined();
    expect((await as(me).patch('/api/users/me', { notification_prefs: {} })).status).toBe(400);

    for (const bad of [{ prefs: 'x' }, { prefs: [{ type: 'mail_new', enabled: 1 }] }, { prefs: [], settings: { quietStart: 1440, quietEnd: 0 } }]) {
      expect((await as(me).put('/api/notifications/prefs', bad)).status, JSON.stringify(bad)).toBe(400);
    }
    expect((await as(me).get('/api/notifications/prefs')).body).toEqual(after.body);
  });
});

