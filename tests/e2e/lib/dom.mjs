// Page expressions for the CDP page driver (lib/cdp.mjs): elements by test id, and the local
// account sign-up that the desktop suites start from.
import assert from 'node:assert/strict';

export const byId = (id) => `document.querySelector(${JSON.stringify(`[data-testid="${id}"]`)})`;
export const click = (page, id) => page.evaluate(`(${byId(id)}).click(), true`);
export const shown = (page, id, timeoutMs = 20_000) => page.waitFor(`!!${byId(id)}`, timeoutMs);
export const textOf = (page, id) => page.evaluate(`${byId(id)}?.textContent ?? null`);

/** Types into a React-controlled field: the native setter, then the input event React listens to. */
export const type = (page, id, value) =>
  page.evaluate(`(() => {
    const el = ${byId(id)};
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, ${JSON.stringify(value)});
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  })()`);

/**
 * From the start page's mode choice: local mode, skip the cloud account, create a local account,
 * and wait until the frame shows it signed in.
 */
export async function createLocalAccount(page, username, password) {
  await click(page, 'start-mode-local');
  await shown(page, 'cloud-account-page');
  await click(page, 'cloud-skip');
  await shown(page, 'local-account-page');
  await click(page, 'local-tab-create');
  await type(page, 'local-username', username);
  await type(page, 'local-password', password);
  await click(page, 'local-submit');
  await shown(page, 'main-frame', 30_000);
  await page.waitFor(`${byId('signed-in-user')}?.textContent === ${JSON.stringify(username)}`, 20_000);
}

/**
 * From a fresh profile's start page: the interface switched to English, a new local account made
 * and signed in, and the notes module shown with the account's notebook (where Ctrl+N puts a
 * note). Answers the base address of the shell's own server.
 */
export async function signInNewLocalAccount(page, username, password) {
  await shown(page, 'start-page', 40_000);
  const apiBase = await page.waitFor('window.__TAVRIN_API_BASE__', 30_000);
  await page.evaluate(`localStorage.setItem('tavrin_lang', 'en-US'), true`);
  await page.reload();
  await shown(page, 'start-page', 40_000);
  await createLocalAccount(page, username, password);
  await shown(page, 'notebook-item', 20_000);
  await shown(page, 'module-note');
  return apiBase;
}

/**
 * A left click on the element the page expression finds, through the page's input pipeline. It
 * lands near the left end: the middle of a wide row may hold its hover buttons.
 */
export async function clickFound(page, expression, what) {
  const box = await page.evaluate(`(() => {
    const el = ${expression};
    if (!el) return null;
    el.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    return { x: r.x + Math.min(r.width / 2, 40), y: r.y + r.height / 2 };
  })()`);
  assert.ok(box, `nothing to click: ${what}`);
  await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', ...box });
  await page.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...box, button: 'left', buttons: 1, clickCount: 1 });
  await page.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...box, button: 'left', buttons: 0, clickCount: 1 });
}

/** The note as the shell's own server holds it, asked over its HTTP API with the page's session. */
export async function serverNoteOfPage(page, id) {
  const { base, token } = await page.evaluate(`({ base: window.__TAVRIN_API_BASE__, token: localStorage.getItem('tavrin_access_token') })`);
  const response = await fetch(`${base}/api/notes/${id}`, { headers: { authorization: `Bearer ${token}` } });
  if (!response.ok) throw new Error(`GET /api/notes/${id}: HTTP ${response.status} ${await response.text()}`);
  return response.json();
}
