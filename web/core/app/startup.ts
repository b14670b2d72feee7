// Steps that run once per page load, before the first render.
import { installGlobalStyles } from '../ui/tokens';
import { installErrorLog } from './error-log';
import { installMobileKeyboardShim } from './keyboard-shim';
import { installInlineImages } from '../images/install';
import { requestPersistentStorage } from '../images/local';
import { installPerfModeConsole } from '../editor/nodes/render-probe';

export { requestPersistentStorage };

export function startPage(): void {
  installErrorLog();
  installMobileKeyboardShim();
  requestPersistentStorage();
  installGlobalStyles();
  installInlineImages();
  installPerfModeConsole();
  // Pending attachments go up every minute and when a LAN route comes; the drain loads on its own.
  void import('../images/drain').then((drain) => drain.startPendingAttachmentRetryLoop()).catch((error: unknown) => {
    console.warn('[drain] could not start', error);
  });
}
