// Steps that run once per page load, before the first render.
import { installGlobalStyles } from '../ui/tokens';
import { installErrorLog } from './error-log';
import { installMobileKeyboardShim } from './keyboard-shim';

/** Asks the browser not to evict this origin's storage; refusals are fine. */
export function requestPersistentStorage(): void {
  try {
    void navigator.storage?.persist?.().catch(() => undefined);
  } catch {
    // Older engines have no storage manager.
  }
}

export function startPage(): void {
  installErrorLog();
  installMobileKeyboardShim();
  requestPersistentStorage();
  installGlobalStyles();
}
