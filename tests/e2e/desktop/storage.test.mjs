// The storage tab in the real desktop window on a real X display (Xvfb), driven with xdotool:
// the usage per module, then the move of the data directory through the page: the native folder
// picker (a path typed into it), the copy-or-switch question answered with OK, the restart in
// place, and on the next opening of the tab the outcome, the new directory and the same notes.
// Runs only inside a private network namespace (scripts/netns-run.sh); needs the shell rebuilt
// so that it embeds the current web.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { byId, shown, signInNewLocalAccount, textOf } from '../lib/dom.mjs';
import { REPO_ROOT, assertInPrivateNetns, launchShell, makeProfileDirs } from '../lib/shell.mjs';
import { findMainWindow, focusWindow, screenshotScreen, visibleWindows, xClickTestId, xdotoolOn } from '../lib/x11.mjs';
import { startXvfb } from '../lib/xvfb.mjs';

const APP_ID = 'com.tavrin.desktop';
const ARTIFACTS = join(REPO_ROOT, 'tests', 'e2e', 'artifacts');
const en = JSON.parse(readFileSync(join(REPO_ROOT, 'web', 'core', 'i18n', 'locales', 'en-US', 'settings.json'), 'utf8'));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let xvfb;
let dirs;
let shell;

before(async () => {
  assertInPrivateNetns();
  xvfb = await startXvfb();
  dirs = makeProfileDirs('tavrin-storage-');
  mkdirSync(ARTIFACTS, { recursive: true });
});

after(async () => {
  await xvfb?.stop();
  if (dirs) rmSync(dirs.root, { recursive: true, force: true });
});

/** The page's own server call, with the page's session. */
const api = (page, method, path, body) =>
  page.evaluate(`(async () => {
    const r = await fetch((window.__TAVRIN_API_BASE__ ?? '') + '/api' + ${JSON.stringify(path)}, {
      method: ${JSON.stringify(method)},
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + localStorage.getItem('tavrin_access_token') },
      body: ${body === undefined ? 'undefined' : JSON.stringify(JSON.stringify(body))},
    });
    return { status: r.status, body: await r.json() };
  })()`);

async function noteTitles(page) {
  const answer = await api(page, 'GET', '/notes?limit=100');
  assert.equal(answer.status, 200, JSON.stringify(answer));
  return answer.body.items.map((n) => n.title).sort();
}

/** Waits for a visible window of the shell with this title; answers its id. */
async function windowNamed(xdotool, title, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const ids = xdotool('search', '--onlyvisible', '--pid', String(shell.pid), '--name', title).split('\n').filter(Boolean);
      if (ids.length > 0) return ids[ids.length - 1];
    } catch {
      // none yet
    }
    if (Date.now() > deadline) throw new Error(`no window "${title}"; visible: ${visibleWindows(xdotool, shell.pid).length}\n${shell.output()}`);
    await sleep(200);
  }
}

async function openStorageTab(xdotool, windowId, page) {
  await focusWindow(xdotool, windowId, page);
  xdotool('key', '--clearmodifiers', 'ctrl+comma');
  await shown(page, 'settings-tab-storage', 15_000);
  await xClickTestId(xdotool, windowId, page, 'settings-tab-storage');
  await shown(page, 'settings-storage');
  await page.waitFor(`${byId('storage-data-dir')}?.textContent !== '—' && ${byId('storage-total-number')}?.textContent !== '—'`, 15_000);
}

test('the data directory moves through the storage tab; after the restart the tab says so and the notes are there', async () => {
  const xdotool = xdotoolOn(xvfb.display);
  const oldDir = join(dirs.dataHome, APP_ID);
  const newDir = join(dirs.root, 'moved-data');
  mkdirSync(newDir);
  shell = await launchShell({ dirs, display: xvfb.display });
  try {
    let page = await shell.connectPage();
    await signInNewLocalAccount(page, `stg_${Date.now().toString(36)}`, 'Storage-pass-1');
    let windowId = await findMainWindow(xdotool, shell.pid);
    const notebooks = await api(page, 'GET', '/notebooks');
    const notebookId = notebooks.body.items[0].id;
    for (const title of ['kept one', 'kept two']) {
      const made = await api(page, 'POST', '/notes', { notebook_id: notebookId, title, content: `<p>${title} ${'x'.repeat(3000)}</p>` });
      assert.equal(made.status < 300, true, JSON.stringify(made));
    }
    const before = await noteTitles(page);
    assert.ok(before.includes('kept one') && before.includes('kept two'), JSON.stringify(before));

    await openStorageTab(xdotool, windowId, page);
    assert.equal(await textOf(page, 'storage-data-dir'), oldDir);
    assert.equal(await textOf(page, 'storage-mode'), en.stgLocationLocal);
    assert.notEqual(await textOf(page, 'storage-bytes-notes'), '0 B');
    assert.equal(await page.evaluate(`!!document.querySelector('[data-testid^="storage-outcome-"]')`), false);
    await page.screenshot(join(ARTIFACTS, 'desktop-storage-before.png'));

    // The folder picker: the path typed into its name field, then Enter.
    const firstTarget = page.target.id;
    await xClickTestId(xdotool, windowId, page, 'storage-change-dir');
    const picker = await windowNamed(xdotool, en.stgPickDir);
    xdotool('windowfocus', '--sync', picker);
    await sleep(300);
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    xdotool('type', '--delay', '15', newDir);
    await sleep(300);
    screenshotScreen(xvfb.display, join(ARTIFACTS, 'desktop-storage-picker.png'));
    xdotool('key', '--clearmodifiers', 'Return');
    // The completer may take the first Enter; a second one accepts the dialog.
    await sleep(500);
    if (visibleWindows(xdotool, shell.pid).includes(picker)) xdotool('key', '--clearmodifiers', 'Return');
    // The question: the shell's other window of about a message box's size. OK copies the data.
    const geometryOf = (id) => {
      try {
        return Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
      } catch {
        return null;
      }
    };
    const deadlineQ = Date.now() + 15_000;
    let question;
    while (!question) {
      await sleep(300);
      const found = visibleWindows(xdotool, shell.pid)
        .filter((w) => w !== windowId && w !== picker)
        .map((id) => ({ id, g: geometryOf(id), name: (() => { try { return xdotool('getwindowname', id); } catch { return ''; } })() }));
      question = found.find((w) => w.g && w.g.WIDTH > 200 && w.g.WIDTH < 1000 && w.g.HEIGHT > 80 && w.g.HEIGHT < 600);
      if (!question && Date.now() > deadlineQ) throw new Error(`no question window\n${shell.output()}`);
    }
    screenshotScreen(xvfb.display, join(ARTIFACTS, 'desktop-storage-question.png'));
    // A click on OK, the left of the two buttons at the box's lower right.
    xdotool('mousemove', '--sync', String(question.g.X + question.g.WIDTH - 138), String(question.g.Y + question.g.HEIGHT - 20));
    xdotool('click', '1');

    // The same process restarts and shows a new page.
    const deadline = Date.now() + 90_000;
    for (;;) {
      assert.equal(shell.exitInfo(), null, `the shell ended instead of restarting\n${shell.output()}`);
      try {
        const next = await shell.connectPage((url) => url.startsWith('tavrin://localhost/'), 5_000);
        if (next.target.id !== firstTarget) {
          page = next;
          break;
        }
        await next.close();
      } catch {
        // not back yet
      }
      if (Date.now() > deadline) throw new Error(`the shell did not come back\n${shell.output()}`);
      await sleep(250);
    }
    await shown(page, 'main-frame', 40_000);
    windowId = await findMainWindow(xdotool, shell.pid);
    await openStorageTab(xdotool, windowId, page);
    await shown(page, 'storage-outcome-ok', 10_000);
    assert.equal(await textOf(page, 'storage-outcome-ok'), en.stgMigrateOk);
    assert.equal(await textOf(page, 'storage-data-dir'), newDir);
    assert.deepEqual(await noteTitles(page), before);
    assert.ok(existsSync(join(newDir, 'tavrin.db')));
    await page.screenshot(join(ARTIFACTS, 'desktop-storage-after.png'));

    // The outcome is shown once: another visit to the tab has no notice.
    await xClickTestId(xdotool, windowId, page, 'settings-tab-appearance');
    await shown(page, 'settings-appearance');
    await xClickTestId(xdotool, windowId, page, 'settings-tab-storage');
    await shown(page, 'settings-storage');
    await page.waitFor(`${byId('storage-data-dir')}?.textContent === ${JSON.stringify(newDir)}`, 10_000);
    assert.equal(await page.evaluate(`!!document.querySelector('[data-testid^="storage-outcome-"]')`), false);
    await page.close();
  } finally {
    const result = await shell.stop();
    assert.deepEqual(result.leftovers, []);
  }
});
