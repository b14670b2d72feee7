// Reads a desktop window's accessibility tree over AT-SPI (D-Bus), to check what the native
// menu bar really shows and where its items are on screen. A private session bus is started
// per run; the accessibility bus and registry are activated on it by at-spi2-core. Queries go
// through busctl's JSON output.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { descendants, killRecorded, track } from './processes.mjs';

const ROLE_MENU_BAR = 34;
const ROOT = '/org/a11y/atspi/accessible/root';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** A private D-Bus session bus; `env` is what a client needs to use it. */
export async function startSessionBus({ timeoutMs = 10_000 } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'tavrin-dbus-'));
  const home = join(root, 'home');
  const runtime = join(root, 'runtime');
  mkdirSync(home, { mode: 0o700 });
  mkdirSync(runtime, { mode: 0o700 });
  const address = `unix:path=${join(root, 'bus')}`;
  const child = spawn('dbus-daemon', ['--session', `--address=${address}`, '--nofork', '--nopidfile', '--print-address=1'], {
    env: { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: home, XDG_RUNTIME_DIR: runtime },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const untrack = track(child.pid);
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (chunk) => (stderr += chunk));
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`dbus-daemon not ready within ${timeoutMs} ms\n${stderr}`)), timeoutMs);
    child.stdout.setEncoding('utf8').once('data', () => {
      clearTimeout(timer);
      resolve();
    });
    child.once('error', (error) => {
      clearTimeout(timer);
      reject(new Error(`cannot start dbus-daemon: ${error.message}`));
    });
  });
  return {
    address,
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    async stop() {
      // The accessibility bus launcher, its bus and the registry are children of this bus.
      const helpers = descendants(child.pid);
      child.kill('SIGTERM');
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
      await sleep(200);
      killRecorded(helpers);
      untrack();
      rmSync(root, { recursive: true, force: true });
    },
  };
}

function busctl(address, args) {
  const out = execFileSync('busctl', [`--address=${address}`, ...args, '--json=short'], { encoding: 'utf8', timeout: 10_000 });
  return JSON.parse(out).data;
}

/** The accessibility bus of a session bus (starting its launcher on first use). */
export function accessibilityBusAddress(sessionAddress) {
  return busctl(sessionAddress, ['call', 'org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus', 'GetAddress'])[0];
}

export class AtspiTree {
  constructor(address) {
    this.address = address;
  }

  children(ref) {
    return busctl(this.address, ['call', ref.bus, ref.path, 'org.a11y.atspi.Accessible', 'GetChildren'])[0].map(([bus, path]) => ({ bus, path }));
  }

  role(ref) {
    return busctl(this.address, ['call', ref.bus, ref.path, 'org.a11y.atspi.Accessible', 'GetRole'])[0];
  }

  name(ref) {
    return busctl(this.address, ['get-property', ref.bus, ref.path, 'org.a11y.atspi.Accessible', 'Name']);
  }

  /** Screen rectangle { x, y, width, height }. */
  extents(ref) {
    const [x, y, width, height] = busctl(this.address, ['call', ref.bus, ref.path, 'org.a11y.atspi.Component', 'GetExtents', 'u', '0'])[0];
    return { x, y, width, height };
  }

  /** The registered applications. */
  applications() {
    return this.children({ bus: 'org.a11y.atspi.Registry', path: ROOT });
  }

  /** The first menu bar below the application's windows (a short breadth-first search). */
  menuBar(app, maxDepth = 3) {
    let level = [app];
    for (let depth = 0; depth < maxDepth && level.length > 0; depth++) {
      const next = [];
      for (const node of level) {
        for (const child of this.children(node)) {
          if (this.role(child) === ROLE_MENU_BAR) return child;
          next.push(child);
        }
      }
      level = next;
    }
    return null;
  }

  /**
   * The menu bar as [{ title, ref, items: [{ name, ref }] }]; separators (no name) left out and
   * a shortcut shown after a tab cut off.
   */
  readMenus(menuBar) {
    return this.children(menuBar).map((ref) => {
      const [popup] = this.children(ref);
      const items = popup
        ? this.children(popup)
            .map((item) => ({ name: this.name(item).split('\t')[0], ref: item }))
            .filter((item) => item.name !== '')
        : [];
      return { title: this.name(ref), ref, items };
    });
  }
}

/** Waits until an application with a menu bar is registered; answers { tree, app, menuBar }. */
export async function waitForMenuBar(sessionAddress, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  let lastError = null;
  while (Date.now() < deadline) {
    try {
      const tree = new AtspiTree(accessibilityBusAddress(sessionAddress));
      for (const app of tree.applications()) {
        const menuBar = tree.menuBar(app);
        if (menuBar) return { tree, app, menuBar };
      }
    } catch (error) {
      lastError = error;
    }
    await sleep(300);
  }
  throw new Error(`no menu bar over AT-SPI within ${timeoutMs} ms${lastError ? `: ${lastError.message}` : ''}`);
}

/** The native menus as { title: [item names] }, read from the accessibility tree. */
export async function nativeMenus(sessionAddress) {
  const { tree, menuBar } = await waitForMenuBar(sessionAddress);
  return Object.fromEntries(tree.readMenus(menuBar).map((menu) => [menu.title, menu.items.map((item) => item.name)]));
}

/** Polls the native menus until `check` accepts them; answers the last ones read. */
export async function menusWhen(sessionAddress, check, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  let menus = {};
  while (Date.now() < deadline) {
    menus = await nativeMenus(sessionAddress);
    if (check(menus)) return menus;
    await sleep(250);
  }
  return menus;
}
