// Paste and drop into the note editor of the real desktop window on a real X display (Xvfb):
// an image offered on the X clipboard (xclip) pasted with a real Ctrl+V, HTML copied from a web
// page with a script, an onerror image, a script link and a tracking pixel (nothing runs, nothing
// is fetched, the text is kept), office HTML whose picture is a local file (read through the
// shell), and files dropped onto the editor.
// Files are dropped through the remote-debugging port (Input.dispatchDragEvent, the browser's own
// drag-and-drop path with real files): Xvfb here has no other program that could start an X
// drag-and-drop towards the window.
// Runs only inside a private network namespace (scripts/netns-run.sh).
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { clickFound as clickOnPage } from '../lib/dom.mjs';
import { gradientPng, startRecordingSite } from '../lib/fixtures.mjs';
import { assertInPrivateNetns, launchSignedIn } from '../lib/shell.mjs';
import { offerClipboard, screenshotScreen, windowKeys } from '../lib/x11.mjs';

const EDITOR = '#tavrin-editor-content .ProseMirror';
const SHOTS = process.env.TAVRIN_E2E_SHOTS ?? join(tmpdir(), 'tavrin-e2e-shots');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let xvfb;
let shell;
let page;
let windowId;
let xdotool;
let site;
let dir;
let noteId;
const { pressKeys } = windowKeys(() => ({ xdotool, windowId, page }));
const clickElement = (selector) => clickOnPage(page, `document.querySelector(${JSON.stringify(selector)})`, selector);

/** The editor's document as the editor holds it. */
const editorJson = () => page.evaluate(`JSON.stringify(document.querySelector(${JSON.stringify(EDITOR)}).editor.getJSON())`);
const editorText = () => page.evaluate(`document.querySelector(${JSON.stringify(EDITOR)}).editor.state.doc.textContent`);

async function clearNote() {
  await page.evaluate(`document.querySelector(${JSON.stringify(EDITOR)}).editor.commands.clearContent(true), true`);
}

async function pasteFromX(target, bytes) {
  const stop = await offerClipboard(xvfb.display, bytes, { target });
  try {
    await clickElement(EDITOR);
    await page.waitFor(`document.activeElement === document.querySelector(${JSON.stringify(EDITOR)})`, 5000);
    await pressKeys('ctrl+End');
    await pressKeys('ctrl+v');
    // Chromium asks the X clipboard owner during the paste; keep it alive until the page has it.
    await sleep(1500);
  } finally {
    stop();
  }
}

before(async () => {
  assertInPrivateNetns();
  ({ xvfb, xdotool, shell, page, windowId } = await launchSignedIn({ username: `paste_${Date.now().toString(36)}`, password: 'Paste-pass-1' }));
  site = await startRecordingSite();
  dir = mkdtempSync(join(tmpdir(), 'tavrin-paste-'));
  await pressKeys('ctrl+n');
  noteId = await page.waitFor(`(() => { const id = document.querySelector('[data-note-id][aria-current="true"]')?.dataset.noteId; return id && !id.startsWith('__opt_') ? id : null; })()`, 15_000);
  await page.waitFor(`window.__tavrinSnapshotContent?.(${JSON.stringify(noteId)})?.status === 'ok'`, 20_000);
});

after(async () => {
  await page?.close();
  const result = await shell?.stop();
  await xvfb?.stop();
  await site?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
  assert.deepEqual(result?.leftovers ?? [], []);
});

describe('paste into the desktop editor', () => {
  test('an image on the X clipboard pasted with Ctrl+V shows as an image of the note', async () => {
    await pasteFromX('image/png', gradientPng(160, 100));
    await page.waitFor(`document.querySelector('${EDITOR} .tavrin-image[data-image-state="shown"] img')?.naturalWidth === 160`, 15_000);
    const doc = JSON.parse(await editorJson());
    const images = doc.content.filter((n) => n.type === 'image');
    assert.equal(images.length, 1);
    assert.match(images[0].attrs.src, /^ref:[0-9a-z]{8}$/, 'the document holds a handle, not the data');
    screenshotScreen(xvfb.display, join(SHOTS, 'desktop-paste-image.png'));
  });

  test('HTML copied from a web page: no script, handler or script link runs, no tracking pixel is fetched, the text is kept', async () => {
    await clearNote();
    await page.evaluate(`(delete window.__pwned, true)`);
    const html =
      '<html><body><h2>Article heading</h2>' +
      `<p>First paragraph with <a href="javascript:window.__pwned='link'">a script link</a> and <a href="https://example.test/page">a real link</a>.</p>` +
      `<script>window.__pwned = 'script'</script>` +
      `<img src="x" onerror="window.__pwned = 'onerror'">` +
      `<img src="${site.origin}/pixel.gif?u=42" width="1" height="1">` +
      `<div onmouseover="window.__pwned = 'hover'" style="background:url(${site.origin}/bg.gif)">Closing words</div>` +
      '</body></html>';
    await pasteFromX('text/html', Buffer.from(html));
    await page.waitFor(`document.querySelector(${JSON.stringify(EDITOR)}).editor.state.doc.textContent.includes('Closing words')`, 10_000);
    // Hover the pasted text and give any late loader time to act.
    await clickElement(`${EDITOR} p:last-child`);
    await sleep(1500);
    assert.equal(await page.evaluate(`window.__pwned ?? null`), null);
    assert.deepEqual(site.paths, [], 'nothing fetched from the remote site');
    const text = await editorText();
    for (const part of ['Article heading', 'First paragraph with a script link and a real link.', 'Closing words']) assert.ok(text.includes(part), `${part} in ${text}`);
    const json = await editorJson();
    assert.ok(!/javascript:|onerror|onmouseover|pixel\.gif|bg\.gif/i.test(json), json);
    assert.ok(json.includes('https://example.test/page'));
    const dom = await page.evaluate(`document.querySelector(${JSON.stringify(EDITOR)}).innerHTML`);
    assert.ok(!/onerror|onmouseover|<script|javascript:/i.test(dom), dom);
    screenshotScreen(xvfb.display, join(SHOTS, 'desktop-paste-html.png'));
  });

  test('office HTML whose picture is a local file: the shell reads the file and the picture shows', async () => {
    await clearNote();
    const file = join(dir, 'office pic.png');
    writeFileSync(file, gradientPng(90, 60, [16, 185, 129], [250, 204, 21]));
    const url = `file://${file.split('/').map(encodeURIComponent).join('/')}`;
    await pasteFromX('text/html', Buffer.from(`<html><body><p>Quarterly figures</p><img src="${url}" width="90" height="60"></body></html>`));
    await page.waitFor(`document.querySelector('${EDITOR} .tavrin-image[data-image-state="shown"] img')?.naturalWidth === 90`, 15_000);
    assert.ok((await editorText()).includes('Quarterly figures'));
    screenshotScreen(xvfb.display, join(SHOTS, 'desktop-paste-office.png'));
  });
});

describe('drop onto the desktop editor', () => {
  test('a dropped picture shows inline and a dropped file becomes an attachment card that reaches the server', async () => {
    await clearNote();
    const picture = join(dir, 'dropped.png');
    const text = join(dir, 'minutes.txt');
    writeFileSync(picture, gradientPng(120, 80, [139, 92, 246], [236, 72, 153]));
    writeFileSync(text, 'Meeting minutes, dropped onto the editor.\n');
    const box = JSON.parse(await page.evaluate(`JSON.stringify(document.querySelector(${JSON.stringify(EDITOR)}).getBoundingClientRect())`));
    const x = Math.round(box.left + 60);
    const y = Math.round(box.top + 20);
    const data = { items: [], files: [picture, text], dragOperationsMask: 1 };
    await page.send('Input.dispatchDragEvent', { type: 'dragEnter', x, y, data });
    await page.send('Input.dispatchDragEvent', { type: 'dragOver', x, y, data });
    await page.send('Input.dispatchDragEvent', { type: 'drop', x, y, data });
    await page.waitFor(`document.querySelector('${EDITOR} .tavrin-image[data-image-state="shown"] img')?.naturalWidth === 120`, 15_000);
    const id = await page.waitFor(
      `(() => { const doc = document.querySelector(${JSON.stringify(EDITOR)}).editor.getJSON();
        const card = doc.content.find((n) => n.type === 'attachment');
        return card && card.attrs.pending !== true && card.attrs.src.startsWith('attachment:') ? card.attrs.src.slice(11) : null; })()`,
      20_000,
    );
    const card = JSON.parse(await editorJson()).content.find((n) => n.type === 'attachment');
    assert.equal(card.attrs.name, 'minutes.txt');
    assert.equal(card.attrs.mime, 'text/plain');
    // The server has it, under the card's id, for this account.
    const { base, token } = await page.evaluate(`({ base: window.__TAVRIN_API_BASE__, token: localStorage.getItem('tavrin_access_token') })`);
    const response = await fetch(`${base}/api/attachments/${id}`, { headers: { authorization: `Bearer ${token}` } });
    assert.equal(response.status, 200);
    assert.equal(await response.text(), 'Meeting minutes, dropped onto the editor.\n');
    // The card's status line shows the size once it is on the server.
    await page.waitFor(`document.querySelector('${EDITOR} [data-testid="attachment-status"]')?.textContent.includes('42 B')`, 10_000);
    assert.ok(id.length > 0);
    screenshotScreen(xvfb.display, join(SHOTS, 'desktop-drop.png'));
  });
});
