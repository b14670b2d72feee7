// Runs the built stand-in server on loopback with a throw-away data directory; it can be stopped
// and started again on the same port and data (server loss and return).
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { track } from './processes.mjs';

export const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const SERVER_SCRIPT = join(REPO_ROOT, 'resources', 'server', 'dist', 'tavrin-server.js');
export const WEB_DIST = join(REPO_ROOT, 'web', 'dist');

export function assertBuilt() {
  for (const [file, hint] of [
    [SERVER_SCRIPT, 'npm --prefix resources/server run build'],
    [join(WEB_DIST, 'index.html'), 'npm --prefix web run build'],
  ]) {
    if (!existsSync(file)) throw new Error(`${file} is missing: run "${hint}" first`);
  }
}

function spawnServer({ port, dataDir, encryptionKey }) {
  const child = spawn(process.execPath, [SERVER_SCRIPT], {
    env: {
      PATH: process.env.PATH ?? '',
      TAVRIN_PORT: String(port),
      TAVRIN_DATA_DIR: dataDir,
      TAVRIN_WEB_DIST: WEB_DIST,
      ENCRYPTION_KEY: encryptionKey,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const untrack = track(child.pid);
  let output = '';
  child.stdout.setEncoding('utf8').on('data', (chunk) => (output += chunk));
  child.stderr.setEncoding('utf8').on('data', (chunk) => (output += chunk));
  const exited = new Promise((done) => child.once('exit', done));
  const listening = new Promise((resolvePort, reject) => {
    const timer = setTimeout(() => reject(new Error(`no "listening on" line:\n${output}`)), 15_000);
    child.stdout.on('data', () => {
      const match = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(output);
      if (match) {
        clearTimeout(timer);
        resolvePort(Number(match[1]));
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`server exited with ${code}:\n${output}`));
    });
  });
  return {
    listening,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await exited;
      }
      untrack();
    },
  };
}

/** Starts the server; `pause()` stops it and `resume()` starts it again on the same port and data. */
export async function startServer() {
  assertBuilt();
  const dataDir = mkdtempSync(join(tmpdir(), 'tavrin-e2e-server-'));
  const encryptionKey = randomBytes(32).toString('hex');
  let current = spawnServer({ port: 0, dataDir, encryptionKey });
  const port = await current.listening;
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    output: () => current.output(),
    async pause() {
      await current.stop();
    },
    async resume() {
      current = spawnServer({ port, dataDir, encryptionKey });
      await current.listening;
    },
    async stop() {
      await current.stop();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}
