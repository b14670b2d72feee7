#!/usr/bin/env node
// Load benchmark of the stand-in server on loopback: GET /api/health and an authenticated
// GET /api/users/me, 50 connections for a fixed time each (autocannon). Prints requests per second
// and p99 latency beside the targets (>= 10,000 req/s on /health, p99 <= 10 ms on /users/me).
//
// Usage: node bench/server_load.mjs [--seconds N] [--connections N]   (BENCH_WORKERS=N: client threads)
// Needs `npm ci` and `npm run build` in resources/server.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const serverDir = join(root, 'resources', 'server');
const serverJs = join(serverDir, 'dist', 'tavrin-server.js');

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? Number(process.argv[i + 1]) : fallback;
}
const seconds = option('seconds', 10);
const connections = option('connections', 50);
if (!(seconds > 0 && seconds <= 120) || !(connections > 0 && connections <= 1000)) {
  console.error('--seconds must be 1..120 and --connections 1..1000');
  process.exit(2);
}
if (!existsSync(serverJs)) {
  console.error(`${serverJs} missing: run "npm ci && npm run build" in resources/server`);
  process.exit(2);
}
const autocannon = createRequire(join(serverDir, 'package.json'))('autocannon');

function startServer(dataDir) {
  const child = spawn(process.execPath, [serverJs], {
    env: { PATH: process.env.PATH ?? '', TAVRIN_PORT: '0', TAVRIN_DATA_DIR: dataDir, TAVRIN_WEB_DIST: '' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolvePort, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('server did not start within 10 s')), 10_000);
    child.stdout.setEncoding('utf8').on('data', (chunk) => {
      out += chunk;
      const match = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(out);
      if (match) {
        clearTimeout(timer);
        resolvePort({ child, port: Number(match[1]) });
      }
    });
    child.once('exit', (code) => reject(new Error(`server exited with ${code}\n${out}`)));
  });
}

function run(url, headers) {
  return new Promise((resolveRun, reject) => {
    autocannon({ url, connections, duration: seconds, headers, workers: Number(process.env.BENCH_WORKERS ?? 0) || undefined }, (error, result) => (error ? reject(error) : resolveRun(result)));
  });
}

const dataDir = mkdtempSync(join(tmpdir(), 'tavrin-server-bench-'));
const { child, port } = await startServer(dataDir);
const stop = () => {
  child.kill('SIGTERM');
  rmSync(dataDir, { recursive: true, force: true });
};
try {
  const base = `http://127.0.0.1:${port}`;
  const reg = await fetch(`${base}/api/auth/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'bench_user', password: 'bench-password', language: 'en-US' }),
  });
  if (reg.status !== 201) throw new Error(`register failed: ${reg.status}`);
  const { access_token: token } = await reg.json();

  const rows = [];
  for (const [name, path, headers] of [
    ['/api/health', '/api/health', {}],
    ['/api/users/me (bearer)', '/api/users/me', { Authorization: `Bearer ${token}` }],
  ]) {
    const result = await run(`${base}${path}`, headers);
    const bad = result.non2xx + result.errors + result.timeouts;
    rows.push({ name, rps: result.requests.average, p99: result.latency.p99, p50: result.latency.p50, total: result.requests.total, bad });
  }

  console.log(`stand-in server load, loopback, ${connections} connections, ${seconds} s each (autocannon)`);
  console.log('endpoint                   req/s     p50 ms  p99 ms  requests  failed');
  for (const r of rows) {
    console.log(
      `${r.name.padEnd(25)} ${r.rps.toFixed(0).padStart(7)}  ${String(r.p50).padStart(7)} ${String(r.p99).padStart(7)} ${String(r.total).padStart(9)} ${String(r.bad).padStart(7)}`,
    );
  }
  const [health, me] = rows;
  const healthOk = health.rps >= 10_000 && health.bad === 0;
  const meOk = me.p99 <= 10 && me.bad === 0;
  console.log(`target /health   >= 10,000 req/s : ${health.rps.toFixed(0)} req/s  ${healthOk ? 'MET' : 'NOT MET'}`);
  console.log(`target /users/me p99 <= 10 ms    : ${me.p99} ms  ${meOk ? 'MET' : 'NOT MET'}`);
  process.exitCode = healthOk && meOk ? 0 : 1;
} finally {
  stop();
}
