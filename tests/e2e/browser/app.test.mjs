// The web application in headless Debian Chromium, loaded from the stand-in server: language
// switching (including a right-to-left language) and sign-in through the encrypted exchange, on
// the local account page that a plain browser starts on.
// Needs `npm run build` in web/ and `npm --prefix resources/server run build` beforehand.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startServerAndBrowser } from '../lib/notes-app.mjs';
import { REPO_ROOT } from '../lib/server.mjs';

let server;
let browser;
let stop;

/** A text of the page's own translation tables, e.g. authText('de-DE', 'login'). */
const authText = (language, key) =>
  JSON.parse(readFileSync(join(REPO_ROOT, 'web', 'core', 'i18n', 'locales', language, 'auth.json'), 'utf8'))[key];

async function register(username, password) {
  const res = await fetch(`${server.origin}/api/auth/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password, language: 'en-US' }),
  });
  assert.ok(res.ok, `register answered ${res.status}: ${await res.text()}`);
}

/** A fresh page that records its API requests and any script failure. */
/** Calls the page makes that the stand-in server does not serve yet; the page takes 404 as "none". */
const NOT_SERVED = ['/api/mail/important'];

async function openApp() {
  const context = await browser.newContext();
  const page = await context.newPage();
  const apiRequests = [];
  const problems = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname.startsWith('/api/')) {
      apiRequests.push({ method: request.method(), path: url.pathname, body: request.postData() });
    }
  });
  page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
  page.on('console', (message) => {
    // Failed loads are reported below with their address.
    if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) {
      problems.push(`console: ${message.text()}`);
    }
  });
  page.on('response', (response) => {
    // The browser asks for /favicon.ico on its own; the app declares no icon.
    const path = new URL(response.url()).pathname;
    if (response.status() >= 400 && path !== '/favicon.ico' && !(response.status() === 404 && NOT_SERVED.includes(path))) {
      problems.push(`HTTP ${response.status()}: ${path}`);
    }
  });
  await page.goto(`${server.origin}/`);
  await page.getByTestId('local-account-page').waitFor();
  return { context, page, apiRequests, problems };
}

async function chooseLanguage(page, code) {
  await page.getByTestId('lang-menu').click();
  await page.getByTestId(`lang-option-${code}`).click();
  await page.waitForFunction((lang) => document.documentElement.lang === lang, code);
}

const documentLanguage = (page) =>
  page.evaluate(() => ({ lang: document.documentElement.lang, dir: document.documentElement.dir }));

before(async () => {
  ({ server, browser, stop } = await startServerAndBrowser());
});

after(() => stop?.());

test('switches to Arabic (right to left) and to German', async () => {
  const { context, page, problems } = await openApp();
  try {
    await chooseLanguage(page, 'ar-SA');
    assert.deepEqual(await documentLanguage(page), { lang: 'ar-SA', dir: 'rtl' });
    assert.equal(await page.getByTestId('local-submit').textContent(), authText('ar-SA', 'localLoginSubmit'));
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).direction), 'rtl');

    await chooseLanguage(page, 'de-DE');
    assert.deepEqual(await documentLanguage(page), { lang: 'de-DE', dir: 'ltr' });
    assert.equal(await page.getByTestId('local-submit').textContent(), authText('de-DE', 'localLoginSubmit'));
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('signs in through the encrypted exchange, never sending the password', async () => {
  const username = `browser_${Date.now().toString(36)}`;
  const password = 'Browser-pass-1';
  await register(username, password);
  const { context, page, apiRequests, problems } = await openApp();
  try {
    await chooseLanguage(page, 'de-DE');
    await page.getByTestId('local-username').fill(username);
    await page.getByTestId('local-password').fill(password);
    await page.getByTestId('local-submit').click();
    await page.getByTestId('signed-in-user').waitFor({ timeout: 20_000 });
    assert.equal(await page.getByTestId('signed-in-user').textContent(), username);

    const posts = apiRequests.filter((r) => r.method === 'POST').map((r) => r.path);
    assert.deepEqual(posts, ['/api/auth/login-challenge', '/api/auth/login']);
    const body = JSON.parse(apiRequests.find((r) => r.path === '/api/auth/login').body);
    assert.equal(body.username, username);
    assert.equal(typeof body.challenge_id, 'string');
    assert.deepEqual(Object.keys(body.enc).sort(), ['ciphertext', 'client_public_key', 'iv']);
    assert.equal('password' in body, false);
    for (const request of apiRequests) assert.ok(!(request.body ?? '').includes(password), `password sent to ${request.path}`);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a wrong password shows the translated error and still sends no password', async () => {
  const username = `browser_bad_${Date.now().toString(36)}`;
  await register(username, 'Right-pass-1');
  const { context, page, apiRequests } = await openApp();
  try {
    await chooseLanguage(page, 'de-DE');
    await page.getByTestId('local-username').fill(username);
    await page.getByTestId('local-password').fill('Wrong-pass-1');
    await page.getByTestId('local-submit').click();
    await page.getByTestId('local-error').waitFor();
    assert.equal(await page.getByTestId('local-error').textContent(), authText('de-DE', 'invalidCredentials'));
    const login = apiRequests.find((r) => r.path === '/api/auth/login');
    assert.ok(login && !login.body.includes('Wrong-pass-1'));
    assert.equal(await page.getByTestId('signed-in-user').count(), 0);
  } finally {
    await context.close();
  }
});
