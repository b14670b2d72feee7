// The notes app in headless Chromium for the editor suites and benchmark: accounts and notes made
// over HTTP, signed-in pages, opening a note in the editor, typing, saving, and reading what the
// editor and the server hold. Inside the private network namespace Chromium reports
// `navigator.onLine === false` all the time; the app then judges connectivity by its own probes.
import { existsSync, readFileSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';
import { WEB_DIST, startServer } from './server.mjs';

export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * The stand-in server and a headless Chromium for one suite; `stop` closes the browser, then the
 * server.
 */
export async function startServerAndBrowser() {
  const server = await startServer();
  let browser;
  try {
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  } catch (error) {
    await server.stop();
    throw error;
  }
  const stop = async () => {
    await browser.close();
    await server.stop();
  };
  return { server, browser, stop };
}

const EDITOR = '#tavrin-editor-content .ProseMirror';
const JSON_PREFIX = '<!-- tavrin:json:';

export async function apiCall(origin, method, path, body, token) {
  const response = await fetch(`${origin}/api${path}`, {
    method,
    headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: HTTP ${response.status} ${text}`);
  return text === '' ? null : JSON.parse(text);
}

let accounts = 0;
/** A new user with one shelf and notebook. */
export async function createAccount(origin, prefix = 'editor') {
  accounts += 1;
  const username = `${prefix}_${Date.now().toString(36)}_${accounts}`;
  const answer = await apiCall(origin, 'POST', '/auth/register', { username, password: 'Editor-pass-1', language: 'en-US' });
  const token = answer.access_token;
  const shelf = await apiCall(origin, 'POST', '/shelves', { name: 'editor' }, token);
  const notebook = await apiCall(origin, 'POST', '/notebooks', { shelf_id: shelf.id, name: 'editor', parent_id: null }, token);
  return { username, token, refreshToken: answer.refresh_token, notebookId: String(notebook.id) };
}

export async function createNote(origin, account, { title = 'note', content = '' } = {}) {
  const note = await apiCall(origin, 'POST', '/notes', { notebook_id: account.notebookId, title, content }, account.token);
  return { ...note, id: String(note.id) };
}

export const serverNote = (origin, account, id) => apiCall(origin, 'GET', `/notes/${id}`, undefined, account.token);

/** Stored content in the app's own form: the document (JSON) followed by its readable text. */
export function envelope(paragraphs) {
  const doc = { type: 'doc', content: paragraphs.map((text) => (text === '' ? { type: 'paragraph' } : { type: 'paragraph', content: [{ type: 'text', text }] })) };
  return `${JSON_PREFIX}${Buffer.from(JSON.stringify(doc), 'utf8').toString('base64')} -->\n\n${paragraphs.join('\n\n')}`;
}

function nodeText(node) {
  if (typeof node.text === 'string') return node.text;
  return (node.content ?? []).map(nodeText).join('');
}

/** The top-level blocks of stored content as text (the envelope's document, else Markdown paragraphs). */
export function storedParagraphs(content) {
  if (typeof content !== 'string' || content.trim() === '') return [];
  if (content.startsWith(JSON_PREFIX)) {
    const end = content.indexOf(' -->');
    const doc = JSON.parse(Buffer.from(content.slice(JSON_PREFIX.length, end), 'base64').toString('utf8'));
    return (doc.content ?? []).map(nodeText);
  }
  return content.split(/\n{2,}/).map((p) => p.trim());
}

/** Every stored text of a note: its head and each kept version (conflicted copies included). */
export async function storedCopies(origin, account, id) {
  const head = await serverNote(origin, account, id);
  const { items } = await apiCall(origin, 'GET', `/notes/${id}/versions`, undefined, account.token);
  const versions = [];
  for (const item of items) {
    try {
      const { content } = await apiCall(origin, 'GET', `/notes/${id}/versions/${item.id}`, undefined, account.token);
      versions.push({ id: item.id, comment: item.comment ?? '', rev: item.rev, paragraphs: storedParagraphs(content) });
    } catch {
      // A version whose content is no longer kept.
    }
  }
  return { head: storedParagraphs(head.content), rev: head.rev, versions };
}

/** Polls `check` until it returns a truthy value; that value is returned. */
export async function waitFor(check, { timeout = 10_000, interval = 100, message = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out after ${timeout} ms waiting for ${message} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

const CONTENT_TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml', '.json': 'application/json', '.woff2': 'font/woff2', '.wasm': 'application/wasm' };

/**
 * Serves the page and its assets from the web build on disk, as the desktop shell does from its
 * own copy: a reload works while the server is down or the browser offline. API calls and
 * sockets still go to the server.
 */
export async function servePageFromDisk(context, dist = WEB_DIST) {
  await context.route(
    (url) => !url.pathname.startsWith('/api/') && !url.pathname.startsWith('/sync') && !url.pathname.startsWith('/ws'),
    async (route) => {
      const path = new URL(route.request().url()).pathname;
      const file = normalize(join(dist, path === '/' ? 'index.html' : decodeURIComponent(path)));
      if (!file.startsWith(dist) || !existsSync(file)) return route.fulfill({ status: 404, body: '' });
      return route.fulfill({ status: 200, contentType: CONTENT_TYPES[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) });
    },
  );
}

/**
 * A signed-in browser profile in English. Every page records its save statuses
 * (`window.__saveStates`) and the context collects script failures in `problems`.
 */
export async function openApp(browser, origin, account, { collab = false, pageFromDisk = false, viewport = { width: 1400, height: 900 } } = {}) {
  const context = await browser.newContext({ locale: 'en-US', viewport });
  if (pageFromDisk) await servePageFromDisk(context);
  await context.addInitScript(
    ({ access, refresh, collabOn }) => {
      window.__saveStates = [];
      window.addEventListener('tavrin:save-status', (event) => window.__saveStates.push(event.detail));
      try {
        if (localStorage.getItem('tavrin_access_token') === null) {
          localStorage.setItem('tavrin_access_token', access);
          localStorage.setItem('tavrin_refresh_token', refresh);
          localStorage.setItem('tavrin_lang', 'en-US');
        }
        localStorage.setItem('tavrin.collabEnabled', collabOn ? 'true' : 'false');
      } catch {
        // about:blank has no storage.
      }
    },
    { access: account.token, refresh: account.refreshToken, collabOn: collab },
  );
  const page = await context.newPage();
  const problems = [];
  context.on('weberror', (error) => problems.push(`pageerror: ${error.error().message}`));
  await page.goto(`${origin}/`);
  return { context, page, problems };
}

/** Opens the note from the note list and waits until the editor has loaded it. */
export async function openNote(page, noteId, { timeout = 20_000 } = {}) {
  const row = page.locator(`[data-note-id="${noteId}"]`);
  await row.waitFor({ timeout }).catch(async (error) => {
    const shown = await page.evaluate(() => document.body.innerText.slice(0, 600)).catch(() => '?');
    throw new Error(`${error.message}\nthe page (${page.url()}) shows:\n${shown}`);
  });
  await row.click();
  await page.waitForFunction((id) => window.__tavrinSnapshotContent?.(id)?.status === 'ok', noteId, { timeout });
}

/** Reloads the page and opens the note again. */
export async function reopen(page, noteId, options) {
  await page.reload();
  await openNote(page, noteId, options);
}

/**
 * The editor's top-level blocks as text, without other people's cursors and without the editor's
 * own elements between blocks (a gap cursor, the stand-ins for blocks of a long note not laid out).
 */
export function editorBlocks(page) {
  return page.evaluate((selector) => {
    const root = document.querySelector(selector);
    if (!root) return null;
    const copy = root.cloneNode(true);
    for (const caret of copy.querySelectorAll('.tavrin-collab-caret')) caret.remove();
    return [...copy.children].filter((block) => !block.classList.contains('ProseMirror-widget')).map((block) => block.textContent);
  }, EDITOR);
}

/** Puts the caret at the end of the note (in a new paragraph when asked) and types. */
export async function typeAtEnd(page, text, { newParagraph = false } = {}) {
  await page.locator(EDITOR).click();
  await page.keyboard.press('Control+End');
  if (newParagraph) await page.keyboard.press('Enter');
  await page.keyboard.type(text);
}

export const saveStates = (page) => page.evaluate(() => window.__saveStates.map((s) => s.state));
export const lastSave = (page) => page.evaluate(() => window.__saveStates.at(-1) ?? null);

/** The manual save; resolves with the status it ended in. */
export async function flushSave(page) {
  await page.evaluate(() => window.__tavrinFlushSave());
  return lastSave(page);
}

/** Whether a save status means the content was taken: by the server, into the offline queue, or as a conflicted copy. */
export function contentKept(status) {
  if (!status) return false;
  if (status.state === 'saved' || status.state === 'conflict') return true;
  // Every failure text of a save says that the content was kept locally.
  return status.state === 'error' && /本地暂存/.test(status.error ?? '');
}

export async function waitForSaveState(page, state, timeout = 15_000) {
  await page.waitForFunction((want) => window.__saveStates.some((s) => s.state === want), state, { timeout });
}

/** The conflict record the server keeps for a device's refused save. */
export async function serverConflict(origin, account, noteId, deviceId) {
  return apiCall(origin, 'GET', `/notes/${noteId}/conflict?device_id=${encodeURIComponent(deviceId)}&without_content=1`, undefined, account.token);
}

export const deviceIdOf = (page) => page.evaluate(() => localStorage.getItem('tavrin.deviceId'));
