// Paste and drop into the note editor of the product build in headless Debian Chromium against the
// stand-in server: an image and HTML put on the browser's clipboard and pasted with Ctrl+V (the
// HTML from a web page with a script, an onerror image, a script link and a tracking pixel: nothing
// runs, nothing is fetched, the text is kept), an office picture that points at a local file (only
// the desktop app can read it: the note says so), and files dropped through the browser's own
// drag-and-drop path (Input.dispatchDragEvent with real files).
// Needs `npm --prefix web run build` and `npm --prefix resources/server run build` beforehand.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { gradientPng, startRecordingSite } from '../lib/fixtures.mjs';
import { apiCall, createAccount, createNote, envelope, openApp, openNote, startServerAndBrowser, waitFor } from '../lib/notes-app.mjs';
import { REPO_ROOT } from '../lib/server.mjs';

const EDITOR = '#tavrin-editor-content .ProseMirror';
const SHOTS = process.env.TAVRIN_E2E_SHOTS ?? join(tmpdir(), 'tavrin-e2e-shots');
const editorTexts = JSON.parse(readFileSync(join(REPO_ROOT, 'web', 'core', 'i18n', 'locales', 'en-US', 'editor.json'), 'utf8'));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let server;
let browser;
let stop;
let site;
let dir;
let account;
let context;
let page;
let problems;

before(async () => {
  ({ server, browser, stop } = await startServerAndBrowser());
  site = await startRecordingSite();
  dir = mkdtempSync(join(tmpdir(), 'tavrin-drop-'));
  account = await createAccount(server.origin, 'paste');
  const note = await createNote(server.origin, account, { title: 'paste', content: envelope(['start']) });
  ({ context, page, problems } = await openApp(browser, server.origin, account));
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
  await openNote(page, note.id);
});

after(async () => {
  await context?.close();
  await site?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
  await stop?.();
});

const editorJson = () => page.evaluate((selector) => JSON.stringify(document.querySelector(selector).editor.getJSON()), EDITOR);
const editorText = () => page.evaluate((selector) => document.querySelector(selector).editor.state.doc.textContent, EDITOR);
const clearNote = () => page.evaluate((selector) => document.querySelector(selector).editor.commands.clearContent(true), EDITOR);

/** Puts items on the browser's clipboard (as copying in another page would) and pastes with Ctrl+V. */
async function pasteItems(items) {
  await page.evaluate(async (entries) => {
    const parts = {};
    for (const [type, value, base64] of entries) {
      parts[type] = new Blob([base64 ? Uint8Array.from(atob(value), (c) => c.charCodeAt(0)) : value], { type });
    }
    await navigator.clipboard.write([new ClipboardItem(parts)]);
  }, items);
  await page.locator(EDITOR).click();
  await page.keyboard.press('Control+End');
  await page.keyboard.press('Control+V');
}

describe('paste in the browser', () => {
  test('an image on the clipboard pasted with Ctrl+V shows as an image of the note', async () => {
    await clearNote();
    await pasteItems([['image/png', gradientPng(150, 90).toString('base64'), true]]);
    await page.waitForFunction((selector) => document.querySelector(`${selector} .tavrin-image[data-image-state="shown"] img`)?.naturalWidth === 150, EDITOR, { timeout: 15_000 });
    const images = JSON.parse(await editorJson()).content.filter((n) => n.type === 'image');
    assert.equal(images.length, 1);
    assert.match(images[0].attrs.src, /^ref:[0-9a-z]{8}$/);
    await page.screenshot({ path: join(SHOTS, 'browser-paste-image.png') });
  });

  test('HTML from a web page: nothing runs, no tracking pixel is fetched, the text is kept', async () => {
    await clearNote();
    const html =
      '<h2>Article heading</h2>' +
      `<p>First paragraph with <a href="javascript:window.__pwned='link'">a script link</a>.</p>` +
      `<script>window.__pwned = 'script'</script><img src="x" onerror="window.__pwned = 'onerror'">` +
      `<img src="${site.origin}/pixel.gif" width="1" height="1"><p style="background-image:url(${site.origin}/bg.gif)">Closing words</p>`;
    await pasteItems([['text/html', html, false], ['text/plain', 'Article heading First paragraph Closing words', false]]);
    await page.waitForFunction((selector) => document.querySelector(selector).editor.state.doc.textContent.includes('Closing words'), EDITOR, { timeout: 10_000 });
    await page.locator(`${EDITOR} p`).last().click();
    await sleep(1000);
    assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
    assert.deepEqual(site.paths, []);
    const text = await editorText();
    assert.ok(text.includes('Article heading') && text.includes('First paragraph with a script link.') && text.includes('Closing words'), text);
    assert.ok(!/javascript:|onerror|pixel\.gif|bg\.gif/i.test(await editorJson()));
    assert.deepEqual(problems.filter((p) => /pwned/.test(p)), []);
    await page.screenshot({ path: join(SHOTS, 'browser-paste-html.png') });
  });

  test('an office picture that points at a local file shows the desktop-only note', async () => {
    await clearNote();
    await pasteItems([['text/html', '<p>Quarterly figures</p><img src="file:///C:/Users/me/My%20Pictures/chart.png">', false]]);
    await page.waitForFunction((selector) => document.querySelector(`${selector} .tavrin-image[data-image-state="desktop-only"]`) !== null, EDITOR, { timeout: 10_000 });
    const notice = page.locator(`${EDITOR} [data-testid="image-notice"]`);
    assert.ok((await notice.textContent()).includes(editorTexts.localImageWebUnsupported));
    assert.ok((await notice.getAttribute('title')).includes('/C:/Users/me/My Pictures/chart.png'));
    await page.screenshot({ path: join(SHOTS, 'browser-paste-office.png') });
  });
});

describe('drop in the browser', () => {
  test('dropped picture inline, dropped file as a card that reaches the server', async () => {
    await clearNote();
    const picture = join(dir, 'dropped.png');
    const text = join(dir, 'minutes.txt');
    writeFileSync(picture, gradientPng(120, 80, [139, 92, 246], [236, 72, 153]));
    writeFileSync(text, 'Minutes dropped in the browser.\n');
    const box = await page.locator(EDITOR).boundingBox();
    const cdp = await context.newCDPSession(page);
    const at = { x: Math.round(box.x + 60), y: Math.round(box.y + 20) };
    const data = { items: [], files: [picture, text], dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', { type, ...at, data });
    await page.waitForFunction((selector) => document.querySelector(`${selector} .tavrin-image[data-image-state="shown"] img`)?.naturalWidth === 120, EDITOR, { timeout: 15_000 });
    const id = await waitFor(
      async () => {
        const card = JSON.parse(await editorJson()).content.find((n) => n.type === 'attachment');
        return card && card.attrs.pending !== true && card.attrs.src.startsWith('attachment:') ? card.attrs.src.slice(11) : null;
      },
      { timeout: 20_000, message: 'the uploaded card' },
    );
    const response = await fetch(`${server.origin}/api/attachments/${id}`, { headers: { authorization: `Bearer ${account.token}` } });
    assert.equal(response.status, 200);
    assert.equal(await response.text(), 'Minutes dropped in the browser.\n');
    const meta = await apiCall(server.origin, 'GET', `/attachments/${id}/meta`, undefined, account.token);
    assert.equal(meta.filename ?? meta.name, 'minutes.txt');
    await page.screenshot({ path: join(SHOTS, 'browser-drop.png') });
  });
});

describe('offline inserts reach the server', () => {
  test('three pictures and a file dropped offline, the window closed: after the server returns every one is there and the note names attachments only', async () => {
    const owner = await createAccount(server.origin, 'offline');
    const note = await createNote(server.origin, owner, { title: 'offline', content: envelope(['before']) });
    const first = await openApp(browser, server.origin, owner);
    const ctx = first.context;
    let view = first.page;
    try {
      await openNote(view, note.id);
      await ctx.setOffline(true);
      await view.waitForFunction(() => navigator.onLine === false);
      const files = [];
      for (const [i, colours] of [[[239, 68, 68], [250, 204, 21]], [[16, 185, 129], [59, 130, 246]], [[139, 92, 246], [236, 72, 153]]].entries()) {
        const file = join(dir, `offline-${i}.png`);
        // Big enough that the pictures go behind handles and must be uploaded as attachments.
        writeFileSync(file, gradientPng(320 + i * 10, 200, ...colours));
        files.push(file);
      }
      const text = join(dir, 'offline notes.txt');
      writeFileSync(text, 'Written while the network was away.\n');
      files.push(text);
      const box = await view.locator(EDITOR).boundingBox();
      const cdp = await ctx.newCDPSession(view);
      const at = { x: Math.round(box.x + 60), y: Math.round(box.y + 20) };
      const data = { items: [], files, dragOperationsMask: 1 };
      for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', { type, ...at, data });
      await view.waitForFunction((selector) => document.querySelectorAll(`${selector} .tavrin-image[data-image-state="shown"]`).length === 3, EDITOR, { timeout: 20_000 });
      await view.waitForFunction((selector) => document.querySelector(`${selector} .tavrin-attachment[data-attachment-state="pending"]`) !== null, EDITOR, { timeout: 20_000 });
      // The save goes into the offline queue; then the window goes.
      const saved = await view.evaluate(() => window.__tavrinFlushSave());
      assert.ok(saved === undefined || saved === null || typeof saved === 'object');
      await view.screenshot({ path: join(SHOTS, 'browser-offline-inserted.png') });
      // Closing with the unload handlers does not wait for the page to go: wait for it, or the
      // context's next change can meet the page half closed.
      await Promise.all([view.waitForEvent('close', { timeout: 20_000 }), view.close({ runBeforeUnload: true })]);
      await ctx.setOffline(false);
      view = await ctx.newPage();
      await view.goto(`${server.origin}/`);
      await openNote(view, note.id);
      /** The image and attachment sources of the stored document. */
      const storedSources = (stored) => {
        const json = JSON.parse(Buffer.from(/^<!-- tavrin:json:([A-Za-z0-9+/=]+) -->/.exec(String(stored))?.[1] ?? 'e30=', 'base64').toString('utf8'));
        const sources = [];
        const walk = (node) => {
          if (node.type === 'image' || node.type === 'attachment') sources.push(node.attrs?.src ?? '');
          for (const child of node.content ?? []) walk(child);
        };
        walk(json);
        return sources;
      };
      let lastSources = [];
      const sources = await waitFor(
        async () => {
          lastSources = storedSources((await apiCall(server.origin, 'GET', `/notes/${note.id}`, undefined, owner.token)).content);
          return lastSources.length === 4 && lastSources.every((src) => src.startsWith('attachment:')) ? lastSources : null;
        },
        { timeout: 90_000, interval: 1000, message: 'four attachments named by the stored note' },
      ).catch((error) => {
        throw new Error(`${error.message}; stored sources: ${JSON.stringify(lastSources.map((src) => src.slice(0, 60)))}`);
      });
      const content = { ids: sources.map((src) => src.slice('attachment:'.length)) };
      for (const id of content.ids) {
        await waitFor(async () => (await fetch(`${server.origin}/api/attachments/${id}`, { headers: { authorization: `Bearer ${owner.token}` } })).status === 200, {
          timeout: 90_000,
          interval: 1000,
          message: `attachment ${id} on the server`,
        });
      }
      await view.screenshot({ path: join(SHOTS, 'browser-offline-after.png') });
    } finally {
      await ctx.close();
    }
  });
});
