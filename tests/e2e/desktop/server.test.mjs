// The real shell supervising the real stand-in server. Runs only inside a private network
// namespace (scripts/netns-run.sh); the server must be built (npm --prefix resources/server run build).
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { stillRunning } from '../lib/processes.mjs';
import { APP_URL, assertInPrivateNetns, launchShell, serverProcesses, shellBinary } from '../lib/shell.mjs';

const APP_ID = 'com.tavrin.desktop';
const EARLY_EXIT = '内置服务器进程已提前退出';
const PORTS_BUSY = '端口 38080-38099 全部被占用,拒绝启动(不回退到已知被占用的端口)';
const exeDir = dirname(shellBinary());
const scratch = mkdtempSync(join(tmpdir(), 'tavrin-server-e2e-'));

before(() => {
  assertInPrivateNetns();
  const script = join(exeDir, 'server', 'tavrin-server.js');
  if (!existsSync(script)) throw new Error(`${script} missing: run 'npm --prefix resources/server run build' and configure the build`);
});
after(() => rmSync(scratch, { recursive: true, force: true }));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForOutput(shell, pattern, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const match = pattern.exec(shell.stdout());
    if (match) return match;
    if (shell.exitInfo()) throw new Error(`shell exited while waiting for ${pattern}\n${shell.output()}`);
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${pattern}\n${shell.output()}`);
    await sleep(50);
  }
}

function environOf(pid) {
  return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean);
}

const pageState = `({
  base: window.__TAVRIN_API_BASE__ ?? null,
  failed: window.__TAVRIN_SIDECAR_FAILED__ ?? null,
  stored: sessionStorage.getItem('tavrin.desktop.sidecarFailed'),
})`;

describe('local server', () => {
  let shell;
  let page;
  let port;

  before(async () => {
    shell = await launchShell({ offscreen: true });
    const ready = await waitForOutput(shell, /^\[tavrin-server\] .*listening on .*?:(\d+)/m);
    port = Number(ready[1]);
    page = await shell.connectPage((url) => url.startsWith(APP_URL));
    await page.waitFor(`document.readyState === 'complete'`, 20_000);
  });

  after(async () => {
    await page?.close();
    await shell?.stop();
  });

  test('logs its settings and relays the server output', () => {
    const dataDir = join(shell.dirs.dataHome, APP_ID);
    const lines = shell.stdout().split('\n');
    const start = lines.indexOf(`[tavrin-desktop] data_dir = ${dataDir}`);
    assert.ok(start >= 0, shell.output());
    assert.deepEqual(lines.slice(start, start + 4), [
      `[tavrin-desktop] data_dir = ${dataDir}`,
      '[tavrin-desktop] storage_mode = sqlite',
      `[tavrin-desktop] server_js = ${join(exeDir, 'server', 'tavrin-server.js')}`,
      `[tavrin-desktop] ffmpeg_path = ${join(exeDir, 'ffmpeg', 'ffmpeg')} (exists = true)`,
    ]);
    assert.ok(lines.some((l) => l.startsWith('[tavrin-server] ') && l.includes(`listening on`)), shell.output());
    assert.ok(port >= 38080 && port <= 38099, `port ${port}`);
  });

  test('the server gets its configuration; the key stays out of the shell', () => {
    const [server] = serverProcesses(shell.pid);
    assert.ok(server, 'a server process runs under the shell');
    const env = environOf(server.pid);
    const ours = env.slice(-9).map((e) => e.slice(0, e.indexOf('=')));
    assert.deepEqual(ours, [
      'TAVRIN_PORT', 'TAVRIN_DATA_DIR', 'TAVRIN_DESKTOP_MODE', 'TAVRIN_DEPLOYMENT_MODE', 'TAVRIN_FFMPEG_PATH',
      'TAVRIN_STORAGE_MODE', 'TAVRIN_DEPLOY', 'ENCRYPTION_KEY', 'TAVRIN_PARENT_PID',
    ]);
    assert.ok(env.includes(`TAVRIN_PORT=${port}`));
    assert.ok(env.includes('TAVRIN_DEPLOY=desktop-linux'));
    assert.ok(env.includes(`TAVRIN_PARENT_PID=${shell.pid}`));
    const secrets = readFileSync(join(shell.dirs.dataHome, APP_ID, 'secrets.json'), 'utf8');
    const { encryption_key: key } = JSON.parse(secrets);
    assert.match(key, /^[0-9a-f]{64}$/);
    assert.equal(secrets, JSON.stringify({ encryption_key: key }));
    assert.ok(env.includes(`ENCRYPTION_KEY=${key}`));
    const own = environOf(shell.pid);
    assert.ok(!own.some((e) => e.startsWith('ENCRYPTION_KEY=')), 'the shell itself never holds the key');
    assert.ok(!shell.stdout().includes(key) && !shell.stderr().includes(key), 'the key is never logged');
  });

  test('the main page gets the API base, also when it loads after the server is ready', async () => {
    const base = `http://127.0.0.1:${port}`;
    await page.waitFor(`window.__TAVRIN_API_BASE__ === ${JSON.stringify(base)}`, 10_000);
    assert.deepEqual(await page.evaluate(pageState), { base, failed: null, stored: null });
    await page.reload();
    assert.deepEqual(await page.evaluate(pageState), { base, failed: null, stored: null });
  });

  test('the server answers the page on the API base, and only the page', async () => {
    const base = `http://127.0.0.1:${port}`;
    const res = await fetch(`${base}/api/health`, { headers: { Origin: 'tavrin://localhost' } });
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('access-control-allow-origin'), 'tavrin://localhost');
    const body = await res.json();
    assert.equal(body.ok, true);

    // The real page: a simple read, and a call that needs a preflight (JSON body).
    const fromPage = await page.evaluate(`fetch(window.__TAVRIN_API_BASE__ + '/api/health').then((r) => r.json())`);
    assert.deepEqual(Object.keys(fromPage).sort(), Object.keys(body).sort());
    const challenge = await page.evaluate(`fetch(window.__TAVRIN_API_BASE__ + '/api/auth/login-challenge', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}',
    }).then(async (r) => ({ status: r.status, keys: Object.keys(await r.json()).sort() }))`);
    assert.deepEqual(challenge, { status: 200, keys: ['challenge_id', 'public_key'] });

    // The page's preflight as Chromium sends it to a loopback address.
    const granted = await fetch(`${base}/api/auth/login`, {
      method: 'OPTIONS',
      headers: { Origin: 'tavrin://localhost', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Private-Network': 'true' },
    });
    assert.equal(granted.status, 204);
    assert.equal(granted.headers.get('access-control-allow-origin'), 'tavrin://localhost');
    assert.equal(granted.headers.get('access-control-allow-private-network'), 'true');
  });

  test('a page of any other web site gets no grant and is refused', async () => {
    const base = `http://127.0.0.1:${port}`;
    for (const origin of ['http://evil.example', 'null']) {
      const probe = await fetch(`${base}/api/auth/login`, {
        method: 'OPTIONS',
        headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Private-Network': 'true' },
      });
      assert.equal(probe.status, 403, origin);
      assert.equal(probe.headers.get('access-control-allow-origin'), null, origin);
      assert.equal(probe.headers.get('access-control-allow-private-network'), null, origin);
      // A form post needs no preflight: it is refused too, and creates nothing.
      const form = await fetch(`${base}/api/auth/register`, {
        method: 'POST',
        headers: { Origin: origin, 'Content-Type': 'text/plain' },
        body: JSON.stringify({ username: 'forged_by_page', password: 'forged-pass' }),
      });
      assert.equal(form.status, 403, origin);
      assert.equal((await form.json()).error, 'ORIGIN_NOT_ALLOWED');
    }
    // A name that is not the server's (DNS rebinding) reaches nothing either.
    const rebound = await new Promise((resolve, reject) => {
      const req = httpRequest({ host: '127.0.0.1', port, path: '/api/health', headers: { Host: `rebind.evil.example:${port}` } }, (res) => {
        res.resume();
        resolve(res.statusCode);
      });
      req.on('error', reject);
      req.end();
    });
    assert.equal(rebound, 403);
  });

  test('SIGTERM stops the shell and no server process outlives it', async () => {
    const servers = serverProcesses(shell.pid);
    assert.equal(servers.length, 1);
    await page.close();
    const result = await shell.stop();
    assert.equal(result.code, 0, shell.output());
    assert.deepEqual(result.leftovers, []);
    assert.ok(!servers.some(stillRunning), 'server still running after the shell ended');
  });
});

describe('server that ends at once', () => {
  test('the page shows the early-exit failure, also after a reload', async () => {
    // The real runtime, told to end before it runs the server.
    const exitNow = join(scratch, 'exit-now.cjs');
    writeFileSync(exitNow, 'process.exit(1);\n');
    const shell = await launchShell({ offscreen: true, env: { NODE_OPTIONS: `--require=${exitNow}` } });
    let page;
    try {
      page = await shell.connectPage();
      // The script stores the message through its JSON literal: storage holds the text itself.
      const expected = { base: null, failed: EARLY_EXIT, stored: EARLY_EXIT };
      const matches = `(() => { const s = ${pageState}; return s.failed === ${JSON.stringify(EARLY_EXIT)} && s.stored !== null; })()`;
      await page.waitFor(matches, 15_000);
      const state = await page.evaluate(pageState);
      assert.match(state.base, /^http:\/\/127\.0\.0\.1:380\d\d$/);
      assert.deepEqual({ ...state, base: null }, expected);
      await page.reload();
      assert.deepEqual({ ...(await page.evaluate(pageState)), base: null }, expected);
      assert.ok(!/^\[tavrin-server\] .*listening on/m.test(shell.stdout()), shell.output());
    } finally {
      await page?.close();
      const result = await shell.stop();
      assert.deepEqual(result.leftovers, []);
    }
  });
});

describe('all server ports busy', () => {
  test('the start is refused with the port text in the log and the page', async () => {
    const held = [];
    try {
      for (let p = 38080; p <= 38099; p++) {
        const server = createServer();
        await new Promise((resolve, reject) => {
          server.once('error', reject);
          server.listen(p, '127.0.0.1', resolve);
        });
        held.push(server);
      }
      const shell = await launchShell({ offscreen: true });
      let page;
      try {
        page = await shell.connectPage();
        await page.waitFor(`window.__TAVRIN_SIDECAR_FAILED__ === ${JSON.stringify(PORTS_BUSY)}`, 15_000);
        assert.ok(shell.stderr().includes(`[tavrin-desktop] spawn sidecar failed: ${PORTS_BUSY}\n`), shell.output());
        assert.equal(serverProcesses(shell.pid).length, 0);
        assert.equal(await page.evaluate('window.__TAVRIN_API_BASE__ ?? null'), null);
      } finally {
        await page?.close();
        await shell.stop();
      }
    } finally {
      for (const s of held) s.close();
    }
  });
});

describe('shell killed without exit handling', () => {
  test('its server follows it', async () => {
    const shell = await launchShell({ offscreen: true });
    try {
      await waitForOutput(shell, /^\[tavrin-server\] .*listening on/m);
      const servers = serverProcesses(shell.pid);
      assert.equal(servers.length, 1);
      process.kill(shell.pid, 'SIGKILL');
      const deadline = Date.now() + 5000;
      while (servers.some(stillRunning) && Date.now() < deadline) await sleep(50);
      assert.ok(!servers.some(stillRunning), 'server outlived a killed shell');
    } finally {
      await shell.stop();
    }
  });
});
