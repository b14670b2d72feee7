// The members tab in the product build in headless Debian Chromium against a fresh stand-in
// server: the administrator (the server's first account) creates a member on the page, signs out
// from the account tab, and the member signs in with the password the page set; a member sees
// no members tab.
// Needs `npm --prefix web run build` and `npm --prefix resources/server run build` beforehand.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { REPO_ROOT } from '../lib/server.mjs';
import { apiCall, createAccount, openApp, startServerAndBrowser, waitFor } from '../lib/notes-app.mjs';

const ARTIFACTS = join(REPO_ROOT, 'tests', 'e2e', 'artifacts');

let server;
let browser;
let stop;

before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  ({ server, browser, stop } = await startServerAndBrowser());
});

after(() => stop?.());

test('an administrator creates a member on the members tab, and the member signs in with it', async () => {
  // The first account of a fresh server is its administrator.
  const admin = await createAccount(server.origin, 'chief');
  const me = await apiCall(server.origin, 'GET', '/users/me', undefined, admin.token);
  assert.equal(me.role, 'admin');
  const { context, page, problems } = await openApp(browser, server.origin, admin);
  const member = `crew_${Date.now().toString(36)}`;
  try {
    await page.getByTestId('module-rail').waitFor();
    await page.keyboard.press('Control+Comma');
    await page.getByTestId('settings-account').waitFor();
    await page.getByTestId('settings-tab-members').click();
    await page.getByTestId(`member-row-${admin.username}`).waitFor();
    assert.equal(await page.getByTestId(`member-row-${admin.username}`).getByTestId('member-remove').count(), 0);

    await page.getByTestId('member-add').click();
    await page.getByTestId('member-username').fill(member);
    await page.getByTestId('member-password').fill('Crew-pass-1');
    await page.getByTestId('member-create').click();
    await page.getByTestId(`member-row-${member}`).waitFor();
    assert.equal(await page.getByTestId('members-message').textContent(), 'Member created');
    await page.screenshot({ path: join(ARTIFACTS, 'browser-settings-members.png') });

    // Sign out from the account tab: the session ends and the page leaves the settings.
    await page.getByTestId('settings-tab-account').click();
    await page.getByTestId('account-logout').click();
    await waitFor(async () => (await page.getByTestId('settings-page').count()) === 0 && (await page.evaluate(() => localStorage.getItem('tavrin_access_token'))) === null, {
      message: 'signed out and away from the settings',
      timeout: 20_000,
    });

    await page.goto(`${server.origin}/#/start/local-account`);
    await page.getByTestId('local-tab-login').click();
    await page.getByTestId('local-username').fill(member);
    await page.getByTestId('local-password').fill('Crew-pass-1');
    await page.getByTestId('local-submit').click();
    await page.getByTestId('main-frame').waitFor({ timeout: 20_000 });
    await waitFor(async () => (await page.getByTestId('signed-in-user').textContent().catch(() => '')) === member, { message: 'signed in as the member', timeout: 20_000 });

    // A member is no administrator: the settings have no members tab.
    await page.keyboard.press('Control+Comma');
    await page.getByTestId('settings-account').waitFor();
    assert.equal(await page.getByTestId('account-display-name').textContent(), member);
    assert.equal(await page.getByTestId('settings-tab-members').count(), 0);
    assert.equal(await page.getByTestId('account-admin-badge').count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
