// The start command as a newcomer runs it (scripts/start.sh: install check, build, start), timed
// from the command to the main window on screen and to the start page shown in it. "After a
// change" forgets the build records, so the web application and the server are built again (as
// on every start before the builds were skipped when nothing changed); "nothing changed" is the
// start after it. Every start gets a fresh profile on a private X display.
// Run inside a private network namespace, after one full build:
//   scripts/netns-run.sh node bench/start_command.mjs [--runs 3] [--unchanged-only]
import { spawn } from 'node:child_process';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { CdpPage, waitForPageTarget } from '../tests/e2e/lib/cdp.mjs';
import { REPO_ROOT, assertInPrivateNetns, freePort, makeProfileDirs } from '../tests/e2e/lib/shell.mjs';
import { xdotoolOn } from '../tests/e2e/lib/x11.mjs';
import { startXvfb } from '../tests/e2e/lib/xvfb.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const RUNS = arg('runs', 3);
/** --unchanged-only: only starts with nothing changed (after one build to bring the records up to date). */
const UNCHANGED_ONLY = process.argv.includes('--unchanged-only');
const BUILD_DIR = process.env.TAVRIN_BUILD_DIR || join(REPO_ROOT, 'build');
/** What every start cost before: the web build alone took most of it. */
const BASELINE_S = 41;
const TARGET_S = 3;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function oneStart() {
  const xvfb = await startXvfb();
  const xdotool = xdotoolOn(xvfb.display);
  const dirs = makeProfileDirs('tavrin-bench-start-');
  const debugPort = await freePort();
  const started = Date.now();
  // Already inside a private namespace: start.sh's own namespace step is skipped.
  const child = spawn(join(REPO_ROOT, 'scripts', 'start.sh'), ['--host-network'], {
    env: {
      ...process.env,
      DISPLAY: xvfb.display,
      HOME: dirs.home,
      XDG_DATA_HOME: dirs.dataHome,
      XDG_CACHE_HOME: dirs.cacheHome,
      XDG_CONFIG_HOME: dirs.configHome,
      XDG_RUNTIME_DIR: dirs.runtimeDir,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}`,
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let output = '';
  // Each piece of output with the seconds since the command started.
  const stamp = (d) => (output += `[+${((Date.now() - started) / 1000).toFixed(2)} s] ${d}`);
  child.stdout.on('data', stamp);
  child.stderr.on('data', stamp);
  let exited = false;
  child.once('exit', () => (exited = true));
  try {
    let windowAt = null;
    while (windowAt === null) {
      if (exited) throw new Error(`start.sh ended before a window showed\n${output}`);
      if (Date.now() - started > 600_000) throw new Error('no window within 10 minutes');
      try {
        if (xdotool('search', '--onlyvisible', '--name', 'Tavrin')) windowAt = Date.now();
      } catch {
        // no window yet: xdotool answers non-zero
      }
      if (windowAt === null) await sleep(20);
    }
    const target = await waitForPageTarget(debugPort, (url) => url.startsWith('tavrin://localhost/'), { timeoutMs: 60_000 });
    const page = await CdpPage.connectTarget(target);
    await page.waitFor(`!!document.querySelector('[data-testid="start-page"]')`, 60_000, 20);
    const pageAt = Date.now();
    await page.close();
    return { window: (windowAt - started) / 1000, page: (pageAt - started) / 1000, built: /\[build\] web: unchanged/.test(output) ? 'skipped' : 'ran', output };
  } finally {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      // already gone
    }
    const deadline = Date.now() + 10_000;
    while (!exited && Date.now() < deadline) await sleep(100);
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // already gone
    }
    await xvfb.stop();
    rmSync(dirs.root, { recursive: true, force: true });
  }
}

assertInPrivateNetns();
const changed = [];
const unchanged = [];
if (UNCHANGED_ONLY) await oneStart();
for (let i = 0; i < RUNS; i++) {
  if (!UNCHANGED_ONLY) {
    rmSync(join(BUILD_DIR, 'build-records'), { recursive: true, force: true });
    changed.push(await oneStart());
  }
  unchanged.push(await oneStart());
}
// A start with nothing changed that missed the target shows what the command did meanwhile.
for (const run of unchanged.filter((x) => x.window > TARGET_S)) console.log(`slow start with nothing changed (${run.window.toFixed(2)} s); its output:\n${run.output.slice(0, 3000)}`);
const show = (label, xs) =>
  console.log(
    `${label.padEnd(26)} window ${median(xs.map((x) => x.window)).toFixed(2)} s, start page ${median(xs.map((x) => x.page)).toFixed(2)} s` +
      `  (web build ${[...new Set(xs.map((x) => x.built))].join('/')}; runs: ${xs.map((x) => x.window.toFixed(2)).join(', ')})`,
  );
console.log(`start command, median of ${RUNS} (baseline: ${BASELINE_S} s on every start; target with nothing changed: <= ${TARGET_S} s)`);
if (changed.length > 0) show('after a change', changed);
show('nothing changed', unchanged);
