// Checks of the harness itself, against Debian's headless Chromium and a private Xvfb, so a
// driver fault is not mistaken for a shell fault. Runs inside scripts/netns-run.sh too.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { CdpPage, exceptionText } from '../lib/cdp.mjs';
import { track } from '../lib/processes.mjs';
import { assertInPrivateNetns, ephemeralPortRange, freePort, freeStablePort } from '../lib/shell.mjs';
import { createServer } from 'node:net';
import { startXvfb } from '../lib/xvfb.mjs';

const CHROMIUM = process.env.TAVRIN_CHROMIUM_BIN || '/usr/bin/chromium';
const pageHtml = `<!doctype html><title>driver</title><h1 id="h">one</h1>
<script>setTimeout(() => { document.getElementById('h').textContent = 'two'; }, 300);</script>`;
const pageUrl = `data:text/html,${encodeURIComponent(pageHtml)}`;

describe('exceptionText', () => {
  test('prefers the thrown value, then its description, then the summary', () => {
    const cases = [
      [{ exception: { type: 'string', value: 'Command x not found' }, text: 'Uncaught' }, 'Command x not found'],
      [{ exception: { type: 'object', description: 'Error: boom\n    at <anonymous>:1:7' }, text: 'Uncaught' }, 'Error: boom\n    at <anonymous>:1:7'],
      [{ exception: { type: 'number', value: 42 }, text: 'Uncaught' }, '42'],
      [{ text: 'Uncaught SyntaxError' }, 'Uncaught SyntaxError'],
    ];
    for (const [details, text] of cases) assert.equal(exceptionText(details), text);
  });
});

describe('freeStablePort', () => {
  test('gives free ports that no automatic assignment can take while they are closed', async () => {
    const { low } = ephemeralPortRange();
    for (let i = 0; i < 20; i++) {
      const port = await freeStablePort();
      assert.ok(port >= 10_000 && port < low, `${port} lies in the range the kernel hands out (${low} and up)`);
      // Free: it can be listened on.
      const server = createServer();
      await new Promise((resolve, reject) => server.once('error', reject).listen(port, '127.0.0.1', resolve));
      await new Promise((resolve) => server.close(resolve));
    }
  });
});

describe('CdpPage against headless Chromium', () => {
  let child;
  let profile;
  let page;

  before(async () => {
    assertInPrivateNetns();
    assert.ok(existsSync(CHROMIUM), `${CHROMIUM} missing`);
    profile = mkdtempSync(join(tmpdir(), 'tavrin-driver-'));
    const port = await freePort();
    child = spawn(
      CHROMIUM,
      [
        '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
        `--remote-debugging-port=${port}`, '--remote-debugging-address=127.0.0.1',
        '--remote-allow-origins=*', pageUrl,
      ],
      { stdio: 'ignore', detached: true },
    );
    track(child.pid, { group: true });
    const alive = () => {
      if (child.exitCode !== null) throw new Error(`chromium exited with ${child.exitCode}`);
    };
    page = await CdpPage.connect({ port, urlPredicate: (url) => url.startsWith('data:text/html'), alive });
  });

  after(async () => {
    await page?.close();
    if (child && child.exitCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      process.kill(-child.pid, 'SIGKILL');
      await exited;
    }
    if (profile) rmSync(profile, { recursive: true, force: true });
  });

  test('evaluate returns values by value and awaits promises', async () => {
    assert.deepEqual(await page.evaluate('({ a: [1, "x"], b: null })'), { a: [1, 'x'], b: null });
    assert.equal(await page.evaluate('new Promise((r) => setTimeout(() => r(7), 50))'), 7);
  });

  test('evaluate throws with the page text of exceptions and rejections', async () => {
    const cases = [
      ['Promise.reject("Command read_clipboard_richtext not found")', 'Command read_clipboard_richtext not found'],
      ['(() => { throw new TypeError("bad thing") })()', 'TypeError: bad thing'],
      ['Promise.reject(new Error("async boom"))', 'Error: async boom'],
    ];
    for (const [expression, text] of cases) {
      await assert.rejects(page.evaluate(expression), (error) => {
        assert.ok(error.message.startsWith(`page evaluation failed: ${text}`), error.message);
        return true;
      });
    }
  });

  test('waitFor polls until truthy and times out with the last state', async () => {
    await page.reload();
    assert.equal(await page.waitFor(`document.getElementById('h').textContent === 'two' && 'done'`, 5000), 'done');
    await assert.rejects(page.waitFor('document.title === "never"', 300), /timed out after 300 ms; last: value false/);
  });

  test('navigate waits for the load event; screenshot writes a PNG', async () => {
    await page.navigate(`data:text/html,${encodeURIComponent('<title>second</title><p>2</p>')}`);
    assert.equal(await page.evaluate('document.title'), 'second');
    const png = await page.screenshot();
    assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
  });
});

describe('Xvfb helper', () => {
  test('starts on a free display, runs two at once, and stops', async () => {
    const first = await startXvfb();
    const second = await startXvfb();
    try {
      assert.notEqual(first.display, second.display);
      for (const x of [first, second]) {
        assert.match(x.display, /^:\d+$/);
        assert.ok(existsSync(`/tmp/.X11-unix/X${x.display.slice(1)}`), `socket of ${x.display}`);
      }
    } finally {
      await first.stop();
      await second.stop();
    }
    for (const x of [first, second]) {
      assert.throws(() => process.kill(x.pid, 0), { code: 'ESRCH' });
    }
  });
});
