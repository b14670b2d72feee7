#!/usr/bin/env node
// Attachment upload throughput of the page's own upload client, in headless Chromium against the
// stand-in server over loopback. One file (default 200 MB of random bytes) is sent:
//   - "curl multipart": curl -F file=@… from disk (the reference);
//   - "page multipart": the page's attachmentApi.upload (files up to 90 MiB go this way);
//   - "page resumable": the page's chunked uploader end to end (SHA-256 of the file, init, one PUT
//     per chunk with its own SHA-256 while the next chunk is read and hashed, complete), as a
//     file over 90 MiB is sent;
//   - "page resumable, transfer only": the same less the time of hashing the whole file first.
// Each runs --runs times (default 3); the best time counts. Prints MB/s and the ratio to curl
// (target >= 0.8), and the hashing speed.
//
// Usage: node bench/client_upload.mjs [--mb 200] [--runs 3]
// Needs `npm --prefix resources/server run build`, web/node_modules, tests/e2e/node_modules
// (playwright-core), /usr/bin/chromium and curl.
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { stopAfterMinutes, uploadOptions } from './lib/options.mjs';
import { startServer } from './lib/server.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const TARGET_RATIO = 0.8;

const { mb, runs } = uploadOptions();
stopAfterMinutes(10);

const { buildUploadHarness } = await import(pathToFileURL(join(root, 'web', 'integration', 'browser', 'build-harness.mjs')).href);
const { chromium } = createRequire(join(root, 'tests', 'e2e', 'package.json'))('playwright-core');

const bytes = mb * 1_000_000;
const work = mkdtempSync(join(tmpdir(), 'tavrin-bench-client-upload-'));
const filePath = join(work, 'upload.bin');
let child = null;
let browser = null;

async function best(label, fn) {
  let bestMs = Infinity;
  for (let i = 0; i < runs; i++) bestMs = Math.min(bestMs, await fn());
  return { label, ms: bestMs, mbps: mb / (bestMs / 1000) };
}

try {
  writeFileSync(filePath, randomBytes(bytes));
  const dist = await buildUploadHarness(join(work, 'harness'));
  const origin = await startServer({ dataDir: join(work, 'data'), dist, onSpawn: (proc) => (child = proc) });
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'] });
  const page = await browser.newPage();
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');
  const token = await page.evaluate(() => window.uploadHarness.signUp('bench', 'bench-pass-1'));
  if ((await page.evaluate((n) => window.uploadHarness.makeFile(n), bytes)) !== bytes) throw new Error('the page could not make the file');

  const curl = () => {
    const started = process.hrtime.bigint();
    const run = spawnSync('curl', ['-sS', '-o', '/dev/null', '-w', '%{http_code}', '-H', `Authorization: Bearer ${token}`, '-F', `file=@${filePath}`, `${origin}/api/attachments`], { encoding: 'utf8' });
    if (run.stdout.trim() !== '201') throw new Error(`curl: ${run.stdout} ${run.stderr}`);
    return Promise.resolve(Number(process.hrtime.bigint() - started) / 1e6);
  };
  const inPage = (name) => async () => {
    const { ms, size } = await page.evaluate((n) => window.uploadHarness[n](), name);
    if (size !== bytes) throw new Error(`${name}: the server kept ${size} bytes of ${bytes}`);
    return ms;
  };
  const hashing = await best('hash', async () => (await page.evaluate(() => window.uploadHarness.hash())).ms);
  const results = [await best('curl multipart', curl), await best('page multipart', inPage('multipart')), await best('page resumable', inPage('resumable'))];
  const resumable = results[2];
  results.push({ label: 'page resumable, transfer only', ms: resumable.ms - hashing.ms, mbps: mb / ((resumable.ms - hashing.ms) / 1000) });
  const reference = results[0].mbps;
  console.log(`upload of ${mb} MB over loopback from headless Chromium (best of ${runs}):`);
  for (const r of results) {
    console.log(`  ${r.label.padEnd(30)} ${r.ms.toFixed(0).padStart(7)} ms  ${r.mbps.toFixed(1).padStart(7)} MB/s  ratio to curl ${(r.mbps / reference).toFixed(2)}${r.label === 'curl multipart' ? '' : `  (target >= ${TARGET_RATIO})`}`);
  }
  console.log(`  SHA-256 of the file in the page: ${hashing.ms.toFixed(0)} ms (${hashing.mbps.toFixed(1)} MB/s)`);
} finally {
  await browser?.close();
  if (child && child.exitCode === null) {
    const exited = new Promise((done) => child.once('exit', done));
    child.kill('SIGTERM');
    await exited;
  }
  rmSync(work, { recursive: true, force: true });
}
