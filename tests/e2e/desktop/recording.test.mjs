// Recording in the real desktop window: the close guard holds a window while a
// recording is live, and chunks acknowledged to the page survive a SIGKILL of the shell.
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, realpathSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { assertInPrivateNetns, launchShell, makeProfileDirs, shellBinary } from '../lib/shell.mjs';

const APP_ID = 'com.tavrin.desktop';
const offscreen = process.env.TAVRIN_E2E_OFFSCREEN === '1';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const profiles = [];

before(async () => {
  assertInPrivateNetns();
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
const labels = (page) => page.evaluate(`window.__TAVRIN_DESKTOP__.window.getAll().then((ws) => ws.map((w) => w.label).sort())`);

describe('live-recording close guard', () => {
  let shell;
  let page;

  before(async () => {
    shell = await start(newProfile());
    page = await shell.connectPage();
    await page.waitFor(`document.readyState === 'complete' && !!window.__TAVRIN_DESKTOP__`, 20_000);
  });

  after(async () => {
    await page?.close();
    await shell?.stop();
  });

  test('a close request while live waits for the flush, then the window closes', async () => {
    await page.evaluate(`(async () => {
      const d = window.__TAVRIN_DESKTOP__;
      window.__flushes = 0;
      await d.event.listen('tavrin:recording-flush', () => { window.__flushes += 1; });
      await d.invoke('recording_set_live', { live: true });
      await d.window.create({ label: 'popout-guard', url: 'index.html', title: 'guard', width: 600, height: 400 });
    })()`);
    await page.waitFor(`window.__TAVRIN_DESKTOP__.window.getAll().then((ws) => ws.some((w) => w.label === 'popout-guard'))`);

    await page.evaluate(`window.__TAVRIN_DESKTOP__.window.close('popout-guard')`);
    await page.waitFor(`window.__flushes === 1`);
    assert.deepEqual(await labels(page), ['main', 'popout-guard'], 'the close is held while the recording is live');

    // A second close request during the pending flush is vetoed and forgotten.
    await page.evaluate(`window.__TAVRIN_DESKTOP__.window.close('popout-guard')`);
    await sleep(300);
    assert.equal(await page.evaluate('window.__flushes'), 1);
    assert.deepEqual(await labels(page), ['main', 'popout-guard']);

    await page.evaluate(`window.__TAVRIN_DESKTOP__.invoke('recording_flush_done')`);
    await page.waitFor(`window.__TAVRIN_DESKTOP__.window.getAll().then((ws) => !ws.some((w) => w.label === 'popout-guard'))`);
    assert.deepEqual(await labels(page), ['main']);
  });
});

describe('chunks under SIGKILL', () => {
  test('every acknowledged chunk is on disk byte for byte and meta.json is whole', async () => {
    const dirs = newProfile();
    const shell = await start(dirs);
    const page = await shell.connectPage();
    await page.waitFor(`document.readyState === 'complete' && !!window.__TAVRIN_DESKTOP__`, 20_000);

    const acked = new Set();
    let lastMeta = -1;
    page.on('Runtime.consoleAPICalled', ({ args }) => {
      const [kind, value] = args.map((a) => a.value);
      if (kind === 'ack') acked.add(value);
      if (kind === 'meta') lastMeta = Math.max(lastMeta, value);
    });
    // The page writes chunks back to back and says which ones the shell acknowledged.
    page.evaluate(`(async () => {
      const d = window.__TAVRIN_DESKTOP__;
      const bytesOf = (seq) => Array.from({ length: 256 + (seq % 64) }, (_, i) => (seq * 31 + i) & 255);
      for (let seq = 0; ; seq++) {
        await d.invoke('recording_write_chunk', { sessionId: 'crash-1', seq, bytes: bytesOf(seq) });
        console.log('ack', seq);
        if (seq % 10 === 0) {
          await d.invoke('recording_write_meta', { sessionId: 'crash-1', noteId: 'n-1', durationMs: seq, startedAt: 1700000000000 });
          console.log('meta', seq);
        }
      }
    })()`).catch(() => {});

    const deadline = Date.now() + 20_000;
    while (acked.size < 150 && Date.now() < deadline) await sleep(20);
    assert.ok(acked.size >= 150, `only ${acked.size} chunks acknowledged`);
    process.kill(shell.pid, 'SIGKILL');
    await page.close().catch(() => {});
    await shell.stop();

    const dir = join(dirs.dataHome, APP_ID, 'recordings', 'crash_1');
    for (const seq of acked) {
      const file = join(dir, `${seq}.part`);
      assert.ok(existsSync(file), `acknowledged chunk ${seq} is missing`);
      const expected = Buffer.from(Array.from({ length: 256 + (seq % 64) }, (_, i) => (seq * 31 + i) & 255));
      assert.ok(readFileSync(file).equals(expected), `chunk ${seq} differs`);
    }
    const meta = JSON.parse(readFileSync(join(dir, 'meta.json'), 'utf8'));
    assert.equal(meta.noteId, 'n-1');
    assert.ok(meta.durationMs >= lastMeta, `meta.json went back to ${meta.durationMs} after ${lastMeta} was acknowledged`);

    // The next run finds the session and reads every chunk back in order.
    const again = await start(dirs);
    const page2 = await again.connectPage();
    try {
      await page2.waitFor(`!!window.__TAVRIN_DESKTOP__`, 20_000);
      const found = await page2.evaluate(`(async () => {
        const d = window.__TAVRIN_DESKTOP__;
        const list = await d.invoke('recording_list_sessions');
        const bytes = await d.invoke('recording_read_session', { sessionId: 'crash-1' });
        return { list, isBuffer: bytes instanceof ArrayBuffer, length: bytes.byteLength };
      })()`);
      assert.deepEqual(found.list.map((s) => s.sessionId), ['crash_1']);
      assert.equal(found.list[0].noteId, 'n-1');
      assert.equal(found.isBuffer, true);
      const onDisk = [...acked].reduce((sum, seq) => sum + 256 + (seq % 64), 0);
      assert.ok(found.length >= onDisk, `read ${found.length} bytes, acknowledged ${onDisk}`);
    } finally {
      await page2.close();
      await again.stop();
    }
  });
});

describe('exit during a mix', () => {
  test('a running ffmpeg is ended with the shell, which exits at once and leaves no work directory', async () => {
    const dirs = newProfile();
    // The program with its resources beside it; ffmpeg is a stand-in that never ends
    // (with a child of its own) and says where it runs.
    const binDir = join(dirs.root, 'bin');
    mkdirSync(join(binDir, 'ffmpeg'), { recursive: true });
    const built = dirname(shellBinary());
    copyFileSync(shellBinary(), join(binDir, 'tavrin-desktop'));
    chmodSync(join(binDir, 'tavrin-desktop'), 0o755);
    for (const name of ['server', 'node']) {
      if (existsSync(join(built, name))) symlinkSync(realpathSync(join(built, name)), join(binDir, name));
    }
    const marks = join(dirs.root, 'marks');
    mkdirSync(marks);
    writeFileSync(
      join(binDir, 'ffmpeg', 'ffmpeg'),
      `#!/bin/sh\nsleep 300 &\necho "$! $$ $PWD" > "${marks}/ffmpeg.$$"\nwait\n`,
      { mode: 0o755 },
    );
    const tmp = join(dirs.root, 'tmp');
    mkdirSync(tmp);

    const shell = await launchShell({ dirs, offscreen, bin: join(binDir, 'tavrin-desktop'), env: { TMPDIR: tmp } });
    const page = await shell.connectPage();
    await page.waitFor(`document.readyState === 'complete' && !!window.__TAVRIN_DESKTOP__`, 20_000);
    await page.evaluate(`(async () => {
      const d = window.__TAVRIN_DESKTOP__;
      await d.invoke('recording_write_chunk', { sessionId: 'mix1', seq: 0, bytes: [1, 2, 3] });
      window.__mix = d.invoke('screen_audio_mix', { sessionId: 'mix1', offsetMs: 0 }).then(() => 'done', (e) => String(e));
    })()`);
    const deadline = Date.now() + 20_000;
    while (readdirSync(marks).length === 0 && Date.now() < deadline) await sleep(100);
    const started = readdirSync(marks);
    assert.equal(started.length, 1, `ffmpeg never started\n${shell.output()}`);
    const [helper, ffmpeg] = readFileSync(join(marks, started[0]), 'utf8').trim().split(' ').map(Number);
    assert.equal(readdirSync(tmp).filter((n) => n.startsWith('tavrin-mix-')).length, 1);

    await page.close();
    const began = Date.now();
    const { code, signal, leftovers } = await shell.stop();
    assert.equal(signal, null, `the shell was killed (it waited for the mix)\n${shell.output()}`);
    assert.equal(code, 0);
    assert.ok(Date.now() - began < 8000, `exit took ${Date.now() - began} ms`);
    assert.deepEqual(leftovers, []);
    const alive = (pid) => {
      try {
        process.kill(pid, 0);
        return true;
      } catch {
        return false;
      }
    };
    const gone = Date.now() + 5000;
    while ((alive(helper) || alive(ffmpeg)) && Date.now() < gone) await sleep(100);
    assert.equal(alive(ffmpeg), false, 'ffmpeg outlived the shell');
    assert.equal(alive(helper), false, "ffmpeg's own child outlived the shell");
    assert.deepEqual(readdirSync(tmp), [], 'the mix work directory is left behind');
  });
});
