import BetterSqlite3 from 'better-sqlite3';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { killAll, runToExit, startServer } from './support/server-process';

const KEY_A = 'a1'.repeat(32);
const KEY_B = 'b2'.repeat(32);

let tmp: string;
let counter = 0;
beforeAll(() => {
  tmp = mkdtempSync(join(tmpdir(), 'tavrin-process-test-'));
});
afterAll(() => {
  killAll();
  rmSync(tmp, { recursive: true, force: true });
});
const newDataDir = (): string => join(tmp, `data-${++counter}`);

async function health(baseUrl: string): Promise<{ server_id: string }> {
  return (await (await fetch(`${baseUrl}/api/health`)).json()) as { server_id: string };
}

describe('start contract', () => {
  it('exits on its own once TAVRIN_PARENT_PID is gone', async () => {
    const parent = spawn('sleep', ['30'], { stdio: 'ignore' });
    const server = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: newDataDir(), TAVRIN_PARENT_PID: String(parent.pid) });
    const exited = new Promise<number | null>((resolve) => server.child.once('exit', (code) => resolve(code)));
    // Still running while the parent lives (it polls every second).
    await new Promise((resolve) => setTimeout(resolve, 1200));
    expect(server.child.exitCode).toBeNull();
    const started = Date.now();
    parent.kill('SIGKILL');
    expect(await exited).toBe(0);
    expect(Date.now() - started).toBeLessThan(3000);
    expect(server.stdout()).toContain(`parent process ${parent.pid} is gone: shutting down`);
  });

  it('accepts the variables the desktop shell passes', async () => {
    const dataDir = newDataDir();
    const server = await startServer({
      TAVRIN_PORT: '0',
      TAVRIN_DATA_DIR: dataDir,
      TAVRIN_DESKTOP_MODE: '1',
      TAVRIN_DEPLOYMENT_MODE: 'local',
      TAVRIN_FFMPEG_PATH: '/usr/bin/ffmpeg',
      TAVRIN_STORAGE_MODE: 'sqlite',
      TAVRIN_DEPLOY: 'desktop-linux',
      ENCRYPTION_KEY: KEY_A,
      TAVRIN_PARENT_PID: String(process.pid),
      TAVRIN_WEB_DIST: '',
    });
    const info = await (await fetch(`${server.baseUrl}/api/info`)).json();
    expect(info).toMatchObject({ deployment_mode: 'local', deploy: 'desktop-linux', storage_mode: 'sqlite' });
    expect(server.stdout() + server.stderr()).not.toContain(KEY_A);
    expect(await server.stop()).toBe(0);
  });

  it.each([
    [{ ENCRYPTION_KEY: 'abc' }, 'invalid ENCRYPTION_KEY: expected 64 hexadecimal characters, not all zero'],
    [{ ENCRYPTION_KEY: '0'.repeat(64) }, 'invalid ENCRYPTION_KEY: expected 64 hexadecimal characters, not all zero'],
    [{ TAVRIN_DESKTOP_MODE: '1' }, 'ENCRYPTION_KEY is required in desktop mode'],
    [{ TAVRIN_PARENT_PID: 'x1' }, 'invalid TAVRIN_PARENT_PID: "x1"'],
    [{ TAVRIN_STORAGE_MODE: 'postgres' }, 'unsupported TAVRIN_STORAGE_MODE: "postgres"'],
    [{ TAVRIN_DEPLOYMENT_MODE: 'remote' }, 'invalid TAVRIN_DEPLOYMENT_MODE: "remote"'],
  ])('refuses to start with %j', async (env, message) => {
    const result = await runToExit({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: newDataDir(), ...env });
    expect(result.code).toBe(1);
    expect(result.stderr).toBe(`[server] ${message}\n`);
    expect(result.stdout).not.toContain('listening on');
  });
});

describe('ENCRYPTION_KEY and the sealed secrets', () => {
  it('without ENCRYPTION_KEY creates server-key (0600) once and keeps using it', async () => {
    const dataDir = newDataDir();
    const first = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: dataDir });
    const { server_id } = await health(first.baseUrl);
    await first.stop();
    const keyFile = join(dataDir, 'server-key');
    expect(statSync(keyFile).mode & 0o777).toBe(0o600);
    const key = readFileSync(keyFile, 'utf8');
    expect(key).toMatch(/^[0-9a-f]{64}\n$/);

    const second = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: dataDir });
    expect((await health(second.baseUrl)).server_id).toBe(server_id);
    await second.stop();
    expect(readFileSync(keyFile, 'utf8')).toBe(key);
    // That key is what the database was sealed with.
    const third = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: dataDir, ENCRYPTION_KEY: key.trim().toUpperCase() });
    expect((await health(third.baseUrl)).server_id).toBe(server_id);
    await third.stop();
  });

  it('keeps no secret in clear and refuses a database sealed with another key', async () => {
    const dataDir = newDataDir();
    const server = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: dataDir, ENCRYPTION_KEY: KEY_A });
    await server.stop();
    const db = new BetterSqlite3(join(dataDir, 'tavrin.db'), { readonly: true });
    const secret = db.prepare("SELECT value FROM server_meta WHERE key = 'token_secret'").get() as { value: string };
    db.close();
    expect(secret.value).toMatch(/^v1\./);

    const result = await runToExit({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: dataDir, ENCRYPTION_KEY: KEY_B });
    expect(result.code).toBe(1);
    expect(result.stderr).toBe('[server] ENCRYPTION_KEY does not match the key this database was created with\n');
  });

  it('never replaces a damaged server-key file', async () => {
    const dataDir = newDataDir();
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(join(dataDir, 'server-key'), 'garbage\n');
    const result = await runToExit({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: dataDir });
    expect(result.code).toBe(1);
    expect(result.stderr).toContain('server-key does not hold a valid key');
    expect(readFileSync(join(dataDir, 'server-key'), 'utf8')).toBe('garbage\n');
  });
});

describe('public settings', () => {
  it('reports the zone the server was started in, without sign-in', async () => {
    const server = await startServer({ TAVRIN_PORT: '0', TZ: 'Asia/Shanghai' });
    try {
      const res = await fetch(`${server.baseUrl}/api/system/public-settings`);
      expect(res.status).toBe(200);
      expect(await res.json()).toEqual({ timezone: 'Asia/Shanghai' });
    } finally {
      await server.stop();
    }
  });
});
