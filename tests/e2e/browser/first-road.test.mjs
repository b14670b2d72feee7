// The first road in headless Debian Chromium against the stand-in server: entry route, start
// page, local account creation, the signed-in frame, the end of the session, a wrong and then
// the right password; bad input on the account form; the server going away while signed in and coming back.
// Needs `npm --prefix web run build` and `npm --prefix resources/server run build` beforehand.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { REPO_ROOT, startServer } from '../lib/server.mjs';

const ARTIFACTS = join(REPO_ROOT, 'tests', 'e2e', 'artifacts');
const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];

const table = (ns) => JSON.parse(readFileSync(join(REPO_ROOT, 'web', 'core', 'i18n', 'locales', 'en-US', `${ns}.json`), 'utf8'));
const auth = table('auth');
const shell = table('shell');

let server;
let browser;

before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  server = await startServer();
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

/** A fresh profile in English that records script failures (server errors are expected here). */
async function openApp(path = '/') {
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 720 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
  await page.goto(server.origin + path);
  return { context, page, problems };
}

const text = (page, id) => page.getByTestId(id).textContent();
/** The sidebar names the signed-in user once the profile is in. */
const signedInAs = (page, username) =>
  page.waitForFunction((name) => document.querySelector('[data-testid="signed-in-user"]')?.textContent === name, username, { timeout: 20_000 });

/**
 * Ends the session the way signing out does (the server forgets the refresh token, the page its
 * tokens) and reloads; the frame itself has no sign-out, the settings page carries it.
 */
async function endSession(page) {
  await page.evaluate(async () => {
    await fetch('/api/auth/logout', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ refresh_token: localStorage.getItem('tavrin_refresh_token') }),
    });
    localStorage.removeItem('tavrin_access_token');
    localStorage.removeItem('tavrin_refresh_token');
  });
  await page.reload();
}

async function createLocalAccount(page, username, password) {
  await page.getByTestId('local-tab-create').click();
  await page.getByTestId('local-username').fill(username);
  await page.getByTestId('local-password').fill(password);
  await page.getByTestId('local-submit').click();
}

async function signInLocally(page, username, password) {
  await page.getByTestId('local-tab-login').click();
  await page.getByTestId('local-username').fill(username);
  await page.getByTestId('local-password').fill(password);
  await page.getByTestId('local-submit').click();
}

test('start page → local account → frame → session ended → wrong password → right password', async () => {
  const { context, page, problems } = await openApp();
  const username = `road_${Date.now().toString(36)}`;
  const password = 'Road-pass-1';
  try {
    // A plain browser without a record works against the server that served it: local mode.
    await page.getByTestId('local-account-page').waitFor();
    assert.match(page.url(), /#\/start\/local-account$/);
    await page.getByTestId('local-back').click();
    await page.getByTestId('start-page').waitFor();
    await page.screenshot({ path: join(ARTIFACTS, 'browser-start.png') });
    // Local mode offers the cloud account first; this road skips it.
    await page.getByTestId('start-mode-local').click();
    await page.getByTestId('cloud-account-page').waitFor();
    await page.getByTestId('cloud-skip').click();
    await page.getByTestId('local-account-page').waitFor();
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('tavrin.server.config'))), { mode: 'local', baseUrl: '' });

    await createLocalAccount(page, username, password);
    await page.getByTestId('main-frame').waitFor({ timeout: 20_000 });
    await signedInAs(page, username);
    assert.match(page.url(), /#\/$/);
    assert.equal(await page.getByTestId('main-frame').getAttribute('data-frame'), 'desktop');
    assert.equal(await page.getByTestId('rail-note').getAttribute('data-active'), 'true');
    await page.getByTestId('module-note').waitFor();
    await page.screenshot({ path: join(ARTIFACTS, 'browser-frame.png') });

    await endSession(page);
    await page.getByTestId('local-account-page').waitFor({ timeout: 20_000 });
    assert.equal(await page.evaluate(() => localStorage.getItem('tavrin_access_token')), null);

    await signInLocally(page, username, 'Wrong-pass-1');
    await page.getByTestId('local-error').waitFor();
    assert.equal(await text(page, 'local-error'), auth.invalidCredentials);
    assert.equal(await page.getByTestId('local-username').inputValue(), username);
    assert.equal(await page.getByTestId('main-frame').count(), 0);

    await page.getByTestId('local-password').fill(password);
    await page.getByTestId('local-submit').click();
    await page.getByTestId('main-frame').waitFor({ timeout: 20_000 });
    await signedInAs(page, username);

    // A reload keeps the session; the guest pages send a signed-in user to the frame.
    await page.goto(`${server.origin}/#/login`);
    await page.getByTestId('main-frame').waitFor();
    assert.match(page.url(), /#\/$/);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a guarded page without a session goes to the entry route; an unknown one to "/"', async () => {
  const { context, page } = await openApp('/#/settings');
  try {
    await page.getByTestId('local-account-page').waitFor();
    await page.evaluate(() => (window.location.hash = '#/no/such/page'));
    await page.getByTestId('local-account-page').waitFor();
    assert.match(page.url(), /#\/start\/local-account$/);
  } finally {
    await context.close();
  }
});

test('bad input on the account form: the right message, no stuck spinner, nothing typed lost, no script run', async () => {
  const { context, page, problems } = await openApp();
  try {
    await page.getByTestId('local-account-page').waitFor();
    await page.getByTestId('local-tab-create').click();

    // Empty: nothing can be sent.
    assert.equal(await page.getByTestId('local-submit').isDisabled(), true);

    const cases = [
      { name: 'too long', username: 'u'.repeat(255), password: 'Long-pass-1', expect: auth.tooLong.replace('{{max}}', '254') },
      { name: 'password too short', username: 'shorty', password: '123', expect: auth.localPasswordTooShort },
      {
        name: 'script in the name',
        username: '<img src=x onerror="window.__injected=1">',
        password: 'Script-pass-1',
        route: { status: 400, body: { error: 'INVALID_BODY_X', message: '<img src=x onerror="window.__injected=2"> is not a name' } },
        expect: '<img src=x onerror="window.__injected=2"> is not a name',
      },
      {
        name: 'a 5xx',
        username: 'server_error',
        password: 'Server-pass-1',
        route: { status: 500, body: { error: 'INTERNAL', message: 'database is locked' } },
        expect: 'database is locked',
      },
      {
        name: 'a slow 5xx',
        username: 'slow_server',
        password: 'Slow-pass-1',
        route: { status: 503, body: { error: 'UNAVAILABLE', message: 'try later' }, delayMs: 3000 },
        expect: 'try later',
      },
    ];
    for (const c of cases) {
      if (c.route) {
        await page.route('**/api/auth/register', async (route) => {
          if (c.route.delayMs) await new Promise((r) => setTimeout(r, c.route.delayMs));
          await route.fulfill({ status: c.route.status, contentType: 'application/json', body: JSON.stringify(c.route.body) });
        });
      }
      await page.getByTestId('local-username').fill(c.username);
      await page.getByTestId('local-password').fill(c.password);
      await page.getByTestId('local-submit').click();
      if (c.route?.delayMs) assert.equal(await page.getByTestId('local-submit').isDisabled(), true, `${c.name}: busy while waiting`);
      await page.waitForFunction(
        (want) => document.querySelector('[data-testid="local-error"]')?.textContent === want,
        c.expect,
        { timeout: 10_000 },
      );
      assert.equal(await page.getByTestId('local-submit').isDisabled(), false, `${c.name}: the button is usable again`);
      assert.equal(await page.getByTestId('local-username').inputValue(), c.username, `${c.name}: name kept`);
      assert.equal(await page.getByTestId('local-password').inputValue(), c.password, `${c.name}: password kept`);
      if (c.route) await page.unroute('**/api/auth/register');
    }
    assert.equal(await page.locator('[data-testid="local-error"] img').count(), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('server gone while signed in: offline banner, then back without a reload', async () => {
  const { context, page } = await openApp();
  const username = `offline_${Date.now().toString(36)}`;
  try {
    await page.getByTestId('local-account-page').waitFor();
    await createLocalAccount(page, username, 'Offline-pass-1');
    await page.getByTestId('main-frame').waitFor({ timeout: 20_000 });
    await signedInAs(page, username);
    assert.equal(await page.getByTestId('offline-banner').count(), 0);

    await server.pause();
    await page.getByTestId('offline-banner').waitFor({ timeout: 20_000 });
    assert.equal(await text(page, 'offline-banner'), `📡 ${shell.offlineBanner}`);
    assert.equal(await text(page, 'signed-in-user'), username);

    await server.resume();
    await page.getByTestId('offline-banner').waitFor({ state: 'detached', timeout: 20_000 });
    assert.equal(await text(page, 'signed-in-user'), username);
  } finally {
    await context.close();
  }
});

test('loading page: a failed script shows the bilingual fallback; after the first render a failed asset does not', async () => {
  const context = await browser.newContext({ locale: 'en-US' });
  try {
    const broken = await context.newPage();
    await broken.route('**/assets/index-*.js', (route) => route.abort());
    await broken.goto(`${server.origin}/`);
    await broken.getByText('重新加载 / Reload').waitFor({ timeout: 10_000 });
    assert.match(await broken.locator('#root').textContent(), /加载超时,请检查网络后重试\s*Loading timed out — please check your network and retry/);

    const fine = await context.newPage();
    await fine.goto(`${server.origin}/`);
    await fine.getByTestId('local-account-page').waitFor();
    await fine.evaluate(() => {
      const script = document.createElement('script');
      script.src = './assets/missing.js';
      document.head.append(script);
    });
    await fine.waitForTimeout(500);
    assert.equal(await fine.getByText('重新加载 / Reload').count(), 0);
    assert.equal(await fine.getByTestId('local-account-page').count(), 1);
  } finally {
    await context.close();
  }
});
