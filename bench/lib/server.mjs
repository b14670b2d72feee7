// The stand-in server for the benchmarks: started on a free loopback port over its own data
// directory and a given web build.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

/**
 * Starts the server and resolves with its origin once it listens. `onSpawn` gets the process at
 * once, so the caller can stop it even when start-up fails.
 */
export function startServer({ dataDir, dist, onSpawn }) {
  const proc = spawn(process.execPath, [join(root, 'resources', 'server', 'dist', 'tavrin-server.js')], {
    env: { PATH: process.env.PATH ?? '', TAVRIN_PORT: '0', TAVRIN_DATA_DIR: dataDir, TAVRIN_WEB_DIST: dist, ENCRYPTION_KEY: randomBytes(32).toString('hex') },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  onSpawn?.(proc);
  let out = '';
  proc.stderr.setEncoding('utf8').on('data', (c) => (out += c));
  return new Promise((resolveOrigin, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${out}`)), 15_000);
    proc.stdout.setEncoding('utf8').on('data', (c) => {
      out += c;
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolveOrigin(`http://127.0.0.1:${m[1]}`);
      }
    });
    proc.once('exit', (code) => reject(new Error(`server exited ${code}:\n${out}`)));
  });
}
