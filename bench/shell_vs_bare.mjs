// Start-up time, idle memory and native-call round trip of the desktop shell,
// side by side with a bare web view showing the same page (bench/bare_view).
// Run inside a private network namespace:
//   scripts/netns-run.sh node bench/shell_vs_bare.mjs [--runs 5] [--calls 1000] [--blocks 20]
// The call round trip is also measured with both programs running, taking turns
// block by block (--blocks blocks of --calls calls), so that a busy machine slows both alike.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CdpPage } from '../tests/e2e/lib/cdp.mjs';
import { descendants, track } from '../tests/e2e/lib/processes.mjs';
import { REPO_ROOT, assertInPrivateNetns, freePort, launchShell, makeProfileDirs } from '../tests/e2e/lib/shell.mjs';
import { startXvfb } from '../tests/e2e/lib/xvfb.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const RUNS = arg('runs', 5);
const CALLS = arg('calls', 1000);
const IDLE_MS = arg('idle-ms', 5000);
const buildDir = process.env.TAVRIN_BUILD_DIR || join(REPO_ROOT, 'build');
const bareBin = join(buildDir, 'bench', 'tavrin-bare-view');
const dist = join(REPO_ROOT, 'web', 'dist');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The software GL driver compiles shaders on the first paint and caches them under
// the cache directory. Both programs share one cache, warmed by an unmeasured launch
// of each, so neither pays (or skips) the one-time compile the other does not.
const shaderCache = mkdtempSync(join(tmpdir(), 'tavrin-bench-shaders-'));

// Memory of the process tree. The shell also runs the local server (node): it is
// counted apart, so the shell and the bare view compare like with like.
function memoryOfTree(rootPid) {
  let rss = 0;
  let pss = 0;
  let serverRss = 0;
  for (const pid of [rootPid, ...descendants(rootPid).map((d) => d.pid)]) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'node') {
        serverRss += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
        continue;
      }
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      rss += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      pss += Number(/Pss:\s+(\d+)/.exec(rollup)?.[1] ?? 0);
    } catch {
      // exited meanwhile
    }
  }
  return { rssMiB: rss / 1024, pssMiB: pss / 1024, serverRssMiB: serverRss / 1024 };
}

async function pageTimes(page) {
  for (;;) {
    const t = await page.evaluate('({ nav: performance.timing.navigationStart, dcl: performance.timing.domContentLoadedEventStart })');
    if (t.dcl > 0) return t;
    await sleep(20);
  }
}

async function launchBare(display) {
  const dirs = makeProfileDirs('tavrin-bench-bare-');
  const port = await freePort();
  const t0 = Date.now();
  const child = spawn(bareBin, [dist, dirs.root], {
    env: {
      PATH: process.env.PATH, HOME: dirs.home, DISPLAY: display, QT_QPA_PLATFORM: 'xcb',
      XDG_RUNTIME_DIR: dirs.runtimeDir,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
      MESA_SHADER_CACHE_DIR: shaderCache,
    },
    stdio: 'ignore',
    detached: true,
  });
  const untrack = track(child.pid, { group: true });
  const page = await CdpPage.connect({ port, urlPredicate: (u) => u.startsWith('tavrin://localhost/') });
  return {
    t0, pid: child.pid, page,
    async stop() {
      page.close?.();
      try { process.kill(-child.pid, 'SIGKILL'); } catch {}
      untrack();
      rmSync(dirs.root, { recursive: true, force: true });
    },
  };
}

async function launchTavrin(display) {
  const t0 = Date.now();
  const shell = await launchShell({ display, env: { MESA_SHADER_CACHE_DIR: shaderCache } });
  const page = await shell.connectPage();
  return { t0, pid: shell.pid, page, stop: async () => { page.close?.(); await shell.stop(); } };
}

const ROUND_TRIP = {
  shell: `(async () => {
    const d = window.__TAVRIN_DESKTOP__;
    for (let i = 0; i < 50; i++) await d.invoke('get_current_data_dir');
    const out = [];
    for (let i = 0; i < ${CALLS}; i++) { const t = performance.now(); await d.invoke('get_current_data_dir'); out.push(performance.now() - t); }
    return out;
  })()`,
  bare: `(async () => {
    const echo = await new Promise((r) => new QWebChannel(qt.webChannelTransport, (ch) => r(ch.objects.echo)));
    const call = () => new Promise((r) => echo.echo('x', r));
    for (let i = 0; i < 50; i++) await call();
    const out = [];
    for (let i = 0; i < ${CALLS}; i++) { const t = performance.now(); await call(); out.push(performance.now() - t); }
    return out;
  })()`,
};

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const median = (xs) => quantile(xs, 0.5);

// Every launch gets an X server of its own: one X server shared by launch after launch
// has been seen to stop accepting connections.
async function measure(kind) {
  const xvfb = await startXvfb();
  const display = xvfb.display;
  const app = kind === 'shell' ? await launchTavrin(display) : await launchBare(display).catch(async (e) => {
    await xvfb.stop();
    throw e;
  });
  try {
    const { nav, dcl } = await pageTimes(app.page);
    await sleep(IDLE_MS);
    const mem = memoryOfTree(app.pid);
    const rt = await app.page.evaluate(ROUND_TRIP[kind]);
    return { startMs: dcl - app.t0, navMs: nav - app.t0, pageMs: dcl - nav, ...mem, rtMedian: median(rt), rtP99: quantile(rt, 0.99) };
  } finally {
    await app.stop();
    await xvfb.stop();
  }
}

// Back-to-back calls timed as one block (the page's clock moves in 0.1 ms steps, too
// coarse for single calls). Both programs run at the same time and take turns, block
// by block, so a busy machine slows both alike.
const BLOCK = {
  shell: (n) => `(async () => {
    const d = window.__TAVRIN_DESKTOP__;
    const t0 = performance.now();
    for (let i = 0; i < ${n}; i++) await d.invoke('get_current_data_dir');
    return (performance.now() - t0) / ${n};
  })()`,
  bare: (n) => `(async () => {
    window.__echo ??= await new Promise((r) => new QWebChannel(qt.webChannelTransport, (ch) => r(ch.objects.echo)));
    const echo = window.__echo;
    const t0 = performance.now();
    for (let i = 0; i < ${n}; i++) await new Promise((r) => echo.echo('x', r));
    return (performance.now() - t0) / ${n};
  })()`,
};

async function interleavedRoundTrip(blocks, perBlock) {
  const xvfb = await startXvfb();
  const shell = await launchTavrin(xvfb.display);
  const bare = await launchBare(xvfb.display);
  try {
    await pageTimes(shell.page);
    await pageTimes(bare.page);
    await shell.page.evaluate(BLOCK.shell(50));
    await bare.page.evaluate(BLOCK.bare(50));
    const ratios = [];
    const means = { shell: [], bare: [] };
    for (let i = 0; i < blocks; i++) {
      const order = i % 2 ? ['bare', 'shell'] : ['shell', 'bare'];
      const block = {};
      for (const kind of order) block[kind] = await (kind === 'shell' ? shell : bare).page.evaluate(BLOCK[kind](perBlock));
      means.shell.push(block.shell);
      means.bare.push(block.bare);
      ratios.push(block.shell / block.bare);
    }
    return { shell: median(means.shell), bare: median(means.bare), ratio: median(ratios) };
  } finally {
    await shell.stop();
    await bare.stop();
    await xvfb.stop();
  }
}

async function main() {
  assertInPrivateNetns();
  for (const f of [bareBin, dist]) if (!existsSync(f)) throw new Error(`missing ${f}: run scripts/build.sh first`);
  const results = { shell: [], bare: [] };
  let turns = null;
  try {
    turns = await interleavedRoundTrip(arg('blocks', 20), CALLS);
    for (const kind of ['shell', 'bare']) await measure(kind);
    for (let i = 0; i < RUNS; i++) {
      for (const kind of i % 2 ? ['bare', 'shell'] : ['shell', 'bare']) {
        results[kind].push(await measure(kind));
        process.stderr.write('.');
      }
    }
  } finally {
    rmSync(shaderCache, { recursive: true, force: true });
  }
  process.stderr.write('\n');
  const m = (kind, key) => median(results[kind].map((r) => r[key]));
  const rows = [
    ['start to DOMContentLoaded (ms)', 'startMs', 1.2],
    ['  of which start to navigation', 'navMs', null],
    ['  of which navigation to DCL', 'pageMs', null],
    ['idle RSS of process tree (MiB)', 'rssMiB', 1.15],
    ['idle PSS of process tree (MiB)', 'pssMiB', 1.15],
    ['call round trip median (ms)', 'rtMedian', 1.5],
    ['call round trip p99 (ms)', 'rtP99', 1.5],
  ];
  console.log(`the shell's local server (node) is left out of its memory: ${m('shell', 'serverRssMiB').toFixed(1)} MiB RSS`);
  console.log(`median of ${RUNS} runs each; ${CALLS} calls per run; memory read ${IDLE_MS} ms after DOMContentLoaded`);
  console.log(`${'metric'.padEnd(34)}${'shell'.padStart(10)}${'bare'.padStart(10)}${'ratio'.padStart(8)}  target`);
  const turnsRow = `call round trip, taking turns (ms)`;
  console.log(`${turnsRow.padEnd(34)}${turns.shell.toFixed(3).padStart(10)}${turns.bare.toFixed(3).padStart(10)}${turns.ratio.toFixed(2).padStart(8)}  <= 1.5x ${turns.ratio <= 1.5 ? 'ok' : 'OVER'}`);
  for (const [label, key, target] of rows) {
    const s = m('shell', key);
    const b = m('bare', key);
    const ratio = s / b;
    const verdict = target === null ? '' : `<= ${target}x ${ratio <= target ? 'ok' : 'OVER'}`;
    const digits = key.startsWith('rt') ? 3 : 2;
    console.log(`${label.padEnd(34)}${s.toFixed(digits).padStart(10)}${b.toFixed(digits).padStart(10)}${ratio.toFixed(2).padStart(8)}  ${verdict}`);
  }
}

main().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
