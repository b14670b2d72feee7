// The signed-in frame in the real desktop window on a real X display (Xvfb), driven with
// xdotool: a native accelerator and a mouse click in the native menu bar switch modules, the
// X window title follows the open note, and the native menu follows the page's language, read
// back from the window's accessibility tree (AT-SPI over a private D-Bus session bus).
// Runs only inside a private network namespace (scripts/netns-run.sh); needs the web and the
// server built and the shell rebuilt so that it embeds the current web.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { menusWhen as nativeMenusWhen, waitForMenuBar } from '../lib/atspi.mjs';
import { byId, click, createLocalAccount, shown } from '../lib/dom.mjs';
import { REPO_ROOT, assertInPrivateNetns, launchWithMenuTree } from '../lib/shell.mjs';
import { focusWindow } from '../lib/x11.mjs';

const table = (code, ns) => JSON.parse(readFileSync(join(REPO_ROOT, 'web', 'core', 'i18n', 'locales', code, `${ns}.json`), 'utf8'));
const zhMenu = table('zh-CN', 'menu');
const enMenu = table('en-US', 'menu');
const enShell = table('en-US', 'shell');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const moduleShown = (page, module) =>
  page.waitFor(
    `${byId('main-frame')}?.dataset.module === ${JSON.stringify(module)} && ${byId(`rail-${module}`)}?.dataset.active === 'true' && !!${byId(`module-${module}`)}`,
    10_000,
  );

let xvfb;
let bus;
let shell;
let page;
let windowId;

let xdotool;
const focusMain = () => focusWindow(xdotool, windowId, page);

/** Polls the native menus until `check` accepts them; answers the last ones read. */
const menusWhen = (check, timeoutMs) => nativeMenusWhen(bus.address, check, timeoutMs);

const center = ({ x, y, width, height }) => [String(Math.round(x + width / 2)), String(Math.round(y + height / 2))];

before(async () => {
  assertInPrivateNetns();
  ({ xvfb, xdotool, bus, shell, page, windowId } = await launchWithMenuTree({ setup: `localStorage.setItem('tavrin_lang', 'zh-CN'), true` }));
});

after(async () => {
  await page?.close();
  const result = await shell?.stop();
  await bus?.stop();
  await xvfb?.stop();
  assert.deepEqual(result?.leftovers ?? [], []);
});

describe('desktop frame', () => {
  test('the native menu speaks the page language and follows a switch to en-US', async () => {
    const chinese = await menusWhen((m) => zhMenu.viewTitle in m);
    assert.deepEqual(Object.keys(chinese), [zhMenu.fileTitle, zhMenu.editTitle, zhMenu.viewTitle, zhMenu.windowTitle, zhMenu.helpTitle]);
    assert.ok(chinese[zhMenu.viewTitle].includes(zhMenu.viewMail), JSON.stringify(chinese));
    assert.deepEqual(chinese[zhMenu.windowTitle], [zhMenu.windowMinimize, '最大化']);

    // The start page's own language menu switches the language without a reload.
    await click(page, 'lang-menu');
    await shown(page, 'lang-option-en-US');
    await click(page, 'lang-option-en-US');
    const english = await menusWhen((m) => 'View' in m);
    assert.deepEqual(Object.keys(english), ['File', 'Edit', 'View', 'Window', 'Help']);
    assert.deepEqual(english.View, [enMenu.viewFocus, enMenu.viewNote, 'Mail', enMenu.viewTask, enMenu.viewAttach, enMenu.viewCalendar, enMenu.viewSettings]);
    assert.deepEqual(english.Window, ['Minimize', 'Zoom']);
    assert.deepEqual(english.File, [enMenu.fileNewNote, enMenu.fileNewTodo, enMenu.fileCloseWindow]);
    assert.deepEqual(english.Help, ['About Tavrin']);
  });

  test('signing in shows the frame with the new account\'s notebook', async () => {
    const username = `frame_${Date.now().toString(36)}`;
    await createLocalAccount(page, username, 'Frame-pass-1');

    // A new account starts with a shelf and a notebook; the sidebar loads them into the notes
    // store, where the native menu's new-note items find their notebook.
    await shown(page, 'notebook-item', 20_000);
  });

  test('the native accelerator Ctrl+Shift+3 switches to the task module', async () => {
    await moduleShown(page, 'note');
    await focusMain();
    xdotool('key', '--clearmodifiers', 'ctrl+shift+3');
    await moduleShown(page, 'task');
  });

  test('Ctrl+. (native accelerator) enters focus mode once; Escape leaves it', async () => {
    await focusMain();
    xdotool('key', '--clearmodifiers', 'ctrl+period');
    await page.waitFor(`!!${byId('exit-focus')} && !${byId('module-rail')}`, 10_000);
    // The menu's accelerator and the page's own key handler must not both act (that would undo it).
    await sleep(500);
    assert.equal(await page.evaluate(`!!${byId('exit-focus')}`), true);
    xdotool('key', '--clearmodifiers', 'Escape');
    await page.waitFor(`!${byId('exit-focus')} && !!${byId('module-rail')}`, 10_000);
  });

  test('a mouse click on View, then Mail, in the native menu bar switches to mail', async () => {
    const { tree, menuBar } = await waitForMenuBar(bus.address);
    const view = tree.readMenus(menuBar).find((menu) => menu.title === 'View');
    assert.ok(view, 'no View menu');
    xdotool('mousemove', '--sync', ...center(tree.extents(view.ref)));
    xdotool('click', '1');
    const mail = view.items.find((item) => item.name === 'Mail');
    assert.ok(mail, 'no Mail item');
    // The item has its place on screen once the menu is open.
    const deadline = Date.now() + 10_000;
    let box = tree.extents(mail.ref);
    while ((box.width <= 0 || box.height <= 0 || box.y <= tree.extents(view.ref).y) && Date.now() < deadline) {
      await sleep(100);
      box = tree.extents(mail.ref);
    }
    assert.ok(box.width > 0 && box.height > 0, `the View menu did not open: ${JSON.stringify(box)}`);
    xdotool('mousemove', '--sync', ...center(box));
    xdotool('click', '1');
    await moduleShown(page, 'mail');
  });

  test('the X window title follows the open note', async () => {
    await focusMain();
    // File > New To-Do List (Ctrl+Shift+N) opens a new list titled by the page in the task module.
    xdotool('key', '--clearmodifiers', 'ctrl+shift+n');
    await moduleShown(page, 'task');
    const want = `${enShell.newTodoTitle} \u2014 Tavrin`;
    const deadline = Date.now() + 15_000;
    let name = '';
    while (Date.now() < deadline && (name = xdotool('getwindowname', windowId)) !== want) await sleep(100);
    assert.equal(name, want);
  });
});
