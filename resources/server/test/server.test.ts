import BetterSqlite3 from 'better-sqlite3';
import { existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { call, register } from './support/api';
import { BUILT_SERVER, freePort, killAll, runToExit, startServer, type RunningServer } from './support/server-process';

let tmp: string;
beforeAll(() => {
  tmp = mkdtempSync(join(tmpdir(), 'tavrin-server-test-'));
});
// Servers a failed test could not stop.
afterAll(() => {
  killAll();
  rmSync(tmp, { recursive: true, force: true });
});

const newDataDir = (name: string): string => join(tmp, name, 'data');

describe('built server over HTTP', () => {
  let server: RunningServer;
  let dataDir: string;

  beforeAll(async () => {
    dataDir = newDataDir('main');
    server = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: dataDir, TAVRIN_WEB_DIST: '' });
  });
  afterAll(async () => {
    await server?.stop();
  });

  it('announces itself exactly once', () => {
    const lines = server.stdout().split('\n').filter((line) => line.includes('listening on'));
    expect(lines).toEqual([`[server] listening on http://127.0.0.1:${server.port}`]);
  });

  it('answers the health check with a stable server id', async () => {
    const res = await fetch(`${server.baseUrl}/api/health`);
    expect(res.status).toBe(200);
    expect(res.headers.get('content-type')).toMatch(/^application\/json/);
    const body = (await res.json()) as { server_id: string };
    expect(body).toEqual({ ok: true, version: '0.1.0', server_id: expect.stringMatching(/^[0-9a-f-]{36}$/) });
    const again = (await (await fetch(`${server.baseUrl}/api/health`)).json()) as { server_id: string };
    expect(again.server_id).toBe(body.server_id);
  });

  it.each([
    ['GET', '/api/nope', 'Route GET:/api/nope not found'],
    ['GET', '/api/nope?x=1', 'Route GET:/api/nope not found'],
    ['POST', '/api/health', 'Route POST:/api/health not found'],
    ['GET', '/', 'Route GET:/ not found'],
    ['DELETE', '/api/users/me', 'Route DELETE:/api/users/me not found'],
    ['GET', '/api/central', 'Route GET:/api/central not found'],
  ])('answers %s %s with 404 and the route named', async (method, path, message) => {
    const res = await fetch(`${server.baseUrl}${path}`, { method });
    expect(res.status).toBe(404);
    expect(await res.json()).toEqual({ error: 'Not Found', message });
  });

  it('creates tavrin.db with the migrations table in the data directory', () => {
    const file = join(dataDir, 'tavrin.db');
    expect(existsSync(file)).toBe(true);
    const db = new BetterSqlite3(file, { readonly: true, fileMustExist: true });
    try {
      const table = db.prepare("SELECT name FROM sqlite_master WHERE name = 'schema_migrations'").get();
      expect(table).toEqual({ name: 'schema_migrations' });
    } finally {
      db.close();
    }
  });

  it('listens on 127.0.0.1 only', async () => {
    const refused = await new Promise<boolean>((resolve) => {
      const socket = connect({ host: '127.0.0.2', port: server.port });
      socket.once('connect', () => {
        socket.destroy();
        resolve(false);
      });
      socket.once('error', () => resolve(true));
    });
    expect(refused).toBe(true);
  });
});

describe('server process', () => {
  it('uses the port from TAVRIN_PORT', async () => {
    const port = await freePort();
    const server = await startServer({ TAVRIN_PORT: String(port), TAVRIN_DATA_DIR: newDataDir('port') });
    expect(server.port).toBe(port);
    expect((await fetch(`http://127.0.0.1:${port}/api/health`)).status).toBe(200);
    await server.stop();
  });

  it.each(['SIGTERM', 'SIGINT'] as const)('exits with 0 on %s, also with a client connected', async (signal) => {
    const server = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: newDataDir(signal) });
    const socket = connect({ host: '127.0.0.1', port: server.port });
    await new Promise((resolve) => socket.once('connect', resolve));
    socket.on('error', () => {});
    expect(await server.stop(signal)).toBe(0);
    socket.destroy();
  });

  it('exits with 0 on SIGTERM with a notification socket open', async () => {
    const server = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: newDataDir('socket') });
    const { access_token } = await register(server.baseUrl, 'socket_user');
    const { ticket } = (await call(server.baseUrl, 'POST', '/api/ws-ticket', { token: access_token, body: { scope: 'notify' } })).body;
    const socket = new WebSocket(`ws://127.0.0.1:${server.port}/notifications/ws?ticket=${encodeURIComponent(ticket)}`);
    socket.on('error', () => {});
    await new Promise((resolve) => socket.once('open', resolve));
    const closed = new Promise((resolve) => socket.once('close', resolve));
    expect(await server.stop()).toBe(0);
    await closed;
  });

  it('runs through a symlink placed elsewhere, loading its modules from its real location', async () => {
    const link = join(tmp, 'linked', 'tavrin-server.js');
    mkdirSync(join(tmp, 'linked'));
    symlinkSync(BUILT_SERVER, link);
    const dataDir = newDataDir('linked');
    const server = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: dataDir }, link);
    expect((await fetch(`${server.baseUrl}/api/health`)).status).toBe(200);
    expect(existsSync(join(dataDir, 'tavrin.db'))).toBe(true);
    await server.stop();
  });

  it('keeps its database in memory without TAVRIN_DATA_DIR', async () => {
    const server = await startServer({ TAVRIN_PORT: '0' });
    expect(server.stdout()).toContain('using an in-memory database');
    expect((await fetch(`${server.baseUrl}/api/health`)).status).toBe(200);
    await server.stop();
  });

  it('refuses an invalid TAVRIN_PORT with a message and exit code 1', async () => {
    const result = await runToExit({ TAVRIN_PORT: '80x' });
    expect(result.code).toBe(1);
    expect(result.stderr).toBe('[server] invalid TAVRIN_PORT: "80x"\n');
    expect(result.stdout).not.toContain('listening on');
  });

  it('exits with 1 when the port is taken', async () => {
    const first = await startServer({ TAVRIN_PORT: '0' });
    const result = await runToExit({ TAVRIN_PORT: String(first.port) });
    expect(result.code).toBe(1);
    expect(result.stderr).toContain(`cannot listen on 127.0.0.1:${first.port}`);
    expect(result.stdout).not.toContain('listening on');
    await first.stop();
  });
});
