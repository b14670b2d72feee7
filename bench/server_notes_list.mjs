#!/usr/bin/env node
// Latency of the stand-in server's note list on loopback: seeds one user with 10,000 notes (through
// POST /api/notes/bulk), then times GET /api/notes (no filter: every note, without contents) one request
// at a time. Prints median and p99 beside the target (<= 100 ms).
//
// Usage: node bench/server_notes_list.mjs [--notes N] [--runs N]
// Needs `npm ci` and `npm run build` in resources/server.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const serverJs = join(root, 'resources', 'server', 'dist', 'tavrin-server.js');
const TARGET_MS = 100;

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? Number(process.argv[i + 1]) : fallback;
}
const noteCount = option('notes', 10_000);
const runs = option('runs', 60);
if (!(Number.isInteger(noteCount) && noteCount >= 1 && noteCount <= 100_000) || !(Number.isInteger(runs) && runs >= 5 && runs <= 1000)) {
  console.error('--notes must be 1..100000 and --runs 5..1000');
  process.exit(2);
}
if (!existsSync(serverJs)) {
  console.error(`${serverJs} missing: run "npm ci && npm run build" in resources/server`);
  process.exit(2);
}

// The whole run stops itself: a hung server never keeps the benchmark alive.
const deadline = setTimeout(() => {
  console.error('benchmark did not finish within 5 minutes');
  process.exit(1);
}, 5 * 60_000);
deadline.unref();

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

async function call(base, method, path, token, body) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(`${base}${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text.slice(0, 200)}`);
  return text === '' ? null : JSON.parse(text);
}

/** A rich note as the editor stores it: the document comment, then its Markdown. */
function envelope(i) {
  const markdown = `# Note ${i}\n\nSome text for note ${i}: meeting points, a list and 中文内容。\n\n- first item\n- second item\n`;
  const doc = { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: `Note ${i}` }] }] };
  return `<!-- tavrin:json:${Buffer.from(JSON.stringify(doc)).toString('base64')} -->\n\n${markdown}`;
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];

const tmp = mkdtempSync(join(tmpdir(), 'tavrin-bench-notes-'));
const { child, port } = await startServer(join(tmp, 'data'));
try {
  const base = `http://127.0.0.1:${port}`;
  const account = await call(base, 'POST', '/api/auth/register', undefined, { username: 'bench_user', password: 'bench-password' });
  const token = account.access_token;
  const notebook = (await call(base, 'GET', '/api/notebooks', token)).items[0];

  const seedStart = performance.now();
  for (let done = 0; done < noteCount; ) {
    const batch = Math.min(1000, noteCount - done);
    const notes = Array.from({ length: batch }, (_, k) => ({ title: `Note ${done + k}`, content: envelope(done + k), type: 'note' }));
    await call(base, 'POST', '/api/notes/bulk', token, { notebook_id: notebook.id, notes });
    done += batch;
  }
  const seedMs = performance.now() - seedStart;

  const times = [];
  let bytes = 0;
  for (let i = 0; i < runs + 3; i++) {
    const start = performance.now();
    const res = await fetch(`${base}/api/notes`, { headers: { Authorization: `Bearer ${token}` } });
    const text = await res.text();
    const elapsed = performance.now() - start;
    if (res.status !== 200) throw new Error(`GET /api/notes: ${res.status}`);
    const answer = JSON.parse(text);
    if (answer.items.length !== noteCount || answer.total !== noteCount) throw new Error(`expected ${noteCount} notes, got ${answer.items.length}`);
    bytes = text.length;
    if (i >= 3) times.push(elapsed); // the first requests warm the statement cache and the JIT
  }
  times.sort((a, b) => a - b);
  const median = percentile(times, 50);
  const p99 = percentile(times, 99);
  console.log(`seeded ${noteCount} notes in ${(seedMs / 1000).toFixed(1)} s; answer ${(bytes / 1e6).toFixed(2)} MB`);
  console.log(`GET /api/notes (${noteCount} notes, ${runs} runs): median ${median.toFixed(1)} ms, p99 ${p99.toFixed(1)} ms (target <= ${TARGET_MS} ms) ${median <= TARGET_MS ? 'PASS' : 'FAIL'}`);
  process.exitCode = median <= TARGET_MS ? 0 : 1;
} finally {
  child.kill('SIGTERM');
  await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
  rmSync(tmp, { recursive: true, force: true });
}
