#!/usr/bin/env node
// Encrypted backup and restore of the stand-in server, beside `tar | openssl enc` over the same data.
// One account gets --notes notes (default 10,000, about 1 KB of text each, through /api/notes/bulk)
// and --mb MB of attachments (default 1000, in files of about 20 MB, random bytes). Then:
//   - export: POST /api/data/export-encrypted saved by curl, on a freshly started server;
//     baseline: tar -cf - (the data directory) | openssl enc -aes-256-ctr -pbkdf2;
//   - restore: POST /api/data/import-encrypted (curl -F, the password ahead of the file) into an empty account of a fresh server
//     (another data directory and ENCRYPTION_KEY); baseline: openssl enc -d | tar -xf -, and once more
//     followed by sync -f (the restore flushes its files to disk before it commits; tar does not).
// For each: wall time, the server's peak resident memory (VmHWM of a process started just for that
// step) and the baseline's (GNU time, largest process of the pipe). Targets: time <= 1.5x the
// baseline, peak memory <= 200 MB. The restore is checked (note and attachment counts).
// Bounded: a 20-minute deadline; everything lives in one temporary directory, removed at the end.
//
// Usage: node bench/server_backup.mjs [--notes 10000] [--mb 1000]     (e.g. --mb 100 for a quick run)
// Needs `npm ci && npm run build` in resources/server, curl, tar, openssl and /usr/bin/time.
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}
const serverJs = join(root, 'resources', 'server', 'dist', 'tavrin-server.js');
const notesCount = Number(option('notes', 10_000));
const mb = Number(option('mb', 1000));
if (!(Number.isInteger(notesCount) && notesCount >= 1 && notesCount <= 100_000) || !(Number.isInteger(mb) && mb >= 0 && mb <= 4000)) {
  console.error('--notes must be 1..100000 and --mb 0..4000');
  process.exit(2);
}
if (!existsSync(serverJs)) {
  console.error(`${serverJs} missing: run "npm ci && npm run build" in resources/server`);
  process.exit(2);
}
const PASSWORD = 'bench-password-123';
const TIME_RATIO = 1.5;
const MEMORY_MB = 200;
const tmp = mkdtempSync(join(tmpdir(), 'tavrin-backup-bench-'));
const children = new Set();
function cleanup() {
  for (const child of children) child.kill('SIGKILL');
  rmSync(tmp, { recursive: true, force: true });
}
const deadline = setTimeout(() => {
  console.error('benchmark did not finish within 20 minutes');
  cleanup();
  process.exit(1);
}, 20 * 60_000);
deadline.unref();
process.on('SIGINT', () => {
  cleanup();
  process.exit(130);
});

function startServer(dataDir, key) {
  return new Promise((resolveStart, reject) => {
    const child = spawn(process.execPath, [serverJs], {
      env: { PATH: process.env.PATH ?? '', TAVRIN_PORT: '0', TAVRIN_DATA_DIR: dataDir, ENCRYPTION_KEY: key, TAVRIN_WEB_DIST: '', TAVRIN_MAX_UPLOAD_SIZE: String(64 * 1024 * 1024) },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    children.add(child);
    let out = '';
    child.stdout.setEncoding('utf8').on('data', (text) => {
      out += text;
      const match = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(out);
      if (match && !child.base) {
        child.base = `http://127.0.0.1:${match[1]}`;
        resolveStart(child);
      }
    });
    child.once('exit', (code) => {
      children.delete(child);
      if (!child.base) reject(new Error(`server exited with ${code}`));
    });
  });
}
const stop = (child) => new Promise((done) => {
  if (child.exitCode !== null || child.signalCode !== null) return done();
  child.once('exit', done);
  child.kill('SIGTERM');
});
const peakMb = (child) => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1]) / 1024;

async function api(base, token, method, path, body) {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: { ...(token ? { Authorization: `Bearer ${token}` } : {}), 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json().catch(() => null);
  if (res.status >= 300) throw new Error(`${method} ${path}: ${res.status} ${JSON.stringify(json)}`);
  return json;
}
async function account(base, username) {
  const { access_token: token } = await api(base, null, 'POST', '/api/auth/register', { username, password: 'secret-pass', language: 'en-US' });
  const notebooks = await api(base, token, 'GET', '/api/notebooks');
  return { token, notebookId: notebooks.items[0].id };
}
function curl(args) {
  const result = spawnSync('curl', ['-sS', '--fail-with-body', ...args], { encoding: 'utf8', maxBuffer: 16 * 1024 * 1024 });
  if (result.status !== 0) throw new Error(`curl failed: ${result.stderr} ${result.stdout}`);
  return result.stdout;
}
function timed(fn) {
  const started = process.hrtime.bigint();
  const value = fn();
  return { seconds: Number(process.hrtime.bigint() - started) / 1e9, value };
}
function shellTimed(script) {
  const memFile = join(tmp, 'time.out');
  const started = process.hrtime.bigint();
  const result = spawnSync('/usr/bin/time', ['-f', '%M', '-o', memFile, 'bash', '-o', 'pipefail', '-c', script], { encoding: 'utf8' });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (result.status !== 0) throw new Error(`${script}: ${result.stderr}`);
  return { seconds, peak: Number(readFileSync(memFile, 'utf8').trim().split('\n').pop()) / 1024 };
}
const du = (dir) => spawnSync('du', ['-sb', dir], { encoding: 'utf8' }).stdout.split('\t')[0];

try {
  // ---- data ----
  const sourceDir = join(tmp, 'source');
  let server = await startServer(sourceDir, '5a'.repeat(32));
  const alice = await account(server.base, 'alice');
  const filler = randomBytes(600).toString('base64');
  for (let start = 0; start < notesCount; start += 500) {
    const notes = [];
    for (let i = start; i < Math.min(notesCount, start + 500); i++) notes.push({ title: `Note ${i}`, content: `# Note ${i}\n\n${filler.slice(i % 100)} ${i}`, type: 'note' });
    await api(server.base, alice.token, 'POST', '/api/notes/bulk', { notebook_id: alice.notebookId, notes });
  }
  const fileSize = 20 * 1024 * 1024;
  const files = Math.ceil((mb * 1024 * 1024) / fileSize);
  const chunk = join(tmp, 'upload.bin');
  for (let i = 0; i < files; i++) {
    const size = Math.min(fileSize, mb * 1024 * 1024 - i * fileSize);
    writeFileSync(chunk, randomBytes(size));
    curl(['-H', `Authorization: Bearer ${alice.token}`, '-F', `file=@${chunk};filename=file-${i}.bin`, `${server.base}/api/attachments`]);
  }
  rmSync(chunk, { force: true });
  await stop(server);
  console.log(`data: ${notesCount} notes, ${files} attachments, data directory ${(Number(du(sourceDir)) / 1e6).toFixed(0)} MB`);

  // ---- export ----
  server = await startServer(sourceDir, '5a'.repeat(32));
  const login = await api(server.base, null, 'POST', '/api/auth/login', { username: 'alice', password: 'secret-pass' });
  const backupFile = join(tmp, 'backup.tavrin');
  const exported = timed(() => curl(['-o', backupFile, '-H', `Authorization: Bearer ${login.access_token}`, '-H', 'Content-Type: application/json',
    '--data', JSON.stringify({ password: PASSWORD, attachment_max_mb: 0 }), `${server.base}/api/data/export-encrypted`]));
  const exportPeak = peakMb(server);
  await stop(server);
  const baseFile = join(tmp, 'baseline.enc');
  const baseExport = shellTimed(`tar -cf - -C '${sourceDir}' . | openssl enc -aes-256-ctr -pbkdf2 -pass pass:${PASSWORD} -out '${baseFile}'`);
  const backupSize = statSync(backupFile).size;
  rmSync(sourceDir, { recursive: true, force: true });

  // ---- restore ----
  const freshDir = join(tmp, 'fresh');
  server = await startServer(freshDir, '3c'.repeat(32));
  const carol = await account(server.base, 'carol');
  await stop(server);
  server = await startServer(freshDir, '3c'.repeat(32));
  const carolLogin = await api(server.base, null, 'POST', '/api/auth/login', { username: 'carol', password: 'secret-pass' });
  const restored = timed(() => curl(['-H', `Authorization: Bearer ${carolLogin.access_token}`, '-F', `password=${PASSWORD}`, '-F', `file=@${backupFile}`,
    `${server.base}/api/data/import-encrypted`]));
  const restorePeak = peakMb(server);
  const counts = JSON.parse(restored.value);
  await stop(server);
  rmSync(freshDir, { recursive: true, force: true });
  const outDir = join(tmp, 'baseline-out');
  mkdirSync(outDir);
  const baseRestore = shellTimed(`openssl enc -d -aes-256-ctr -pbkdf2 -pass pass:${PASSWORD} -in '${baseFile}' | tar -xf - -C '${outDir}'`);
  void carol;
  // The restore flushes its files before it commits; the same pipe followed by a flush, for comparison.
  rmSync(outDir, { recursive: true, force: true });
  mkdirSync(outDir);
  const baseRestoreSync = shellTimed(`openssl enc -d -aes-256-ctr -pbkdf2 -pass pass:${PASSWORD} -in '${baseFile}' | tar -xf - -C '${outDir}' && sync -f '${outDir}'`);

  const ok = counts.imported_notes === notesCount && counts.imported_attachments === files;
  const row = (name, ours, base, peak) => {
    const ratio = ours / base.seconds;
    return `${name.padEnd(8)} ${ours.toFixed(2).padStart(8)} s ${base.seconds.toFixed(2).padStart(8)} s ${ratio.toFixed(2).padStart(6)}x ${ratio <= TIME_RATIO ? 'ok  ' : 'SLOW'} ${peak.toFixed(0).padStart(6)} MB ${peak <= MEMORY_MB ? 'ok' : 'OVER'} ${base.peak.toFixed(0).padStart(6)} MB`;
  };
  console.log(`backup file ${(backupSize / 1e6).toFixed(0)} MB; baseline file ${(statSync(baseFile).size / 1e6).toFixed(0)} MB`);
  console.log(`step         server   tar|openssl  ratio (<= ${TIME_RATIO}x)  server peak (<= ${MEMORY_MB} MB)  baseline peak`);
  console.log(row('export', exported.seconds, baseExport, exportPeak));
  console.log(row('restore', restored.seconds, baseRestore, restorePeak));
  console.log(`restore beside openssl | tar followed by sync -f: ${(restored.seconds / baseRestoreSync.seconds).toFixed(2)}x (${baseRestoreSync.seconds.toFixed(2)} s)`);
  console.log(`restore check: ${counts.imported_notes} notes, ${counts.imported_attachments} attachments ${ok ? 'ok' : 'MISMATCH'}`);
  cleanup();
  process.exit(ok ? 0 : 1);
} catch (error) {
  console.error(error);
  cleanup();
  process.exit(1);
}
