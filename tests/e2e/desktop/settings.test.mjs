// The settings window in the real desktop window on a real X display (Xvfb), driven with xdotool:
// Ctrl+, opens it, a click on a language switches the page and the native menu (read back from
// the window's accessibility tree), and a click on the dark theme darkens the page at once.
// Runs only inside a private network namespace (scripts/netns-run.sh); needs the web and the
// server built and the shell rebuilt so that it embeds the current web.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { menusWhen as nativeMenusWhen } from '../lib/atspi.mjs';
import { byId, click, createLocalAccount, shown } from '../lib/dom.mjs';
import { REPO_ROOT, assertInPrivateNetns, launchWithMenuTree } from '../lib/shell.mjs';
import { focusWindow, xClickTestId } from '../lib/x11.mjs';

const ARTIFACTS = join(REPO_ROOT, 'tests', 'e2e', 'artifacts');
const table = (code, ns) => JSON.parse(readFileSync(join(REPO_ROOT, 'web', 'core', 'i18n', 'locales', code, `${ns}.json`), 'utf8'));
const deMenu = table('de-DE', 'menu');
const deSettings = table('de-DE', 'settings');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let xvfb;
let bus;
let shell;
let page;
let windowId;
let xdotool;
const focusMain = () => focusWindow(xdotool, windowId, page);

/** A real X click on the element with the test id (the page sits below the native menu bar). */
const xClickId = (id) => xClickTestId(xdotool, windowId, page, id);

const menusWhen = (check, timeoutMs) => nativeMenusWhen(bus.address, check, timeoutMs);

before(async () => {
  assertInPrivateNetns();
  ({ xvfb, xdotool, bus, shell, page, windowId } = await launchWithMenuTree({
    setup: `localStorage.setItem('tavrin_lang', 'en-US'), localStorage.setItem('tavrin_ui', JSON.stringify({ state: { themeMode: 'light' }, version: 0 })), true`,
  }));
  await createLocalAccount(page, `prefs_${Date.now().toString(36)}`, 'Prefs-pass-1');
});

after(async () => {
  await page?.close();
  const result = await shell?.stop();
  await bus?.stop();
  await xvfb?.stop();
  assert.deepEqual(result?.leftovers ?? [], []);
});

describe('settings window', () => {
  test('Ctrl+, opens the settings on the account tab', async () => {
    await focusMain();
    xdotool('key', '--clearmodifiers', 'ctrl+comma');
    await shown(page, 'settings-account', 10_000);
    assert.equal(await page.evaluate(`${byId('settings-tab-account')}.getAttribute('aria-current')`), 'page');
    const english = await menusWhen((m) => 'View' in m);
    assert.ok('View' in english, JSON.stringify(english));
  });

  test('choosing Deutsch switches the page and the native menu, and is kept in the profile', async () => {
    await xClickId('settings-tab-language');
    await shown(page, 'settings-language');
    await xClickId('language-de-DE');
    await page.waitFor(`document.documentElement.lang === 'de-DE' && ${byId('settings-tab-language')}?.textContent === ${JSON.stringify(deSettings.navLanguage)}`, 15_000);
    await page.waitFor(`!${byId('language-switching')}`, 10_000);
    const german = await menusWhen((m) => deMenu.viewTitle in m);
    assert.deepEqual(Object.keys(german), [deMenu.fileTitle, deMenu.editTitle, deMenu.viewTitle, deMenu.windowTitle, deMenu.helpTitle]);
    assert.ok(german[deMenu.viewTitle].includes(deMenu.viewSettings), JSON.stringify(german));
    // Saved to the profile on the server as well.
    const language = await page.evaluate(`(async () => {
      const base = window.__TAVRIN_API_BASE__ ?? '';
      const r = await fetch(base + '/api/users/me', { headers: { Authorization: 'Bearer ' + localStorage.getItem('tavrin_access_token') } });
      return (await r.json()).language;
    })()`);
    assert.equal(language, 'de-DE');
  });

  test('the dark theme applies at once and shows in the window', async () => {
    await xClickId('settings-tab-appearance');
    await shown(page, 'settings-appearance');
    const before = await page.evaluate(`getComputedStyle(document.body).backgroundColor`);
    await xClickId('theme-dark');
    await page.waitFor(`document.documentElement.classList.contains('dark')`, 10_000);
    await sleep(300);
    const after = await page.evaluate(`getComputedStyle(document.body).backgroundColor`);
    assert.notEqual(after, before);
    assert.equal(await page.evaluate(`JSON.parse(localStorage.getItem('tavrin_ui')).state.themeMode`), 'dark');
    await page.screenshot(join(ARTIFACTS, 'desktop-settings-dark.png'));
    // Back to the notes with Escape: the frame keeps the theme.
    await focusMain();
    xdotool('key', '--clearmodifiers', 'Escape');
    await page.waitFor(`!${byId('settings-page')} && ${byId('main-frame')}?.dataset.frame === 'desktop'`, 10_000);
    assert.equal(await page.evaluate(`document.documentElement.classList.contains('dark')`), true);
  });
});
