// Starts the built stand-in server (resources/server/dist) on a free loopback port with a
// throw-away data directory. Shared by the integration global setup and the bad-input tests.
import { spawn, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SERVER_SCRIPT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', 'resources', 'server', 'dist', 'tavrin-server.js');

/**
 * Origin of the jsdom test page (environmentOptions in vite.config.ts). The server refuses pages of
 * origins it does not trust, so every test server lists this one, as an administrator would.
 */
export const TEST_PAGE_ORIGIN = 'http://localhost:3000';

/** What every test server is started with besides its port, data and key. */
export const TEST_SERVER_ENV = { TAVRIN_ALLOWED_ORIGINS: TEST_PAGE_ORIGIN };

export interface StandInServer {
  origin: string;
  dataDir: string;
  output(): string;
  stop(): Promise<void>;
}

export async function startStandInServer(extraEnv: Record<string, string> = {}, timeoutMs = 15_000): Promise<StandInServer> {
  if (!existsSync(SERVER_SCRIPT)) {
    throw new Error(`${SERVER_SCRIPT} is missing: run "npm --prefix resources/server run build" first`);
  }
  const dataDir = mkdtempSync(join(tmpdir(), 'tavrin-web-it-'));
  const child: ChildProcess = spawn(process.execPath, [SERVER_SCRIPT], {
    env: {
      PATH: process.env.PATH ?? '',
      TAVRIN_PORT: '0',
      TAVRIN_DATA_DIR: dataDir,
      ENCRYPTION_KEY: randomBytes(32).toString('hex'),
      ...TEST_SERVER_ENV,
      ...extraEnv,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout?.setEncoding('utf8').on('data', (chunk: string) => (output += chunk));
  child.stderr?.setEncoding('utf8').on('data', (chunk: string) => (output += chunk));

  const exited = new Promise<void>((done) => child.once('exit', () => done()));
  const cleanup = (): void => rmSync(dataDir, { recursive: true, force: true });

  let port: number;
  try {
    port = await new Promise<number>((resolvePort, reject) => {
      const timer = setTimeout(() => reject(new Error(`server printed no "listening on" within ${timeoutMs} ms:\n${output}`)), timeoutMs);
      child.stdout?.on('data', () => {
        const match = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(output);
        if (match) {
          clearTimeout(timer);
          resolvePort(Number(match[1]));
        }
      });
      child.once('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`server exited with ${code} before listening:\n${output}`));
      });
    });
  } catch (error) {
    child.kill('SIGKILL');
    await exited;
    cleanup();
    throw error;
  }

  return {
    origin: `http://127.0.0.1:${port}`,
    dataDir,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const killer = setTimeout(() => child.kill('SIGKILL'), 5_000);
        await exited;
        clearTimeout(killer);
      }
      cleanup();
    },
  };
}
