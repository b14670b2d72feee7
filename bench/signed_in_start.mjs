// Cold start to an interactive signed-in frame: the desktop shell (which also starts its local
// server) beside the same page in headless Debian Chromium against the same server build.
// "Interactive" = the frame shows the signed-in user and its module rail answers clicks.
// Run inside a private network namespace, after building web, server and shell:
//   scripts/netns-run.sh node bench/signed_in_start.mjs [--runs 5]
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { REPO_ROOT, assertInPrivateNetns, launchShell, makeProfileDirs } from '../tests/e2e/lib/shell.mjs';
import { startServer } from '../tests/e2e/lib/server.mjs';
import { startXvfb } from '../tests/e2e/lib/xvfb.mjs';

const { chromium } = createRequire(join(REPO_ROOT, 'tests', 'e2e', 'package.json'))('playwright-core');

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const RUNS = arg('runs', 5);
const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const READY = `(() => {
  const user = document.querySelector('[data-testid="signed-in-user"]');
  const rail = document.querySelector('[data-testid="rail-note"]');
  return !!user && user.textContent.length > 0 && !!rail && !rail.disabled;
})()`;
const USER = 'bench_user';
const PASSWORD = 'Bench-pass-1';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls the page expression every 10 ms; answers the wall-clock time it first held. */
async function readyAt(evaluate, timeoutMs = 60_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      if (await evaluate(READY)) return Date.now();
    } catch {
      // the page is loading or reloading
    }
    if (Date.now() > deadline) throw new Error('the signed-in frame did not appear');
    await sleep(10);
  }
}

const createAccount = `(async () => {
  const q = (id) => document.querySelector('[data-testid="' + id + '"]');
  const set = (id, v) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(q(id), v);
    q(id).dispatchEvent(new Event('input', { bubbles: true }));
  };
  q('local-tab-create').click();
  await new Promise((r) => setTimeout(r, 50));
  set('local-username', ${JSON.stringify(USER)});
  set('local-password', ${JSON.stringify(PASSWORD)});
  await new Promise((r) => setTimeout(r, 50));
  q('local-submit').click();
  return true;
})()`;

async function benchShell(display) {
  const dirs = makeProfileDirs('tavrin-bench-signed-in-');
  const times = [];
  try {
    // Setup: local mode and an account, so every measured start restores a session.
    const setup = await launchShell({ dirs, display });
    const page = await setup.connectPage();
    await page.waitFor(`!!document.querySelector('[data-testid="start-page"]')`, 60_000);
    await page.evaluate(`localStorage.setItem('tavrin.server.config', JSON.stringify({ mode: 'local', baseUrl: '' })), location.hash = '#/start/local-account', true`);
    await page.waitFor(`!!document.querySelector('[data-testid="local-account-page"]')`, 30_000);
    await page.evaluate(createAccount);
    await readyAt((e) => page.evaluate(e));
    await page.close();
    await setup.stop();
    for (let run = 0; run < RUNS; run++) {
      const t0 = Date.now();
      const shell = await launchShell({ dirs, display });
      const p = await shell.connectPage();
      const t1 = await readyAt((e) => p.evaluate(e));
      times.push(t1 - t0);
      await p.close();
      await shell.stop();
    }
  } finally {
    rmSync(dirs.root, { recursive: true, force: true });
  }
  return times;
}

async function benchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'tavrin-bench-chromium-'));
  const server = await startServer();
  const warm = [];
  const withServer = [];
  const launch = () => chromium.launchPersistentContext(profile, { executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS, viewport: { width: 1280, height: 800 } });
  try {
    const setup = await launch();
    const page = setup.pages()[0] ?? (await setup.newPage());
    await page.goto(`${server.origin}/`);
    await page.getByTestId('local-account-page').waitFor();
    await page.evaluate(createAccount);
    await readyAt((e) => page.evaluate(e));
    await setup.close();
    // The shell's figure includes starting its server: measure the browser with and without one.
    for (const [list, restart] of [
      [warm, false],
      [withServer, true],
    ]) {
      for (let run = 0; run < RUNS; run++) {
        if (restart) await server.pause();
        const t0 = Date.now();
        if (restart) await server.resume();
        const context = await launch();
        const p = context.pages()[0] ?? (await context.newPage());
        await p.goto(`${server.origin}/`);
        const t1 = await readyAt((e) => p.evaluate(e));
        list.push(t1 - t0);
        await context.close();
      }
    }
  } finally {
    await server.stop();
    rmSync(profile, { recursive: true, force: true });
  }
  return { warm, withServer };
}

assertInPrivateNetns();
const xvfb = await startXvfb({ screen: '1280x800x24' });
try {
  const shell = await benchShell(xvfb.display);
  const browser = await benchBrowser();
  const row = (name, xs) => `${name.padEnd(44)} median ${String(median(xs)).padStart(5)} ms   runs ${xs.join(', ')}`;
  console.log(`cold start to an interactive signed-in frame, ${RUNS} runs each`);
  console.log(row('desktop shell (starts its own server)', shell));
  console.log(row('headless Chromium, server already running', browser.warm));
  console.log(row('headless Chromium + server cold start', browser.withServer));
  const ratio = median(shell) / median(browser.withServer);
  console.log(`shell / (Chromium + server start) = ${ratio.toFixed(2)} (target <= 1.30)`);
  console.log(`shell / (Chromium alone)          = ${(median(shell) / median(browser.warm)).toFixed(2)}`);
} finally {
  await xvfb.stop();
}
