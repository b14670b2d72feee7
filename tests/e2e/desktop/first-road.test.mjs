// The first road in the real desktop window: the shell starts the real stand-in server, the page
// learns its address, and start page → local account → frame → end of the session → wrong and
// right password work there; the server pausing while signed in and a server that exits at once.
// Runs only inside a private network namespace (scripts/netns-run.sh); needs the web and the
// server built and the shell rebuilt so that it embeds the current web.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { byId, click, createLocalAccount, shown, textOf, type } from '../lib/dom.mjs';
import { REPO_ROOT, assertInPrivateNetns, launchShell, serverProcesses } from '../lib/shell.mjs';

const ARTIFACTS = process.env.TAVRIN_E2E_ARTIFACTS || join(REPO_ROOT, 'tests', 'e2e', 'artifacts');
const EARLY_EXIT = '内置服务器进程已提前退出';
const table = (ns) => JSON.parse(readFileSync(join(REPO_ROOT, 'web', 'core', 'i18n', 'locales', 'en-US', `${ns}.json`), 'utf8'));
const auth = table('auth');
const shellTexts = table('shell');

const scratch = mkdtempSync(join(tmpdir(), 'tavrin-first-road-'));

before(async () => {
  assertInPrivateNetns();
  mkdirSync(ARTIFACTS, { recursive: true });
});

after(async () => {
  rmSync(scratch, { recursive: true, force: true });
});

/**
 * Ends the session the way signing out does (the server forgets the refresh token, the page its
 * tokens) and reloads; the frame itself has no sign-out, the settings page carries it.
 */
const endSession = (page) =>
  page.evaluate(`(async () => {
    const refresh = localStorage.getItem('tavrin_refresh_token');
    await fetch(window.__TAVRIN_API_BASE__ + '/api/auth/logout', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ refresh_token: refresh }),
    });
    localStorage.removeItem('tavrin_access_token');
    localStorage.removeItem('tavrin_refresh_token');
    location.reload();
    return true;
  })()`);

describe('desktop first road', () => {
  let shell;
  let page;
  const accountName = `desk_${Date.now().toString(36)}`;
  const accountPassword = 'Desk-pass-1';

  before(async () => {
    shell = await launchShell({ env: { LANGUAGE: 'en_US', LANG: 'en_US.UTF-8' } });
    page = await shell.connectPage();
  });

  after(async () => {
    await page?.close();
    const result = await shell?.stop();
    assert.deepEqual(result?.leftovers ?? [], []);
  });

  test('start page → local account → frame → session ended → wrong password → right password', async () => {
    const username = accountName;
    const password = accountPassword;
    // Without a stored mode the desktop starts at the mode choice; the page knows its server.
    await shown(page, 'start-page', 40_000);
    assert.match(await page.evaluate('location.hash'), /^#\/start$/);
    const base = await page.waitFor('window.__TAVRIN_API_BASE__', 30_000);
    assert.match(base, /^http:\/\/127\.0\.0\.1:\d+$/);
    // The shell's own scheme is a secure origin: storage, crypto and workers behave as on https.
    assert.deepEqual(await page.evaluate('({ secure: window.isSecureContext, protocol: location.protocol })'), { secure: true, protocol: 'tavrin:' });
    await page.evaluate(`localStorage.setItem('tavrin.language', 'en-US'), true`);
    await page.screenshot(join(ARTIFACTS, 'desktop-start.png'));

    await createLocalAccount(page, username, password);
    assert.equal(await page.evaluate('location.hash'), '#/');
    // The desktop frame with its rail, in the notes module.
    assert.equal(await page.evaluate(`${byId('main-frame')}.dataset.frame`), 'desktop');
    assert.equal(await page.evaluate(`${byId('rail-note')}.dataset.active`), 'true');
    await shown(page, 'module-note');
    await page.screenshot(join(ARTIFACTS, 'desktop-frame.png'));

    await endSession(page);
    await shown(page, 'local-account-page', 30_000);
    assert.equal(await page.evaluate('location.hash'), '#/start/local-account');

    await type(page, 'local-username', username);
    await type(page, 'local-password', 'Wrong-pass-1');
    await click(page, 'local-submit');
    await shown(page, 'local-error');
    assert.equal(await textOf(page, 'local-error'), auth.invalidCredentials);
    assert.equal(await page.evaluate(`${byId('local-username')}.value`), username);

    await type(page, 'local-password', password);
    await click(page, 'local-submit');
    await shown(page, 'main-frame', 30_000);
    await page.waitFor(`${byId('signed-in-user')}?.textContent === ${JSON.stringify(username)}`, 20_000);
  });

  test('the sign-in after ten failures of one name shows the wait as the page words it', async () => {
    await shown(page, 'main-frame');
    await endSession(page);
    await shown(page, 'local-account-page', 30_000);
    // A name no account has: its failures count by the typed text, and no account is held up.
    await type(page, 'local-username', `ghost_${Date.now().toString(36)}`);
    await type(page, 'local-password', 'Wrong-pass-1');
    const solve = (question) => {
      const [a, op, b] = question.split(/\s+/);
      return String(op === '+' ? Number(a) + Number(b) : op === '-' ? Number(a) - Number(b) : Number(a) * Number(b));
    };
    const attempt = async () => {
      await page.evaluate(`(${byId('local-error')}?.setAttribute('data-seen', '1'), true)`);
      const question = await textOf(page, 'captcha-question');
      if (question) await type(page, 'captcha-answer', solve(question));
      await click(page, 'local-submit');
      // A new error box, and the next captcha (if one is shown) has arrived.
      await page.waitFor(
        `(() => { const e = ${byId('local-error')}; const r = ${byId('captcha-refresh')}; return !!e && !e.hasAttribute('data-seen') && !(r && r.disabled); })()`,
        20_000,
      );
      return textOf(page, 'local-error');
    };
    const texts = [];
    for (let i = 0; i < 3; i += 1) texts.push(await attempt());
    assert.equal(await attempt(), auth.captchaRequired);
    await shown(page, 'captcha-question');
    for (let i = 0; i < 7; i += 1) texts.push(await attempt());
    assert.deepEqual(texts, Array(10).fill(auth.invalidCredentials));
    const limited = await attempt();
    const count = Number(/(\d+)/.exec(limited)?.[1]);
    assert.ok(count === 14 || count === 15, limited);
    assert.equal(limited, auth.tooManyAttemptsMinutes.replace('{{count}}', String(count)));
    await page.screenshot(join(ARTIFACTS, 'desktop-sign-in-limit.png'));

    // The owner of the real account is not held up by the guesses at another name.
    await type(page, 'local-username', accountName);
    await type(page, 'local-password', accountPassword);
    await click(page, 'local-submit');
    await shown(page, 'main-frame', 30_000);
  });

  test('a paused server shows the offline banner; the frame recovers when it answers again', async () => {
    await shown(page, 'main-frame');
    const [server] = serverProcesses(shell.pid);
    assert.ok(server, `no server process\n${shell.output()}`);
    process.kill(server.pid, 'SIGSTOP');
    try {
      await shown(page, 'offline-banner', 30_000);
      assert.equal(await textOf(page, 'offline-banner'), `📡 ${shellTexts.offlineBanner}`);
      assert.ok(await textOf(page, 'signed-in-user'));
    } finally {
      process.kill(server.pid, 'SIGCONT');
    }
    await page.waitFor(`!${byId('offline-banner')}`, 30_000);
    assert.ok(await textOf(page, 'signed-in-user'));
  });
});

describe('server that exits at once', () => {
  test('the page shows the start failure text', async () => {
    const exitNow = join(scratch, 'exit-now.cjs');
    writeFileSync(exitNow, 'process.exit(1);\n');
    const shell = await launchShell({ env: { NODE_OPTIONS: `--require=${exitNow}` } });
    let page;
    try {
      page = await shell.connectPage();
      await shown(page, 'sidecar-failed', 30_000);
      assert.equal(await textOf(page, 'sidecar-failed'), EARLY_EXIT);
      await page.screenshot(join(ARTIFACTS, 'desktop-sidecar-failed.png'));
      // A reload keeps showing it: the shell left the text in session storage.
      await page.reload();
      await shown(page, 'sidecar-failed');
      assert.equal(await textOf(page, 'sidecar-failed'), EARLY_EXIT);
    } finally {
      await page?.close();
      const result = await shell.stop();
      assert.deepEqual(result.leftovers, []);
    }
  });
});
