import type { Database } from 'better-sqlite3';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import type { Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createApp, type App } from '../src/app';
import { RESUMABLE_TTL_MS } from '../src/attachments/store';
import { readConfig } from '../src/config';
import { openDatabase } from '../src/db/database';
import { LINK_TTL_MS } from '../src/routes/attachments';
import { createServices, type Services } from '../src/services';
import { call, register } from './support/api';

// A server in this process over a data directory, with a clock the tests move.
let now = Date.parse('2030-03-01T00:00:00Z');
let dir: string;
let db: Database;
let server: Server;
let app: App;
let base: string;
let services: Services;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'tavrin-attachment-clock-'));
  db = openDatabase(dir);
  const config = { ...readConfig({ TAVRIN_WEB_DIST: '', TAVRIN_DATA_DIR: dir, TAVRIN_UPLOAD_CHUNK_SIZE: String(64 * 1024) }), port: 0 };
  services = createServices({ db, config, encryptionKey: randomBytes(32), now: () => now });
  app = createApp(services);
  server = app.server;
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(async () => {
  server.closeAllConnections();
  app.sockets.close();
  await new Promise((resolve) => server.close(resolve));
  db.close();
  rmSync(dir, { recursive: true, force: true });
});

const sha = (bytes: Buffer): string => createHash('sha256').update(bytes).digest('hex');

describe('attachments over time', () => {
  it('drops an abandoned resumable upload with its bytes while the server runs, without a restart or a new upload', async () => {
    const user = await register(base, 'sweep_user');
    const file = randomBytes(100 * 1024);
    const init = await call(base, 'POST', '/api/attachments/resumable/init', {
      token: user.access_token,
      body: { id: `a_${randomBytes(8).toString('hex')}`, total_size: file.length, content_hash: sha(file), filename: 'x.bin' },
    });
    const { uploadId } = init.body;
    const put = await fetch(`${base}/api/attachments/resumable/${uploadId}/0`, {
      method: 'PUT',
      headers: { Authorization: `Bearer ${user.access_token}` },
      body: file.subarray(0, 64 * 1024),
    });
    expect(put.status).toBe(200);
    const bytes = join(dir, 'attachments', 'uploads', uploadId);
    const stop = services.attachments.startSweeping(20);
    try {
      now += RESUMABLE_TTL_MS - 60_000;
      await new Promise((resolve) => setTimeout(resolve, 100));
      expect(existsSync(bytes)).toBe(true);
      now += 120_000;
      const until = Date.now() + 5000;
      while (existsSync(bytes) && Date.now() < until) await new Promise((resolve) => setTimeout(resolve, 20));
      expect(existsSync(bytes)).toBe(false);
      expect(db.prepare('SELECT COUNT(*) FROM resumable_chunks WHERE upload_id = ?').pluck().get(uploadId)).toBe(0);
    } finally {
      stop();
    }
  });

  it('opens a file by its signed link until the link expires', async () => {
    const user = await register(base, 'link_user');
    const id = `a_${randomBytes(8).toString('hex')}`;
    const form = new FormData();
    form.append('id', id);
    form.append('file', new Blob([randomBytes(500)]), 'f.bin');
    expect((await fetch(`${base}/api/attachments`, { method: 'POST', headers: { Authorization: `Bearer ${user.access_token}` }, body: form })).status).toBe(201);
    const link = await call(base, 'POST', `/api/attachments/${id}/link`, { token: user.access_token, body: {} });
    expect(link.body.expires_at).toBe(now + LINK_TTL_MS);
    now += LINK_TTL_MS - 1000;
    expect((await fetch(`${base}${link.body.url}`)).status).toBe(200);
    now += 1000;
    const late = await fetch(`${base}${link.body.url}`);
    expect([late.status, ((await late.json()) as { error: string }).error]).toEqual([403, 'LINK_EXPIRED']);
  });
});
