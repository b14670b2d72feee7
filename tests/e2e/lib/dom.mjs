// Page expressions for the CDP page driver (lib/cdp.mjs): elements by test id, and the local
// account sign-up that the desktop suites start from.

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
