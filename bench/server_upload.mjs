#!/usr/bin/env node
// Attachment upload throughput of the stand-in server over loopback, and a crash in the middle of a
// resumable upload. One file (default 200 MB of random bytes) is sent to the same server:
//   - "curl multipart": curl -F file=@… (the reference: a plain client streaming from disk);
//   - "multipart": POST /api/attachments with fetch and FormData, as the page sends files up to 90 MiB;
//   - "resumable": init, one PUT per chunk (with its X-Chunk-Sha256), complete; hashing the file
//     first is the client's work and not counted;
//   - "resumable http": the same over node:http with one kept-alive connection (as a browser's
//     XHR keeps it), which shows how much of the fetch figure is the client's.
// Beside each figure: the server's CPU time for that upload, and for the resumable runs the mean
// time from a chunk's last byte to its answer (the server's flush and bookkeeping per chunk).
// Each runs --runs times (default 3); the best time counts. It prints MB/s and the ratio to curl
// (target >= 0.8). Then "crash and resume": half the chunks and half of the next one, SIGKILL,
// restart, a new init (which names the chunks acknowledged, not the cut one), a damaged chunk
// (refused), the rest, complete, and a check that the stored file's SHA-256 matches; and chunks
// that do not make the announced hash, whose completion must keep nothing.
//
// Usage: node bench/server_upload.mjs [--mb 200] [--runs 3] [--server path/to/tavrin-server.js]
//   (--server measures another build, e.g. an older bundle copied next to dist/, for before/after)
// Needs `npm ci` and `npm run build` in resources/server, and curl.
import { spawn, spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { requireServerBundle, serverBundleOption, stopAfterMinutes, uploadOptions } from './lib/options.mjs';

const serverJs = serverBundleOption();
const TARGET_RATIO = 0.8;
const { mb, runs } = uploadOptions();
requireServerBundle(serverJs);
stopAfterMinutes(10);

const tmp = mkdtempSync(join(tmpdir(), 'tavrin-upload-bench-'));
const dataDir = join(tmp, 'data');
const filePath = join(tmp, 'upload.bin');
const file = randomBytes(mb * 1_000_000);
writeFileSync(filePath, file);
const fileHash = createHash('sha256').update(file).digest('hex');
let server = null;

function startServer(port = 0) {
  return new Promise((resolveStart, reject) => {
    const child = spawn(process.execPath, [serverJs], {
      env: { PATH: process.env.PATH ?? '', TAVRIN_PORT: String(port), TAVRIN_DATA_DIR: dataDir, ENCRYPTION_KEY: '3c'.repeat(32), TAVRIN_WEB_DIST: '' },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    child.stdout.setEncoding('utf8').on('data', (text) => {
      out += text;
      const match = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(out);
      if (match && !child.port) {
        child.port = Number(match[1]);
        resolveStart(child);
      }
    });
    child.once('exit', (code) => reject(new Error(`server exited with ${code}`)));
  });
}

const stop = (child, signal = 'SIGTERM') => new Promise((done) => {
  if (child.exitCode !== null || child.signalCode !== null) return done();
  child.once('exit', done);
  child.kill(signal);
});

async function json(base, method, path, token, body) {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await res.json().catch(() => null);
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${JSON.stringify(answer)}`);
  return answer;
}

const newId = () => `a_${randomBytes(16).toString('hex')}`;

// Chunk hashes are the client's work, made before the clock starts (keyed by offset and length).
const chunkHashes = new Map();
const chunkHash = (bytes) => {
  const key = `${bytes.byteOffset}:${bytes.length}`;
  if (!chunkHashes.has(key)) chunkHashes.set(key, createHash('sha256').update(bytes).digest('hex'));
  return chunkHashes.get(key);
};

async function putChunk(base, token, uploadId, index, bytes) {
  const res = await fetch(`${base}/api/attachments/resumable/${uploadId}/${index}`, {
    method: 'PUT',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/octet-stream', 'X-Chunk-Sha256': chunkHash(bytes) },
    body: bytes,
  });
  await res.arrayBuffer();
  if (!res.ok) throw new Error(`chunk ${index}: ${res.status}`);
}

const initBody = (id) => ({ id, note_id: null, filename: 'upload.bin', mime_type: 'application/octet-stream', total_size: file.length, content_hash: fileHash });

async function resumable(base, token, id = newId()) {
  const { uploadId, chunkSize } = await json(base, 'POST', '/api/attachments/resumable/init', token, initBody(id));
  const count = Math.max(1, Math.ceil(file.length / chunkSize));
  for (let i = 0; i < count; i++) await putChunk(base, token, uploadId, i, file.subarray(i * chunkSize, (i + 1) * chunkSize));
  return json(base, 'POST', `/api/attachments/resumable/${uploadId}/complete`, token, {});
}

// The resumable client over node:http: one connection kept alive, the time from each chunk's last
// byte to its answer summed up.
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
let tailMs = 0;
let tailCount = 0;
function httpCall(base, method, path, token, body, headers) {
  const url = new URL(path, base);
  return new Promise((resolveCall, reject) => {
    let sent = null;
    const req = http.request({ host: url.hostname, port: url.port, method, path: url.pathname, agent,
      headers: { Authorization: `Bearer ${token}`, 'Content-Length': body.length, ...headers } }, (res) => {
      const parts = [];
      res.on('data', (part) => parts.push(part));
      res.on('end', () => {
        tailMs += Number(process.hrtime.bigint() - sent) / 1e6;
        tailCount++;
        const text = Buffer.concat(parts).toString('utf8');
        if (res.statusCode >= 300) reject(new Error(`${method} ${path}: ${res.statusCode} ${text}`));
        else resolveCall(text ? JSON.parse(text) : null);
      });
    });
    req.on('error', reject);
    req.end(body, () => (sent = process.hrtime.bigint()));
  });
}

async function resumableHttp(base, token, id = newId()) {
  const jsonHeaders = { 'Content-Type': 'application/json' };
  const { uploadId, chunkSize } = await httpCall(base, 'POST', '/api/attachments/resumable/init', token, Buffer.from(JSON.stringify(initBody(id))), jsonHeaders);
  const count = Math.max(1, Math.ceil(file.length / chunkSize));
  for (let i = 0; i < count; i++) {
    const bytes = file.subarray(i * chunkSize, (i + 1) * chunkSize);
    await httpCall(base, 'PUT', `/api/attachments/resumable/${uploadId}/${i}`, token, bytes, { 'Content-Type': 'application/octet-stream', 'X-Chunk-Sha256': chunkHash(bytes) });
  }
  return httpCall(base, 'POST', `/api/attachments/resumable/${uploadId}/complete`, token, Buffer.from('{}'), jsonHeaders);
}

/** CPU time (user + system) the server process has used so far, in ms. */
function serverCpuMs() {
  const fields = readFileSync(`/proc/${server.pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) * (1000 / 100);
}

async function multipart(base, token) {
  const form = new FormData();
  form.append('id', newId());
  form.append('file', new Blob([file]), 'upload.bin');
  const res = await fetch(`${base}/api/attachments`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: form });
  const answer = await res.json();
  if (res.status !== 201 || answer.size !== file.length) throw new Error(`multipart: ${res.status} ${JSON.stringify(answer)}`);
}

function curl(base, token) {
  const run = spawnSync('curl', ['-sS', '-o', '/dev/null', '-w', '%{http_code}', '-H', `Authorization: Bearer ${token}`, '-F', `file=@${filePath}`, `${base}/api/attachments`], { encoding: 'utf8' });
  if (run.stdout.trim() !== '201') throw new Error(`curl: ${run.stdout} ${run.stderr}`);
  return Promise.resolve();
}

async function best(label, fn) {
  let bestMs = Infinity;
  let cpuMs = Infinity;
  let tail = null;
  for (let i = 0; i < runs; i++) {
    tailMs = 0;
    tailCount = 0;
    const cpuBefore = serverCpuMs();
    const started = process.hrtime.bigint();
    await fn();
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    cpuMs = Math.min(cpuMs, serverCpuMs() - cpuBefore);
    if (ms < bestMs) {
      bestMs = ms;
      tail = tailCount > 0 ? tailMs / tailCount : null;
    }
  }
  return { label, ms: bestMs, mbps: mb / (bestMs / 1000), cpuMs, tail };
}

try {
  server = await startServer();
  const base = `http://127.0.0.1:${server.port}`;
  const { access_token: token } = await json(base, 'POST', '/api/auth/register', null, { username: 'bench', password: 'secret-pass', language: 'en-US' });
  for (let i = 0; i * 5 * 1024 * 1024 < file.length; i++) chunkHash(file.subarray(i * 5 * 1024 * 1024, (i + 1) * 5 * 1024 * 1024));
  const results = [
    await best('curl multipart', () => curl(base, token)),
    await best('multipart', () => multipart(base, token)),
    await best('resumable', () => resumable(base, token)),
    await best('resumable http', () => resumableHttp(base, token)),
  ];
  const reference = results[0].mbps;
  console.log(`upload of ${mb} MB over loopback to ${serverJs} (best of ${runs}):`);
  for (const r of results) {
    console.log(`  ${r.label.padEnd(15)} ${r.ms.toFixed(0).padStart(7)} ms  ${r.mbps.toFixed(1).padStart(7)} MB/s  ratio to curl ${(r.mbps / reference).toFixed(2)}` +
      `  server CPU ${r.cpuMs.toFixed(0).padStart(5)} ms${r.tail === null ? '' : `  last byte to answer ${r.tail.toFixed(1)} ms per request`}` +
      `${r.label === 'curl multipart' ? '' : `  (target >= ${TARGET_RATIO})`}`);
  }

  // Crash in the middle of a resumable upload (half of one chunk on its way), then resume.
  const id = newId();
  const first = await json(base, 'POST', '/api/attachments/resumable/init', token, initBody(id));
  const count = Math.ceil(file.length / first.chunkSize);
  const half = Math.floor(count / 2);
  for (let i = 0; i < half; i++) await putChunk(base, token, first.uploadId, i, file.subarray(i * first.chunkSize, (i + 1) * first.chunkSize));
  const cut = http.request(`${base}/api/attachments/resumable/${first.uploadId}/${half}`, {
    method: 'PUT',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/octet-stream', 'Content-Length': first.chunkSize },
  });
  cut.on('error', () => undefined);
  await new Promise((done) => cut.write(file.subarray(half * first.chunkSize, half * first.chunkSize + first.chunkSize / 2), done));
  await new Promise((done) => setTimeout(done, 200));
  await stop(server, 'SIGKILL');
  server = await startServer(Number(new URL(base).port));
  const again = await json(base, 'POST', '/api/attachments/resumable/init', token, initBody(id));
  const kept = new Set(again.received);
  // A chunk whose bytes do not match its hash is refused.
  const damaged = Buffer.from(file.subarray(half * again.chunkSize, (half + 1) * again.chunkSize));
  damaged[7] ^= 0xff;
  const wrong = await fetch(`${base}/api/attachments/resumable/${again.uploadId}/${half}`, {
    method: 'PUT',
    headers: { Authorization: `Bearer ${token}`, 'X-Chunk-Sha256': chunkHash(file.subarray(half * again.chunkSize, (half + 1) * again.chunkSize)) },
    body: damaged,
  });
  const wrongError = (await wrong.json()).error;
  for (let i = 0; i < count; i++) if (!kept.has(i)) await putChunk(base, token, again.uploadId, i, file.subarray(i * again.chunkSize, (i + 1) * again.chunkSize));
  const done = await json(base, 'POST', `/api/attachments/resumable/${again.uploadId}/complete`, token, {});
  const meta = await json(base, 'GET', `/api/attachments/${id}/meta`, token);
  const res = await fetch(`${base}/api/attachments/${id}`, { headers: { Authorization: `Bearer ${token}` } });
  const storedHash = createHash('sha256').update(Buffer.from(await res.arrayBuffer())).digest('hex');
  console.log(`crash and resume: ${half} of ${count} chunks acknowledged and half of chunk ${half} sent before SIGKILL; after restart init named ${kept.size} as stored, ` +
    `same session ${again.uploadId === first.uploadId}; a damaged chunk answered ${wrong.status} ${wrongError}; completed size ${done.size}; ` +
    `stored SHA-256 ${storedHash === fileHash && meta.sha256 === fileHash ? 'matches' : 'DIFFERS'}`);
  if (storedHash !== fileHash || kept.size !== half || wrong.status !== 400) process.exitCode = 1;

  // Chunks that do not make the announced file: completing keeps nothing.
  const liar = newId();
  const lie = await json(base, 'POST', '/api/attachments/resumable/init', token, { ...initBody(liar), content_hash: createHash('sha256').update('another file').digest('hex') });
  for (let i = 0; i < count; i++) await putChunk(base, token, lie.uploadId, i, file.subarray(i * lie.chunkSize, (i + 1) * lie.chunkSize));
  const refused = await fetch(`${base}/api/attachments/resumable/${lie.uploadId}/complete`, { method: 'POST', headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' }, body: '{}' });
  const liarMeta = await fetch(`${base}/api/attachments/${liar}/meta`, { headers: { Authorization: `Bearer ${token}` } });
  console.log(`hash mismatch: complete answered ${refused.status} ${(await refused.json()).error}; attachment afterwards ${liarMeta.status === 404 ? 'absent' : `PRESENT (${liarMeta.status})`}`);
  if (refused.status !== 400 || liarMeta.status !== 404) process.exitCode = 1;
} finally {
  if (server) await stop(server);
  rmSync(tmp, { recursive: true, force: true });
}
