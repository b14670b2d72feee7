// Moving the data directory with the real shell: the copy, the prefs update and the
// restart in place (same process, re-executed), then the settled result on the next start.
// Runs only inside a private network namespace (scripts/netns-run.sh).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { descendants, stillRunning } from '../lib/processes.mjs';
import { assertInPrivateNetns, launchShell, makeProfileDirs, shellBinary } from '../lib/shell.mjs';

const APP_ID = 'com.tavrin.desktop';
const offscreen = process.env.TAVRIN_E2E_OFFSCREEN === '1';
// A Qt option on the command line: Qt takes it out of argv, a restart must keep it.
const QT_ARGS = ['-platform', offscreen ? 'offscreen' : 'xcb'];

const settle = (expression) => `(async () => {
  try { return { ok: true, value: await (${expression}) }; }
  catch (e) { return { ok: false, text: typeof e === 'string' ? e : String(e && e.message !== undefined ? e.message : e) }; }
})()`;
const invoke = (cmd, args) =>
  settle(`window.__TAVRIN_DESKTOP__.invoke(${JSON.stringify(cmd)}${args === undefined ? '' : `, ${JSON.stringify(args)}`})`);

const roots = [];

before(() => assertInPrivateNetns());

after(() => {
  for (const root of roots) rmSync(root, { recursive: true, force: true });
});

function freshDirs() {
  const dirs = makeProfileDirs('tavrin-migrate-');
  roots.push(dirs.root);
  return dirs;
}

const ready = (page) => page.waitFor(`document.readyState === 'complete' && !!window.__TAVRIN_DESKTOP__`, 30_000);
const SQLITE_HEADER = Buffer.from('SQLite format 3\0', 'latin1');

/** Asks for a move and waits until the same process shows a new page; answers that page. */
async function moveAndComeBack(shell, page, newDir) {
  const firstTarget = page.target.id;
  assert.deepEqual(await page.evaluate(invoke('migrate_data_dir', { newDir, mode: 'auto' })), { ok: true, value: null });
  await page.close().catch(() => {});
  const deadline = Date.now() + 60_000;
  for (;;) {
    assert.equal(shell.exitInfo(), null, `the shell ended instead of restarting\n${shell.output()}`);
    try {
      const next = await shell.connectPage((url) => url.startsWith('tavrin://localhost/'), 5_000);
      if (next.target.id !== firstTarget) {
        await ready(next);
        return next;
      }
      await next.close();
    } catch {
      // not back yet
    }
    if (Date.now() > deadline) throw new Error(`the shell did not come back\n${shell.output()}`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

function commandLine(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ').trim();
  } catch {
    return String(pid);
  }
}

/** SIGTERM is an orderly exit: status 0, no signal, no helper process left. */
async function stopCleanly(shell) {
  const { code, signal, leftovers } = await shell.stop();
  assert.equal(signal, null, `the shell died by ${signal}\n${shell.output()}`);
  assert.equal(code, 0, `exit status ${code}\n${shell.output()}`);
  assert.deepEqual(leftovers, []);
}

test('an auto move copies the data, restarts the shell in place and reports success once', async () => {
  const dirs = freshDirs();
  const oldDir = join(dirs.dataHome, APP_ID);
  mkdirSync(join(oldDir, 'recordings', 's1'), { recursive: true });
  const db = Buffer.concat([SQLITE_HEADER, Buffer.alloc(4096, 7)]);
  writeFileSync(join(oldDir, 'tavrin.db'), db);
  writeFileSync(join(oldDir, 'recordings', 's1', '0.webm'), Buffer.alloc(10_000, 1));
  const newDir = join(dirs.root, 'moved', 'data');

  const shell = await launchShell({ dirs, offscreen, args: QT_ARGS });
  try {
    let page = await shell.connectPage();
    await ready(page);
    assert.deepEqual(await page.evaluate(invoke('get_current_data_dir')), { ok: true, value: oldDir });
    // What the web view keeps (a sign-in) lives in the profile, which stays where it is.
    await page.evaluate(`localStorage.setItem('tavrin.e2e.signIn', 'kept')`);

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

    // The web engine's helper processes of the first run end with it: nothing of the old
    // program is handed to the new one.
    const helpers = descendants(shell.pid);
    assert.ok(helpers.length > 0);
    page = await moveAndComeBack(shell, page, newDir);
    const gone = Date.now() + 10_000;
    while (helpers.some(stillRunning) && Date.now() < gone) await new Promise((resolve) => setTimeout(resolve, 100));
    assert.deepEqual(helpers.filter(stillRunning).map((h) => commandLine(h.pid)), []);
    assert.deepEqual(await page.evaluate(invoke('take_migrate_result')), { ok: true, value: 'success' });
    assert.deepEqual(await page.evaluate(invoke('take_migrate_result')), { ok: true, value: null });
    assert.deepEqual(await page.evaluate(invoke('get_current_data_dir')), { ok: true, value: newDir });
    assert.equal(await page.evaluate(`localStorage.getItem('tavrin.e2e.signIn')`), 'kept');
    await page.close();

    // The re-executed program got its command line as given.
    const cmdline = readFileSync(`/proc/${shell.pid}/cmdline`, 'utf8').split('\0').slice(1, -1);
    assert.deepEqual(cmdline, QT_ARGS);

    assert.deepEqual(readFileSync(join(newDir, 'tavrin.db')), db);
    assert.equal(readFileSync(join(newDir, 'recordings', 's1', '0.webm')).length, 10_000);
    // Only data was copied: no web profile, prefs or key in the chosen folder.
    assert.deepEqual(readdirSync(newDir).sort(), ['recordings', 'tavrin.db']);
    // The old directory is left as it was.
    assert.deepEqual(readFileSync(join(oldDir, 'tavrin.db')), db);
    assert.deepEqual(readFileSync(join(oldDir, 'recordings', 's1', '0.webm')), Buffer.alloc(10_000, 1));
    const prefs = JSON.parse(readFileSync(join(oldDir, 'prefs.json'), 'utf8'));
    assert.equal(prefs.data_dir_override, newDir);
    assert.equal(prefs.migrate_pending, false);
    assert.equal(existsSync(join(oldDir, 'migrate-copy.json')), false);
  } finally {
    await stopCleanly(shell);
  }
});

test('a move completes while files come and go in the data directory, and restarts a program whose file was removed', async () => {
  const dirs = freshDirs();
  const oldDir = join(dirs.dataHome, APP_ID);
  const churnDir = join(oldDir, 'recordings', 'churn');
  mkdirSync(churnDir, { recursive: true });
  writeFileSync(join(oldDir, 'tavrin.db'), Buffer.concat([SQLITE_HEADER, Buffer.alloc(1 << 20, 3)]));
  // Enough data that the copy takes a while, spread over many files.
  mkdirSync(join(oldDir, 'recordings', 'big'), { recursive: true });
  for (let i = 0; i < 400; i++) writeFileSync(join(oldDir, 'recordings', 'big', `${i}.part`), Buffer.alloc(256 << 10, i & 0xff));
  for (let i = 0; i < 200; i++) writeFileSync(join(churnDir, `f${i}`), 'x');
  const newDir = join(dirs.root, 'chosen');

  // A copy of the program with its resources beside it, removed while it runs (as an
  // upgrade replaces it).
  const binDir = mkdtempSync(join(tmpdir(), 'tavrin-bin-'));
  roots.push(binDir);
  const built = dirname(shellBinary());
  const bin = join(binDir, 'tavrin-desktop');
  copyFileSync(shellBinary(), bin);
  for (const name of ['server', 'node', 'ffmpeg']) {
    if (existsSync(join(built, name))) symlinkSync(realpathSync(join(built, name)), join(binDir, name));
  }

  const shell = await launchShell({ dirs, offscreen, bin });
  // Creates and deletes files (and a folder) in the data directory for as long as it runs.
  const churn = spawn(
    process.execPath,
    [
      '-e',
      `const fs = require('fs'); const d = process.argv[1];
       for (;;) {
         for (let i = 0; i < 200; i++) fs.writeFileSync(d + '/f' + i, 'x');
         fs.mkdirSync(d + '/sub', { recursive: true }); fs.writeFileSync(d + '/sub/a', 'a');
         for (let i = 0; i < 200; i++) fs.rmSync(d + '/f' + i, { force: true });
         fs.rmSync(d + '/sub', { recursive: true, force: true });
       }`,
      churnDir,
    ],
    { stdio: 'ignore' },
  );
  try {
    let page = await shell.connectPage();
    await ready(page);
    rmSync(bin);
    page = await moveAndComeBack(shell, page, newDir);
    assert.deepEqual(await page.evaluate(invoke('take_migrate_result')), { ok: true, value: 'success' });
    assert.deepEqual(await page.evaluate(invoke('get_current_data_dir')), { ok: true, value: newDir });
    await page.close();
    for (let i = 0; i < 400; i += 57) {
      assert.deepEqual(readFileSync(join(newDir, 'recordings', 'big', `${i}.part`)), Buffer.alloc(256 << 10, i & 0xff));
    }
    assert.equal(existsSync(join(newDir, 'webview')), false);
  } finally {
    churn.kill('SIGKILL');
    await stopCleanly(shell);
  }
});

test('a move killed half way is cleared at the next start, and the same folder can be chosen again', async () => {
  const dirs = freshDirs();
  const oldDir = join(dirs.dataHome, APP_ID);
  mkdirSync(oldDir, { recursive: true });
  writeFileSync(join(oldDir, 'tavrin.db'), Buffer.concat([SQLITE_HEADER, Buffer.alloc(4096, 5)]));
  // Many small files: the copy takes long enough to be cut short.
  for (let d = 0; d < 40; d++) {
    mkdirSync(join(oldDir, 'recordings', `s${d}`), { recursive: true });
    for (let i = 0; i < 500; i++) writeFileSync(join(oldDir, 'recordings', `s${d}`, `${i}.part`), `chunk ${d}/${i}`);
  }
  const newDir = join(dirs.root, 'chosen');
  const userFile = join(newDir, 'recordings', 's0', 'mine.txt');

  let shell = await launchShell({ dirs, offscreen });
  try {
    let page = await shell.connectPage();
    await ready(page);
    assert.deepEqual(await page.evaluate(invoke('migrate_data_dir', { newDir, mode: 'auto' })), { ok: true, value: null });
    const deadline = Date.now() + 30_000;
    const copying = () => existsSync(newDir) && readdirSync(newDir).length > 0;
    while (!copying() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 5));
    process.kill(shell.pid, 'SIGKILL');
    await shell.stop();
    shell = null;
    const prefs = existsSync(join(oldDir, 'prefs.json')) ? readFileSync(join(oldDir, 'prefs.json'), 'utf8') : '{}';
    assert.equal(JSON.parse(prefs).data_dir_override ?? null, null, 'the copy finished before the kill; the test needs a longer copy');
    // Someone puts a file of their own into the chosen folder meanwhile.
    mkdirSync(dirname(userFile), { recursive: true });
    writeFileSync(userFile, 'not from the copy');

    shell = await launchShell({ dirs, offscreen });
    page = await shell.connectPage();
    await ready(page);
    assert.deepEqual(await page.evaluate(invoke('get_current_data_dir')), { ok: true, value: oldDir });
    assert.equal(existsSync(join(oldDir, 'migrate-copy.json')), false);
    assert.match(shell.stdout(), /removed the partial copy of an interrupted move from /);
    // Only the file that is not the copy's is left, with the folders that lead to it.
    assert.deepEqual(readdirSync(newDir, { recursive: true }).sort(), ['recordings', 'recordings/s0', 'recordings/s0/mine.txt']);
    rmSync(userFile);
    rmSync(join(newDir, 'recordings'), { recursive: true });

    // The same folder is accepted again, and this time the move completes.
    page = await moveAndComeBack(shell, page, newDir);
    assert.deepEqual(await page.evaluate(invoke('take_migrate_result')), { ok: true, value: 'success' });
    await page.close();
    assert.equal(readFileSync(join(newDir, 'recordings', 's39', '499.part'), 'utf8'), 'chunk 39/499');
    assert.equal(readdirSync(join(newDir, 'recordings')).length, 40);
  } finally {
    if (shell) await stopCleanly(shell);
  }
});
