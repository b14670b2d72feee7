// The real desktop window, driven over its remote-debugging port. Runs only inside a private
// network namespace (scripts/netns-run.sh).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { APP_URL, REPO_ROOT, assertInPrivateNetns, launchShell, makeProfileDirs } from '../lib/shell.mjs';

const APP_ID = 'com.tavrin.desktop';
const offscreen = process.env.TAVRIN_E2E_OFFSCREEN === '1';
const artifacts = process.env.TAVRIN_E2E_ARTIFACTS || join(REPO_ROOT, 'tests', 'e2e', 'artifacts');

/** Page expression that settles a promise into {ok, value} or {ok:false, type, text}. */
const settle = (expression) => `(async () => {
  try { return { ok: true, value: await (${expression}) }; }
  catch (e) { return { ok: false, type: typeof e, text: typeof e === 'string' ? e : String(e && e.message !== undefined ? e.message : e) }; }
})()`;
const bridgeInvoke = (cmd, args) =>
  settle(`window.__TAVRIN_DESKTOP__.invoke(${JSON.stringify(cmd)}${args === undefined ? '' : `, ${JSON.stringify(args)}`})`);

const profiles = [];

before(async () => {
  assertInPrivateNetns();
  mkdirSync(artifacts, { recursive: true });
});

after(async () => {
  for (const dirs of profiles) rmSync(dirs.root, { recursive: true, force: true });
});

function newProfile() {
  const dirs = makeProfileDirs();
  profiles.push(dirs);
  return dirs;
}

const start = (dirs) => launchShell({ dirs, offscreen });

describe('main window', () => {
  let shell;
  let page;
  let stopped = false;

  before(async () => {
    shell = await start(newProfile());
    page = await shell.connectPage();
    await page.waitFor(`document.readyState === 'complete' && !!document.querySelector('[data-testid="start-page"]')`, 20_000);
  });

  after(async () => {
    await page?.close();
    if (!stopped) await shell?.stop();
  });

  test('loads the React page from the embedded assets', async () => {
    const facts = await page.evaluate(`({
      href: location.href,
      title: document.title,
      hash: location.hash,
      bridge: typeof window.__TAVRIN_DESKTOP__,
      // The page document's inline loading fallback has no address.
      scripts: [...document.scripts].filter((s) => s.src).map((s) => s.src),
    })`);
    assert.ok(facts.href.startsWith(APP_URL), `href ${facts.href}`);
    assert.equal(facts.title, 'Tavrin');
    // Without a stored mode and session the desktop starts at the mode choice.
    assert.equal(facts.hash, '#/start');
    assert.equal(facts.bridge, 'object');
    assert.ok(facts.scripts.length > 0 && facts.scripts.every((src) => src.startsWith(APP_URL)), facts.scripts.join(', '));

    const png = await page.screenshot(join(artifacts, 'desktop-main.png'));
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.ok(png.readUInt32BE(16) > 0 && png.readUInt32BE(20) > 0, 'screenshot has a size');
  });

  test('app_data_dir answers the identifier directory under XDG_DATA_HOME', async () => {
    const result = await page.evaluate(bridgeInvoke('app_data_dir'));
    assert.equal(result.ok, true, JSON.stringify(result));
    assert.equal(result.value, join(shell.dirs.dataHome, APP_ID));
  });

  test('an unknown command rejects with "Command <name> not found"', async () => {
    const result = await page.evaluate(bridgeInvoke('read_clipboard_richtext'));
    assert.deepEqual(result, { ok: false, type: 'string', text: 'Command read_clipboard_richtext not found' });
  });

  test('a missing argument rejects naming key and command, and changes nothing', async () => {
    const result = await page.evaluate(bridgeInvoke('set_storage_mode', {}));
    assert.equal(result.ok, false, JSON.stringify(result));
    assert.equal(result.type, 'string');
    // \b does not split "set_storage_mode", so this finds the key itself.
    assert.match(result.text, /\bmode\b/);
    assert.match(result.text, /set_storage_mode/);
    assert.equal(existsSync(join(shell.dirs.dataHome, APP_ID, 'prefs.json')), false, 'prefs.json must not be written');
  });

  test('SIGTERM ends the shell and every process it started', async () => {
    await page.close();
    stopped = true;
    const { code, signal, leftovers } = await shell.stop();
    assert.deepEqual(leftovers, [], `processes left behind\n${shell.output()}`);
    assert.ok(code === 0 || signal === 'SIGTERM', `exit ${code ?? signal}\n${shell.output()}`);
  });
});

describe('persistent profile', () => {
  test('localStorage survives a restart with the same directories', async () => {
    const dirs = newProfile();
    const value = `kept-${process.pid}-${Date.now()}`;

    const first = await start(dirs);
    try {
      const page = await first.connectPage();
      await page.waitFor(`document.readyState === 'complete'`);
      await page.evaluate(`localStorage.setItem('tavrin.e2e.persist', ${JSON.stringify(value)})`);
      assert.equal(await page.evaluate(`localStorage.getItem('tavrin.e2e.persist')`), value);
      await page.close();
    } finally {
      await first.stop();
    }

    const second = await start(dirs);
    try {
      const page = await second.connectPage();
      await page.waitFor(`document.readyState === 'complete'`);
      assert.equal(await page.evaluate(`localStorage.getItem('tavrin.e2e.persist')`), value);
      await page.close();
    } finally {
      await second.stop();
    }
  });
});
