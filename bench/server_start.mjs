// Time from shell start to the local server's announcement, beside the time the stand-in
// server alone needs to print "listening on". Median of 10 runs each, fresh data each run.
// Run inside a private network namespace:
//   scripts/netns-run.sh node bench/server_start.mjs [--runs 10]
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { track } from '../tests/e2e/lib/processes.mjs';
import { assertInPrivateNetns, makeProfileDirs, shellBinary } from '../tests/e2e/lib/shell.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const RUNS = arg('runs', 10);
const bin = shellBinary();
const exeDir = dirname(bin);
const serverJs = join(exeDir, 'server', 'tavrin-server.js');
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/**
 * Spawns a program and resolves with the milliseconds from spawn until each pattern first
 * matched a stdout line; then stops the program (SIGTERM to its group, SIGKILL after 5 s).
 */
function timeLines(cmd, args, env, patterns, timeoutMs = 60_000) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'ignore'], detached: true });
    const untrack = track(child.pid, { group: true });
    const seen = {};
    let buffered = '';
    let settled = false;
    const finish = (error) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
      const kill = setTimeout(() => {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }, 5000);
      child.once('exit', () => {
        clearTimeout(kill);
        untrack();
        if (error) reject(error);
        else resolve(seen);
      });
      if (child.exitCode !== null || child.signalCode !== null) child.emit('exit');
    };
    const timer = setTimeout(() => finish(new Error(`no ${Object.keys(patterns)} within ${timeoutMs} ms`)), timeoutMs);
    child.stdout.setEncoding('utf8').on('data', (chunk) => {
      const now = Number(process.hrtime.bigint() - t0) / 1e6;
      buffered += chunk;
      let nl;
      while ((nl = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, nl);
        buffered = buffered.slice(nl + 1);
        for (const [name, re] of Object.entries(patterns)) if (!(name in seen) && re.test(line)) seen[name] = now;
      }
      if (Object.keys(patterns).every((name) => name in seen)) finish();
    });
    child.once('exit', () => finish(new Error('program ended before its announcement')));
  });
}

async function shellRun() {
  const dirs = makeProfileDirs('tavrin-bench-server-');
  try {
    const env = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      HOME: dirs.home,
      XDG_DATA_HOME: dirs.dataHome,
      XDG_CACHE_HOME: dirs.cacheHome,
      XDG_RUNTIME_DIR: dirs.runtimeDir,
      QT_QPA_PLATFORM: 'offscreen',
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
      TAVRIN_IN_NETNS: '1',
    };
    return await timeLines(bin, [], env, {
      supervisor: /^\[tavrin-desktop\] data_dir = /,
      ready: /^\[tavrin-server\] .*listening on/,
    });
  } finally {
    rmSync(dirs.root, { recursive: true, force: true });
  }
}

async function bareRun(n) {
  const dirs = makeProfileDirs('tavrin-bench-bare-server-');
  try {
    const dataDir = join(dirs.root, 'server-data');
    mkdirSync(dataDir);
    const env = {
      PATH: process.env.PATH,
      HOME: dirs.home,
      TAVRIN_PORT: String(38080 + (n % 20)),
      TAVRIN_DATA_DIR: dataDir,
      TAVRIN_DESKTOP_MODE: '1',
      TAVRIN_DEPLOYMENT_MODE: 'local',
      TAVRIN_STORAGE_MODE: 'sqlite',
      TAVRIN_DEPLOY: 'desktop-linux',
      ENCRYPTION_KEY: randomBytes(32).toString('hex'),
      TAVRIN_PARENT_PID: String(process.pid),
    };
    return await timeLines(join(exeDir, 'node', 'node'), [serverJs], env, { ready: /listening on/ });
  } finally {
    rmSync(dirs.root, { recursive: true, force: true });
  }
}

assertInPrivateNetns();
for (const path of [bin, serverJs]) if (!existsSync(path)) throw new Error(`${path} missing (build the shell and the server first)`);

const shell = [];
const bare = [];
for (let i = 0; i < RUNS; i++) {
  // Alternate, so drift of the machine affects both sides alike.
  shell.push(await shellRun());
  bare.push((await bareRun(i)).ready);
}
const shellReady = median(shell.map((r) => r.ready));
const untilSupervisor = median(shell.map((r) => r.supervisor));
const supervised = median(shell.map((r) => r.ready - r.supervisor));
const bareReady = median(bare);
const fmt = (ms) => `${ms.toFixed(1)} ms`;
console.log(`runs: ${RUNS} each (fresh profile and data directory every run)`);
console.log(`shell start -> server-ready (median):                 ${fmt(shellReady)}`);
console.log(`  of which shell start -> supervisor starts (median):  ${fmt(untilSupervisor)}`);
console.log(`  of which supervisor start -> server-ready (median):  ${fmt(supervised)}`);
console.log(`stand-in server alone -> "listening on" (median):      ${fmt(bareReady)}`);
console.log(`supervisor overhead over the server's own start:       ${fmt(supervised - bareReady)} (target <= 100 ms)`);
console.log(`whole shell start over the server's own start:         ${fmt(shellReady - bareReady)}`);
