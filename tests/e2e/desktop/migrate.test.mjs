// Moving the data directory with the real shell: the copy, the prefs update and the
// restart in place (same process, re-executed), then the settled result on the next start.
// Runs only inside a private network namespace (scripts/netns-run.sh).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { assertInPrivateNetns, launchShell, makeProfileDirs } from '../lib/shell.mjs';

const APP_ID = 'com.tavrin.desktop';
const offscreen = process.env.TAVRIN_E2E_OFFSCREEN === '1';

const settle = (expression) => `(async () => {
  try { return { ok: true, value: await (${expression}) }; }
  catch (e) { return { ok: false, text: typeof e === 'string' ? e : String(e && e.message !== undefined ? e.message : e) }; }
})()`;
const invoke = (cmd, args) =>
  settle(`window.__TAVRIN_DESKTOP__.invoke(${JSON.stringify(cmd)}${args === undefined ? '' : `, ${JSON.stringify(args)}`})`);

let dirs;

before(async () => {
  assertInPrivateNetns();
  dirs = makeProfileDirs('tavrin-migrate-');
});

after(async () => {
  if (dirs) rmSync(dirs.root, { recursive: true, force: true });
});

const ready = (page) => page.waitFor(`document.readyState === 'complete' && !!window.__TAVRIN_DESKTOP__`, 30_000);

test('an auto move copies the data, restarts the shell in place and reports success once', async () => {
  const oldDir = join(dirs.dataHome, APP_ID);
  mkdirSync(join(oldDir, 'recordings', 's1'), { recursive: true });
  const db = Buffer.concat([Buffer.from('SQLite format 3\0', 'latin1'), Buffer.alloc(4096, 7)]);
  writeFileSync(join(oldDir, 'tavrin.db'), db);
  writeFileSync(join(oldDir, 'recordings', 's1', '0.webm'), Buffer.alloc(10_000, 1));
  const newDir = join(dirs.root, 'moved', 'data');

  const shell = await launchShell({ dirs, offscreen });
  try {
    let page = await shell.connectPage();
    await ready(page);
    assert.deepEqual(await page.evaluate(invoke('get_current_data_dir')), { ok: true, value: oldDir });

    // Refusals change nothing.
    assert.deepEqual(await page.evaluate(invoke('migrate_data_dir', { newDir: join(oldDir, 'inner'), mode: 'auto' })), {
      ok: false,
      text: '新目录不能与当前目录相同或互相嵌套',
    });
    assert.deepEqual(await page.evaluate(invoke('migrate_data_dir', { newDir: 'relative', mode: 'auto' })), {
      ok: false,
      text: '新目录必须是绝对路径',
    });
    assert.equal(existsSync(join(oldDir, 'inner')), false);

    const firstTarget = page.target.id;
    assert.deepEqual(await page.evaluate(invoke('migrate_data_dir', { newDir, mode: 'auto' })), { ok: true, value: null });
    await page.close().catch(() => {});

    // The same process comes back with a new page.
    const deadline = Date.now() + 60_000;
    for (;;) {
      assert.equal(shell.exitInfo(), null, `the shell ended instead of restarting\n${shell.output()}`);
      try {
        page = await shell.connectPage((url) => url.startsWith('tavrin://localhost/'), 5_000);
        if (page.target.id !== firstTarget) break;
        await page.close();
      } catch {
        // not back yet
      }
      if (Date.now() > deadline) throw new Error(`the shell did not come back\n${shell.output()}`);
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    await ready(page);
    assert.deepEqual(await page.evaluate(invoke('take_migrate_result')), { ok: true, value: 'success' });
    assert.deepEqual(await page.evaluate(invoke('take_migrate_result')), { ok: true, value: null });
    assert.deepEqual(await page.evaluate(invoke('get_current_data_dir')), { ok: true, value: newDir });
    await page.close();

    assert.deepEqual(readFileSync(join(newDir, 'tavrin.db')), db);
    assert.equal(readFileSync(join(newDir, 'recordings', 's1', '0.webm')).length, 10_000);
    // The old directory is left as it was.
    assert.deepEqual(readFileSync(join(oldDir, 'tavrin.db')), db);
    assert.deepEqual(readFileSync(join(oldDir, 'recordings', 's1', '0.webm')), Buffer.alloc(10_000, 1));
    const prefs = JSON.parse(readFileSync(join(oldDir, 'prefs.json'), 'utf8'));
    assert.equal(prefs.data_dir_override, newDir);
    assert.equal(prefs.migrate_pending, false);
  } finally {
    const { code, signal } = await shell.stop();
    assert.ok(code === 0 || signal === 'SIGTERM' || code === null, `exit ${code} ${signal}`);
  }
});
