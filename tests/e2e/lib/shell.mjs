// Launches the real desktop shell with private home/XDG directories and its remote-debugging
// endpoint on a free loopback port, and stops it without leaving processes behind.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CdpPage, waitForPageTarget } from './cdp.mjs';
import { descendants, killRecorded, stillRunning, track } from './processes.mjs';
import { startSessionBus } from './atspi.mjs';
import { shown, signInNewLocalAccount } from './dom.mjs';
import { findMainWindow, xdotoolOn } from './x11.mjs';
import { startXvfb } from './xvfb.mjs';

export const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const APP_ORIGIN = 'tavrin://localhost';
export const APP_URL = `${APP_ORIGIN}/`;

export function shellBinary() {
  return process.env.TAVRIN_SHELL_BIN || join(REPO_ROOT, 'build', 'shell', 'tavrin-desktop');
}

/** The shell multicasts on every interface: it may only run inside a private network namespace. */
export function assertInPrivateNetns() {
  if (process.env.TAVRIN_IN_NETNS !== '1') {
    throw new Error('refusing to launch the desktop shell outside a private network namespace: run through scripts/netns-run.sh');
  }
}

export async function freePort() {
  const probe = createServer();
  await new Promise((resolve, reject) => {
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', resolve);
  });
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

/** The kernel's range of automatically assigned local ports. */
export function ephemeralPortRange() {
  try {
    const [low, high] = readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/).map(Number);
    if (low > 0 && high >= low) return { low, high };
  } catch {
    // not Linux, or no /proc: the kernel default
  }
  return { low: 32768, high: 60999 };
}

async function canListen(port) {
  const probe = createServer();
  const ok = await new Promise((resolve) => {
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => resolve(true));
  });
  if (ok) await new Promise((resolve) => probe.close(resolve));
  return ok;
}

/**
 * A free loopback port below the automatically assigned range, for an endpoint that must
 * be opened again on the same port (the remote-debugging port of a shell that restarts in
 * place). A port from that range can be taken while it is closed: a client that polls it
 * gets it as its own local port about once in 15,000 attempts (a TCP connection to itself),
 * and then the restarted shell cannot listen on it.
 */
export async function freeStablePort() {
  const { low } = ephemeralPortRange();
  const min = 10_000;
  const max = low - 1;
  if (max - min < 1000) return freePort();
  for (let attempt = 0; attempt < 200; attempt++) {
    const port = min + Math.floor(Math.random() * (max - min + 1));
    if (await canListen(port)) return port;
  }
  throw new Error(`no free loopback port between ${min} and ${max}`);
}

/** Fresh HOME and XDG directories under one temporary root. */
export function makeProfileDirs(prefix = 'tavrin-e2e-') {
  const root = mkdtempSync(join(tmpdir(), prefix));
  const dirs = {
    root,
    home: join(root, 'home'),
    dataHome: join(root, 'data'),
    cacheHome: join(root, 'cache'),
    configHome: join(root, 'config'),
    runtimeDir: join(root, 'runtime'),
  };
  for (const [key, dir] of Object.entries(dirs)) {
    if (key !== 'root') mkdirSync(dir, { recursive: true, mode: 0o700 });
  }
  return dirs;
}

/**
 * Starts the shell and waits until the main page target (tavrin://localhost/) is listed.
 * Options: dirs (from makeProfileDirs, to reuse a profile across a restart; the caller removes
 * them; without dirs a fresh profile is made and removed by stop()), display (an X
 * display such as ":5") or offscreen: true, env (extra variables), startTimeoutMs, args (the
 * command line after the program) and bin (another copy of the program).
 */
export async function launchShell({
  dirs,
  display,
  offscreen = false,
  env = {},
  startTimeoutMs = 60_000,
  args = [],
  bin = shellBinary(),
} = {}) {
  assertInPrivateNetns();
  if (!existsSync(bin)) throw new Error(`desktop shell binary not found: ${bin} (set TAVRIN_SHELL_BIN or build it)`);
  // Without a given display each shell gets an X server of its own, stopped with it:
  // one long-lived X server shared by launch after launch has been seen to stop
  // accepting connections.
  const ownX = !offscreen && !display ? await startXvfb() : null;
  if (ownX) display = ownX.display;

  const profile = dirs ?? makeProfileDirs();
  const ownsDirs = !dirs;
  const debugPort = await freeStablePort();
  const childEnv = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    LANG: 'C.UTF-8',
    HOME: profile.home,
    XDG_DATA_HOME: profile.dataHome,
    XDG_CACHE_HOME: profile.cacheHome,
    XDG_CONFIG_HOME: profile.configHome,
    XDG_RUNTIME_DIR: profile.runtimeDir,
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}`,
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
    TAVRIN_IN_NETNS: '1',
    ...(offscreen ? { QT_QPA_PLATFORM: 'offscreen' } : { DISPLAY: display, QT_QPA_PLATFORM: 'xcb' }),
    ...env,
  };

  // Own process group: a final sweep can reach every helper process the shell started.
  const child = spawn(bin, args, { env: childEnv, cwd: profile.root, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  const untrack = track(child.pid, { group: true });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (chunk) => (stdout += chunk));
  child.stderr.setEncoding('utf8').on('data', (chunk) => (stderr += chunk));
  let exitInfo = null;
  const exited = new Promise((resolve) =>
    child.once('exit', (code, signal) => {
      exitInfo = { code, signal };
      resolve(exitInfo);
    }),
  );
  child.once('error', (error) => {
    stderr += `\n[harness] spawn failed: ${error.message}\n`;
  });

  const output = () => `--- stdout ---\n${stdout}\n--- stderr ---\n${stderr}`;
  let stopped = false;

  const shell = {
    pid: child.pid,
    debugPort,
    dirs: profile,
    stdout: () => stdout,
    stderr: () => stderr,
    output,
    exitInfo: () => exitInfo,

    /** Connects a driver to the first page target whose URL satisfies the predicate. */
    connectPage(urlPredicate = (url) => url.startsWith(APP_URL), timeoutMs = 30_000) {
      return CdpPage.connect({ port: debugPort, urlPredicate, timeoutMs, alive: assertAlive });
    },

    /**
     * SIGTERM, then SIGKILL after graceMs; then kills any helper process still left. Resolves
     * with the exit status and the helper processes that outlived the shell (normally none).
     */
    async stop(graceMs = 10_000) {
      if (stopped) return { ...exitInfo, leftovers: [] };
      stopped = true;
      const helpers = exitInfo ? [] : descendants(child.pid);
      if (!exitInfo) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
        await exited;
        clearTimeout(timer);
      }
      // Give helpers that watch their parent a moment to follow it.
      const deadline = Date.now() + 3000;
      while (helpers.some(stillRunning) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      const leftovers = helpers.filter(stillRunning).map((h) => h.pid);
      killRecorded(helpers);
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // group already empty
      }
      untrack();
      await ownX?.stop();
      if (ownsDirs) rmSync(profile.root, { recursive: true, force: true });
      return { ...exitInfo, leftovers };
    },
  };

  function assertAlive() {
    if (exitInfo) throw new Error(`desktop shell exited (${exitInfo.code ?? exitInfo.signal}) during start-up\n${output()}`);
  }

  try {
    await waitForPageTarget(debugPort, (url) => url.startsWith(APP_URL), { timeoutMs: startTimeoutMs, alive: assertAlive });
  } catch (error) {
    await shell.stop(2000);
    if (!error.message.includes('--- stdout ---')) error.message += `\n${output()}`;
    throw error;
  }
  return shell;
}

/** Descendants of the shell that run the local server's script. */
export function serverProcesses(shellPid) {
  return descendants(shellPid).filter(({ pid }) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('tavrin-server.js');
    } catch {
      return false;
    }
  });
}

/**
 * The shell in English on an X display of its own, with a new local account signed in on its own
 * server and the notes module shown (the account's notebook is where Ctrl+N puts a note).
 * Answers { xvfb, xdotool, shell, page, windowId, apiBase }; the caller stops page, shell and xvfb.
 * `env` adds variables for the shell (such as the sound server to use).
 */
export async function launchSignedIn({ username, password, env = {} }) {
  const xvfb = await startXvfb();
  let shell;
  let page;
  try {
    const xdotool = xdotoolOn(xvfb.display, { timeoutMs: 30_000 });
    shell = await launchShell({ display: xvfb.display, env: { LANGUAGE: 'en_US', LANG: 'en_US.UTF-8', ...env } });
    page = await shell.connectPage();
    const apiBase = await signInNewLocalAccount(page, username, password);
    const windowId = await findMainWindow(xdotool, shell.pid);
    return { xvfb, xdotool, shell, page, windowId, apiBase };
  } catch (error) {
    await page?.close();
    await shell?.stop(2000);
    await xvfb.stop();
    throw error;
  }
}

/**
 * The shell on its own X display with its accessibility tree on a private session bus (so the
 * native menus can be read back); once the start page shows, `setup` (an expression run in the
 * page, such as stored settings) is run and the page reloaded. Answers
 * { xvfb, xdotool, bus, shell, page, windowId }; stops what it started when it fails.
 */
export async function launchWithMenuTree({ setup }) {
  const xvfb = await startXvfb();
  let bus;
  let shell;
  let page;
  try {
    const xdotool = xdotoolOn(xvfb.display);
    bus = await startSessionBus();
    shell = await launchShell({ display: xvfb.display, env: { ...bus.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON: '1' } });
    page = await shell.connectPage();
    await shown(page, 'start-page', 40_000);
    await page.evaluate(setup);
    await page.reload();
    await shown(page, 'start-page', 40_000);
    const windowId = await findMainWindow(xdotool, shell.pid);
    return { xvfb, xdotool, bus, shell, page, windowId };
  } catch (error) {
    await page?.close();
    await shell?.stop(2000);
    await bus?.stop();
    await xvfb.stop();
    throw error;
  }
}
