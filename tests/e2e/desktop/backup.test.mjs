// The encrypted backup in the real desktop window on a real X display (Xvfb), driven with
// xdotool: the data tab's export goes through the shell's save dialog into a file on disk, and
// that file restores through the shell's open dialog and its native confirmation.
// Runs only inside a private network namespace (scripts/netns-run.sh); needs the web and the
// server built and the shell rebuilt so that it embeds the current web.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { byId, createLocalAccount, shown, textOf } from '../lib/dom.mjs';
import { REPO_ROOT, assertInPrivateNetns, launchShell, makeProfileDirs } from '../lib/shell.mjs';
import { findMainWindow, focusWindow, screenshotScreen, visibleWindows, xClickTestId, xdotoolOn } from '../lib/x11.mjs';
import { startXvfb } from '../lib/xvfb.mjs';

const ARTIFACTS = join(REPO_ROOT, 'tests', 'e2e', 'artifacts');
const en = JSON.parse(readFileSync(join(REPO_ROOT, 'web', 'core', 'i18n', 'locales', 'en-US', 'settings.json'), 'utf8'));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const PASSWORD = 'backup-pass-42';

let xvfb;
let dirs;
let shell;
let page;
let windowId;
let xdotool;
const focusMain = () => focusWindow(xdotool, windowId, page);

const xClickId = (id) => xClickTestId(xdotool, windowId, page, id);

async function xType(id, text) {
  await xClickId(id);
  xdotool('type', '--delay', '15', text);
}

/** Runs the action and answers the shell window it opened (a dialog), focused. */
async function dialogOpenedBy(action, timeoutMs = 15_000) {
  const known = new Set(visibleWindows(xdotool, shell.pid));
  await action();
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const others = visibleWindows(xdotool, shell.pid).filter((id) => !known.has(id));
    if (others.length > 0) {
      const id = others[others.length - 1];
      await sleep(400);
      xdotool('windowfocus', '--sync', id);
      return id;
    }
    await sleep(200);
  }
  throw new Error('no dialog appeared');
}

before(async () => {
  assertInPrivateNetns();
  xvfb = await startXvfb();
  xdotool = xdotoolOn(xvfb.display);
  dirs = makeProfileDirs('tavrin-e2e-backup-');
  shell = await launchShell({ display: xvfb.display, dirs });
  page = await shell.connectPage();
  await shown(page, 'start-page', 40_000);
  await page.evaluate(`localStorage.setItem('tavrin_lang', 'en-US'), true`);
  await page.reload();
  await shown(page, 'start-page', 40_000);
  windowId = await findMainWindow(xdotool, shell.pid);
  await createLocalAccount(page, `backup_${Date.now().toString(36)}`, 'Backup-acct-1');
});

after(async () => {
  await page?.close();
  const result = await shell?.stop();
  await xvfb?.stop();
  if (dirs) rmSync(dirs.root, { recursive: true, force: true });
  assert.deepEqual(result?.leftovers ?? [], []);
});

describe('encrypted backup in the desktop window', () => {
  const file = () => join(dirs.home, 'saved-backup.tavrin');

  test('export saves the file where the save dialog says', async () => {
    await focusMain();
    xdotool('key', '--clearmodifiers', 'ctrl+comma');
    await shown(page, 'settings-account', 10_000);
    await xClickId('settings-tab-data');
    await shown(page, 'settings-backup');
    await xType('backup-password', PASSWORD);
    await page.waitFor(`!${byId('backup-export')}.disabled`, 5_000);
    await dialogOpenedBy(() => xClickId('backup-export'));
    screenshotScreen(xvfb.display, join(ARTIFACTS, 'desktop-backup-save-dialog.png'));
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    xdotool('type', '--delay', '10', file());
    xdotool('key', '--clearmodifiers', 'Return');
    await shown(page, 'backup-export-ok', 20_000);
    assert.equal(await textOf(page, 'backup-export-ok'), en.expExportOk);
    const deadline = Date.now() + 20_000;
    while (!(existsSync(file()) && statSync(file()).size > 72) && Date.now() < deadline) await sleep(200);
    assert.equal(readFileSync(file()).subarray(0, 8).toString('latin1'), 'TAVRINBK');
    assert.equal(await page.evaluate(`${byId('backup-password')}.value`), '');
    await page.screenshot(join(ARTIFACTS, 'desktop-backup-exported.png'));
  });

  test('the saved file restores after the native confirmation (everything already there: all skipped)', async () => {
    await dialogOpenedBy(() => xClickId('restore-choose'));
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    xdotool('type', '--delay', '10', file());
    xdotool('key', '--clearmodifiers', 'Return');
    await page.waitFor(`${byId('restore-file-name')}?.textContent === 'saved-backup.tavrin'`, 10_000);
    await xType('restore-password', PASSWORD);
    await dialogOpenedBy(() => xClickId('restore-run'));
    screenshotScreen(xvfb.display, join(ARTIFACTS, 'desktop-backup-confirm.png'));
    xdotool('key', '--clearmodifiers', 'Return');
    await page.waitFor(`!!(${byId('restore-ok')} || ${byId('restore-error')})`, 30_000);
    const text = await textOf(page, 'restore-ok');
    assert.match(text ?? (await textOf(page, 'restore-error')), new RegExp(`^${en.expImportDone}: 0 ${en.uNotebooks} / 0 ${en.uNotes}(?: / \\d+ ${en.uSkipped})?$`));
    await page.screenshot(join(ARTIFACTS, 'desktop-backup-restored.png'));
  });

  test('the server page shows the local service and, signed in, offers the backup before a switch', async () => {
    await xClickId('settings-tab-server');
    await shown(page, 'settings-server');
    assert.equal(await textOf(page, 'server-mode-name'), en.srvModeLocal);
    // The page comes from the app's scheme: the address shown is the local server's.
    assert.match(await textOf(page, 'server-web-addr'), /^http:\/\/(127\.0\.0\.1|localhost):\d+$/);
    await xClickId('server-switch');
    await shown(page, 'service-mode-dialog');
    await xClickId('mode-use-local');
    await shown(page, 'switch-server-dialog');
    assert.match(await textOf(page, 'switch-server-dialog'), new RegExp(en.migNoAutoMigrate.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
    assert.equal(await page.evaluate(`${byId('switch-export')}.disabled`), true);
    await page.screenshot(join(ARTIFACTS, 'desktop-server-switch.png'));
    await xClickId('switch-cancel');
    await page.waitFor(`!${byId('switch-server-dialog')}`, 5_000);
    // Nothing switched: still signed in on the server page.
    assert.ok(await page.evaluate(`!!${byId('settings-server')}`));
  });
});
