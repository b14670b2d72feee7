import BetterSqlite3 from 'better-sqlite3';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { signedIn, type UserApi } from './support/library';
import { killAll, startServer, type RunningServer } from './support/server-process';

const sha = (bytes: Buffer | string): string => createHash('sha256').update(bytes).digest('hex');
const PASSWORD = 'correct horse battery';

let tmp: string;
const servers: RunningServer[] = [];

function env(dataDir: string, key: string): Record<string, string> {
  return { TAVRIN_PORT: '0', TAVRIN_DATA_DIR: dataDir, ENCRYPTION_KEY: key, TAVRIN_WEB_DIST: '' };
}

async function start(dataDir: string, key: string, port = '0'): Promise<RunningServer> {
  const server = await startServer({ ...env(dataDir, key), TAVRIN_PORT: port });
  servers.push(server);
  return server;
}

async function exportBackup(base: string, user: UserApi, body: Record<string, unknown> = { password: PASSWORD }): Promise<{ status: number; bytes: Buffer; headers: Headers }> {
  const res = await fetch(`${base}/api/data/export-encrypted`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${user.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  return { status: res.status, bytes: Buffer.from(await res.arrayBuffer()), headers: res.headers };
}

type Order = 'password first' | 'file first';

/** The password ahead of the file lets the server check the file while it arrives; after it, once it is in. */
async function restore(base: string, user: UserApi, file: Buffer, password = PASSWORD, order: Order = 'password first'): Promise<{ status: number; body: any }> {
  const form = new FormData();
  if (order === 'password first') form.append('password', password);
  form.append('file', new Blob([file]), 'tavrin-backup.tavrin');
  if (order === 'file first') form.append('password', password);
  const res = await fetch(`${base}/api/data/import-encrypted`, { method: 'POST', headers: { Authorization: `Bearer ${user.token}` }, body: form });
  return { status: res.status, body: await res.json() };
}

async function upload(base: string, user: UserApi, noteId: string, bytes: Buffer, name: string): Promise<string> {
  const form = new FormData();
  form.append('note_id', noteId);
  form.append('file', new Blob([bytes], { type: 'application/octet-stream' }), name);
  const res = await fetch(`${base}/api/attachments`, { method: 'POST', headers: { Authorization: `Bearer ${user.token}` }, body: form });
  expect(res.status).toBe(201);
  return ((await res.json()) as { id: string }).id;
}

/** Shelves, notebooks, tags, notes (with their tags), versions and attachments of one user: by table, id → row hash. */
type Snapshot = Record<'shelves' | 'notebooks' | 'tags' | 'notes' | 'versions' | 'attachments', Map<string, string>>;

function snapshotOf(dataDir: string, userId: number): Snapshot {
  const db = new BetterSqlite3(join(dataDir, 'tavrin.db'), { readonly: true });
  try {
    const rows = (sql: string): Map<string, string> => {
      const out = new Map<string, string>();
      for (const row of db.prepare(sql).all(userId) as Record<string, unknown>[]) {
        const { key, ...rest } = row;
        out.set(String(key), sha(JSON.stringify(rest, (_, v) => (Buffer.isBuffer(v) ? sha(v) : v))));
      }
      return out;
    };
    return {
      shelves: rows('SELECT id AS key, name, sort_order, created_at, updated_at FROM shelves WHERE user_id = ?'),
      notebooks: rows(`SELECT id AS key, shelf_id, parent_id, name, icon, color, is_smart, smart_rules, is_encrypted, sort_order, created_at, updated_at
        FROM notebooks WHERE user_id = ?`),
      tags: rows('SELECT id AS key, name, color, icon, created_at, updated_at FROM tags WHERE user_id = ?'),
      notes: rows(`SELECT id AS key, notebook_id, orphan_shelf_id, title, type, content, content_path, preview, word_count, color, starred, pinned,
        is_deleted, deleted_at, next_remind_at, rev, origin_host, last_device_id, last_client_id, created_at, updated_at, content_saved_at,
        (SELECT group_concat(tag_id) FROM (SELECT tag_id FROM note_tags WHERE note_id = notes.id ORDER BY tag_id)) AS tag_ids
        FROM notes WHERE owner_id = ?`),
      versions: rows(`SELECT v.id AS key, v.note_id, v.rev, v.content, v.comment, v.device_id, v.created_at FROM note_versions v
        JOIN notes n ON n.id = v.note_id WHERE n.owner_id = ?`),
      attachments: rows('SELECT id AS key, note_id, filename, mime_type, size, sha256, created_at FROM attachments WHERE user_id = ?'),
    };
  } finally {
    db.close();
  }
}

const files = (dir: string): string[] => (existsSync(dir) ? readdirSync(dir).sort() : []);

interface Source {
  server: RunningServer;
  dataDir: string;
  user: UserApi;
  attachments: Map<string, string>;
  backup: Buffer;
}
let source: Source;

beforeAll(async () => {
  tmp = mkdtempSync(join(tmpdir(), 'tavrin-backup-test-'));
  const dataDir = join(tmp, 'source');
  const server = await start(dataDir, '5a'.repeat(32));
  const base = server.baseUrl;
  const user = await signedIn(base, 'alice');
  const work = (await user.post('/api/notebooks', { name: 'Work', shelf_id: user.shelfId })).body;
  const sub = (await user.post('/api/notebooks', { name: '子笔记本', shelf_id: user.shelfId, parent_id: work.id })).body;
  const tags: string[] = [];
  for (const name of ['red', 'blue', '绿色']) tags.push((await user.post('/api/tags', { name })).body.id as string);
  const notebooks = [user.notebookId, work.id, sub.id];
  const notes: string[] = [];
  for (let batch = 0; batch < 15; batch++) {
    const created = await Promise.all(Array.from({ length: 20 }, (_, i) => {
      const n = batch * 20 + i;
      return user.post('/api/notes', {
        notebook_id: notebooks[n % 3],
        title: `Note ${n} ✓`,
        content: `# Note ${n}\n\n${randomBytes(200 + (n % 7) * 300).toString('base64')}\n\n中文内容 ${n}`,
        tags: n % 4 === 0 ? [] : [tags[n % 3]],
        type: n % 10 === 9 ? 'todo' : 'note',
      });
    }));
    for (const answer of created) {
      expect(answer.status).toBe(201);
      notes.push(answer.body.id);
    }
  }
  // Versions: a save by another page keeps the content it replaces.
  for (const id of notes.slice(0, 40)) {
    expect((await user.patch(`/api/notes/${id}`, { content: `first edit of ${id}`, client_id: 'page-1' })).status).toBe(200);
    expect((await user.patch(`/api/notes/${id}`, { content: `second edit of ${id}`, client_id: 'page-2' })).status).toBe(200);
  }
  for (const id of notes.slice(290)) expect((await user.del(`/api/notes/${id}`)).status).toBe(204);
  const attachments = new Map<string, string>();
  for (let i = 0; i < 12; i++) {
    const bytes = randomBytes(i === 0 ? 3 * 1024 * 1024 + 17 : 1000 + i * 40_000);
    attachments.set(await upload(base, user, notes[i * 7]!, bytes, `file-${i}.bin`), sha(bytes));
  }
  const exported = await exportBackup(base, user);
  expect(exported.status).toBe(200);
  expect(exported.headers.get('content-type')).toBe('application/octet-stream');
  expect(exported.headers.get('content-disposition')).toMatch(/tavrin-backup-\d{4}-\d{2}-\d{2}\.tavrin/);
  source = { server, dataDir, user, attachments, backup: exported.bytes };
}, 120_000);

afterAll(async () => {
  for (const server of servers) await server.stop().catch(() => undefined);
  killAll();
  rmSync(tmp, { recursive: true, force: true });
});

describe('encrypted backup', () => {
  it('is a sealed file: the header names the format, nothing of the notes is readable', () => {
    expect(source.backup.subarray(0, 8).toString('latin1')).toBe('TAVRINBK');
    expect(source.backup[8]).toBe(1);
    expect(source.backup.includes(Buffer.from('Note 12'))).toBe(false);
    expect(source.backup.includes(Buffer.from('manifest.json'))).toBe(false);
  });

  it('restores into an empty account on a fresh server with another key: every record and byte identical', async () => {
    const dataDir = join(tmp, 'fresh');
    const server = await start(dataDir, '3c'.repeat(32));
    const carol = await signedIn(server.baseUrl, 'carol');
    const answer = await restore(server.baseUrl, carol, source.backup);
    expect(answer.status).toBe(200);
    const before = snapshotOf(source.dataDir, source.user.userId);
    expect(answer.body).toMatchObject({
      imported_notebooks: before.notebooks.size,
      imported_notes: 300,
      imported_shelves: 1,
      imported_tags: 3,
      imported_note_versions: before.versions.size,
      imported_attachments: 12,
      imported_mail_accounts: 0,
      imported_mail_messages: 0,
      imported_task_reports: 0,
      imported_ai_configs: 0,
      skipped: 0,
    });
    expect(before.versions.size).toBeGreaterThanOrEqual(40);
    const after = snapshotOf(dataDir, carol.userId);
    for (const table of Object.keys(before) as (keyof Snapshot)[]) {
      for (const [id, hash] of before[table]) expect(after[table].get(id), `${table} ${id}`).toBe(hash);
    }
    // Downloaded bytes, through the new owner's own calls.
    for (const [id, hash] of source.attachments) {
      const res = await fetch(`${server.baseUrl}/api/attachments/${id}`, { headers: { Authorization: `Bearer ${carol.token}` } });
      expect(res.status).toBe(200);
      expect(sha(Buffer.from(await res.arrayBuffer()))).toBe(hash);
    }
    // The lists the app shows answer the same.
    for (const query of ['per_page=500', 'trash=1&per_page=500', 'type=todo&per_page=500']) {
      const [theirs, ours] = await Promise.all([source.user.get(`/api/notes?${query}`), carol.get(`/api/notes?${query}`)]);
      expect(ours.body.items.map((n: { id: string }) => n.id)).toEqual(theirs.body.items.map((n: { id: string }) => n.id));
    }
    // Restoring the same file again merges: everything is already there.
    const again = await restore(server.baseUrl, carol, source.backup, PASSWORD, 'file first');
    expect(again.status).toBe(200);
    expect(again.body).toMatchObject({ imported_notes: 0, imported_notebooks: 0, imported_attachments: 0 });
    expect(again.body.skipped).toBe(1 + before.notebooks.size + 3 + 300 + 12);
    expect(snapshotOf(dataDir, carol.userId)).toEqual(after);
  }, 60_000);

  it('storage usage counts note contents and attachment files, other modules 0', async () => {
    const answer = await source.user.get('/api/stats/storage');
    expect(answer.status).toBe(200);
    const byKey = Object.fromEntries(answer.body.categories.map((c: { key: string; bytes: number }) => [c.key, c.bytes]));
    const db = new BetterSqlite3(join(source.dataDir, 'tavrin.db'), { readonly: true });
    const attachmentBytes = db.prepare('SELECT SUM(size) FROM attachments WHERE user_id = ?').pluck().get(source.user.userId);
    db.close();
    expect(byKey.attachments).toBe(attachmentBytes);
    expect(byKey.notes).toBeGreaterThan(300 * 200);
    expect([byKey.mail, byKey.tasks, byKey.ai]).toEqual([0, 0, 0]);
    expect(byKey.other).toBeGreaterThan(0);
    expect(answer.body.total_bytes).toBe(Object.values(byKey).reduce((a: number, b) => a + (b as number), 0));
  });
});

describe('refused restores change nothing', () => {
  let server: RunningServer;
  let dave: UserApi;
  let dataDir: string;
  beforeAll(async () => {
    dataDir = join(tmp, 'refusals');
    server = await start(dataDir, '7e'.repeat(32));
    dave = await signedIn(server.baseUrl, 'dave');
  });

  const flip = (bytes: Buffer, at: number): Buffer => {
    const copy = Buffer.from(bytes);
    copy[at] = copy[at]! ^ 0x40;
    return copy;
  };
  const table: [string, () => Buffer, string, string, RegExp][] = [
    ['wrong password', () => source.backup, 'not the password', 'INVALID_PASSWORD', /password/i],
    ['truncated file', () => source.backup.subarray(0, Math.floor(source.backup.length * 0.6)), PASSWORD, 'INVALID_BACKUP', /incomplete|cut short/],
    ['last frame cut off', () => source.backup.subarray(0, source.backup.length - 1), PASSWORD, 'INVALID_BACKUP', /incomplete|cut short/],
    ['a byte changed in the middle', () => flip(source.backup, Math.floor(source.backup.length / 2)), PASSWORD, 'INVALID_BACKUP', /damaged/],
    ['header changed', () => flip(source.backup, 20), PASSWORD, 'INVALID_PASSWORD', /password/i],
    ['a file of another program', () => Buffer.concat([Buffer.from('PK\x03\x04'), randomBytes(5000)]), PASSWORD, 'INVALID_BACKUP', /not a Tavrin backup/],
    ['an empty file', () => Buffer.alloc(0), PASSWORD, 'INVALID_BACKUP', /not a Tavrin backup/],
    ['a password under 8 characters', () => source.backup, 'short', 'PASSWORD_TOO_SHORT', /8 characters/],
  ];
  const cases = (['password first', 'file first'] as Order[]).flatMap((order) => table.map(([name, ...rest]) => [`${name} (${order})`, ...rest, order] as const));
  it.each(cases)('%s', async (_, file, password, code, message, order) => {
    const before = snapshotOf(dataDir, dave.userId);
    const answer = await restore(server.baseUrl, dave, file(), password, order);
    expect(answer.status).toBe(400);
    expect(answer.body.error).toBe(code);
    expect(answer.body.message).toMatch(message);
    expect(snapshotOf(dataDir, dave.userId)).toEqual(before);
    expect(files(join(dataDir, 'attachments', 'files'))).toEqual([]);
    expect(files(join(dataDir, 'attachments', 'tmp'))).toEqual([]);
  }, 30_000);

  it('checks the export request', async () => {
    expect((await exportBackup(server.baseUrl, dave, { password: 'short' })).status).toBe(400);
    const nothing = await exportBackup(server.baseUrl, dave, { password: PASSWORD, include: { notes: false, mail: false, ai: false, tasks: false } });
    expect(nothing.status).toBe(400);
    expect(JSON.parse(nothing.bytes.toString()).error).toBe('NOTHING_TO_EXPORT');
  });
});

describe('export choices', () => {
  it('leaves out attachments over the size cap and notes of shelves not chosen', async () => {
    const { server, user } = source;
    const shelf = (await user.post('/api/shelves', { name: 'Other shelf' })).body;
    const notebook = (await user.post('/api/notebooks', { name: 'Elsewhere', shelf_id: shelf.id })).body;
    const note = (await user.post('/api/notes', { notebook_id: notebook.id, title: 'elsewhere', content: 'x' })).body;
    const capped = await exportBackup(server.baseUrl, user, {
      password: PASSWORD, attachment_max_mb: 1, include: { notes: true, mail: true, ai: true, tasks: true }, shelf_ids: [shelf.id],
    });
    expect(capped.status).toBe(200);
    const dataDir = join(tmp, 'choices');
    const target = await start(dataDir, '11'.repeat(32));
    const erin = await signedIn(target.baseUrl, 'erin');
    const answer = await restore(target.baseUrl, erin, capped.bytes);
    expect(answer.body).toMatchObject({ imported_shelves: 1, imported_notebooks: 1, imported_notes: 1, imported_attachments: 0 });
    expect((await erin.get(`/api/notes/${note.id}`)).body.title).toBe('elsewhere');
    await user.del(`/api/notes/${note.id}`);
    await user.del(`/api/notes/${note.id}/permanent`);
    await user.del(`/api/notebooks/${notebook.id}`);
    await user.del(`/api/shelves/${shelf.id}`);
  }, 60_000);
});

describe('a restore killed midway', () => {
  it.each(['password first', 'file first'] as Order[])('leaves nothing half-imported after the restart (%s)', async (order) => {
    const dataDir = join(tmp, `killed ${order}`);
    const key = '42'.repeat(32);
    let server = await start(dataDir, key);
    const frank = await signedIn(server.baseUrl, 'frank');
    const before = snapshotOf(dataDir, frank.userId);
    const staging = join(dataDir, 'attachments', 'tmp');
    const pending = restore(server.baseUrl, frank, source.backup, PASSWORD, order).catch((error: unknown) => error);
    // Killed once attachment files are being staged: the upload is in, the records checked.
    const deadline = Date.now() + 20_000;
    let staged = false;
    while (!staged && Date.now() < deadline) {
      staged = files(staging).some((name) => !name.endsWith('.tavrin') && files(join(staging, name)).length > 0);
      if (!staged) await new Promise((resolve) => setTimeout(resolve, 2));
    }
    expect(staged).toBe(true);
    await server.stop('SIGKILL');
    expect(await pending).toBeInstanceOf(Error);
    server = await start(dataDir, key, String(server.port));
    expect(snapshotOf(dataDir, frank.userId)).toEqual(before);
    expect(files(join(dataDir, 'attachments', 'files'))).toEqual([]);
    expect(files(staging)).toEqual([]);
    // And the same file then restores whole.
    const answer = await restore(server.baseUrl, frank, source.backup, PASSWORD, order);
    expect(answer.body.imported_notes).toBe(300);
    expect(files(join(dataDir, 'attachments', 'files'))).toHaveLength(12);
  }, 60_000);
});
