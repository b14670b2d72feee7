#!/usr/bin/env node
// Cost of the stand-in server's note list on loopback. For each size (default 2,000 and 10,000 notes)
// it seeds one user through POST /api/notes/bulk, then times GET /api/notes (no filter: every note,
// without contents) one request at a time, twice:
//   - "after a change": a one-field save (untimed) before every list, so each list is computed afresh;
//   - "repeated": the same list asked again with nothing changed in between.
// For each it prints the median and p99 latency and the server's CPU time per list (user + system,
// from /proc/<pid>/stat; this is what decides how many lists per second one server can answer),
// beside the figures measured before the list was reworked and the latency target (<= 100 ms).
//
// Usage: node bench/server_notes_list.mjs [--notes 2000,10000] [--runs N] [--content-kb K] [--server path]
//   --content-kb pads every note's content by K KiB (real notes are often several KiB);
//   --server runs another build of the server (e.g. an older one) to measure it the same way.
// Needs `npm ci` and `npm run build` in resources/server.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { option, requireServerBundle, serverBundleOption, stopAfterMinutes } from './lib/options.mjs';

const TARGET_MS = 100;

/**
 * Measured with this script on the 16-core build machine (shared, under load), server build before
 * the rework (lists read every note row, statements prepared per request, no kept answers), 400-byte
 * notes. Both kinds of list cost the same there: every list was computed afresh.
 */
const BEFORE = {
  2000: { medianMs: 19.6, p99Ms: 28.4, cpuMs: 13.1 },
  10000: { medianMs: 78.0, p99Ms: 104.0, cpuMs: 54.0 },
};

const sizes = String(option('notes', '2000,10000')).split(',').map(Number);
const runs = Number(option('runs', 40));
const contentKb = Number(option('content-kb', 0));
const serverJs = serverBundleOption();
if (!sizes.every((n) => Number.isInteger(n) && n >= 1 && n <= 100_000) || !(Number.isInteger(runs) && runs >= 5 && runs <= 1000)) {
  console.error('--notes must be whole numbers 1..100000 (comma-separated) and --runs 5..1000');
  process.exit(2);
}
if (!(Number.isInteger(contentKb) && contentKb >= 0 && contentKb <= 1024)) {
  console.error('--content-kb must be 0..1024');
  process.exit(2);
}
requireServerBundle(serverJs);
stopAfterMinutes(10);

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

/** CPU time the process has used so far, in ms (user + system, all threads). */
function cpuMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // clock ticks of 1/100 s on Linux
}

async function call(base, method, path, token, body) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(`${base}${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text.slice(0, 200)}`);
  return text === '' ? null : JSON.parse(text);
}

const padding = 'Padding paragraph of an ordinary note, to give it a realistic size. '.repeat(16);
/** A rich note as the editor stores it: the document comment, then its Markdown. */
function envelope(i) {
  let markdown = `# Note ${i}\n\nSome text for note ${i}: meeting points, a list and 中文内容。\n\n- first item\n- second item\n`;
  while (markdown.length < contentKb * 1024) markdown += `\n${padding}\n`;
  const doc = { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: `Note ${i}` }] }] };
  return `<!-- tavrin:json:${Buffer.from(JSON.stringify(doc)).toString('base64')} -->\n\n${markdown}`;
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];

async function measure(noteCount) {
  const tmp = mkdtempSync(join(tmpdir(), 'tavrin-bench-notes-'));
  const { child, port } = await startServer(join(tmp, 'data'));
  try {
    const base = `http://127.0.0.1:${port}`;
    const account = await call(base, 'POST', '/api/auth/register', undefined, { username: 'bench_user', password: 'bench-password' });
    const token = account.access_token;
    const notebook = (await call(base, 'GET', '/api/notebooks', token)).items[0];
    const seedStart = performance.now();
    let firstId = null;
    for (let done = 0; done < noteCount; ) {
      const batch = Math.min(1000, noteCount - done);
      const notes = Array.from({ length: batch }, (_, k) => ({ title: `Note ${done + k}`, content: envelope(done + k), type: 'note' }));
      const created = await call(base, 'POST', '/api/notes/bulk', token, { notebook_id: notebook.id, notes });
      firstId ??= created.items[0].id;
      done += batch;
    }
    const seedMs = performance.now() - seedStart;

    let bytes = 0;
    const list = async () => {
      const before = cpuMs(child.pid);
      const start = performance.now();
      const res = await fetch(`${base}/api/notes`, { headers: { Authorization: `Bearer ${token}` } });
      const text = await res.text();
      const elapsed = performance.now() - start;
      const cpu = cpuMs(child.pid) - before;
      if (res.status !== 200) throw new Error(`GET /api/notes: ${res.status}`);
      const answer = JSON.parse(text);
      if (answer.items.length !== noteCount || answer.total !== noteCount) throw new Error(`expected ${noteCount} notes, got ${answer.items.length}`);
      bytes = Buffer.byteLength(text);
      return { elapsed, cpu };
    };
    const series = async (changeFirst) => {
      const times = [];
      let cpu = 0;
      for (let i = 0; i < runs + 3; i++) {
        if (changeFirst) await call(base, 'PATCH', `/api/notes/${firstId}`, token, { title: `Renamed ${i}` });
        const one = await list();
        // The first requests warm the statement cache and the JIT.
        if (i >= 3) {
          times.push(one.elapsed);
          cpu += one.cpu;
        }
      }
      times.sort((a, b) => a - b);
      return { medianMs: percentile(times, 50), p99Ms: percentile(times, 99), cpuMs: cpu / runs };
    };
    const fresh = await series(true);
    const repeated = await series(false);
    return { seedMs, bytes, fresh, repeated };
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    rmSync(tmp, { recursive: true, force: true });
  }
}

const f = (n) => n.toFixed(1).padStart(6);
const row = (label, m) => `  ${label.padEnd(20)} median ${f(m.medianMs)} ms  p99 ${f(m.p99Ms)} ms  server CPU ${f(m.cpuMs)} ms/list (≈ ${Math.round(1000 / Math.max(m.cpuMs, 0.1))} lists/s per core)`;
let ok = true;
console.log(`server ${serverJs}${contentKb ? `, contents padded to ${contentKb} KiB` : ''}, ${runs} runs each`);
for (const noteCount of sizes) {
  const { seedMs, bytes, fresh, repeated } = await measure(noteCount);
  console.log(`GET /api/notes with ${noteCount} notes (seeded in ${(seedMs / 1000).toFixed(1)} s; answer ${(bytes / 1e6).toFixed(2)} MB):`);
  console.log(row('after a change', fresh));
  console.log(row('repeated', repeated));
  const before = contentKb === 0 ? BEFORE[noteCount] : undefined;
  if (before) console.log(row('before the rework', before));
  const pass = fresh.medianMs <= TARGET_MS;
  ok &&= pass;
  console.log(`  target: median <= ${TARGET_MS} ms after a change: ${pass ? 'PASS' : 'FAIL'}`);
}
process.exitCode = ok ? 0 : 1;
