import { desktopBridge } from '../host/desktop';

/**
 * Asks a yes/no question before a destructive or irreversible action. True only for an explicit
 * OK: the desktop shell answers through its dialog service with a promise, and a platform
 * `confirm` that returns a promise (or anything but `true`) is awaited and never taken as OK
 * because it is truthy. A failure to ask counts as Cancel.
 */
export async function confirmAction(question: string): Promise<boolean> {
  const dialog = desktopBridge()?.dialog;
  if (dialog) {
    try {
      return (await dialog.confirm(question)) === true;
    } catch (error) {
      console.warn('[confirm] desktop dialog failed, asking in the page:', error);
    }
  }
  try {
    const answer: unknown = await Promise.resolve(window.confirm(question) as unknown);
    return answer === true;
  } catch {
    return false;
  }
}

/** Runs the action only after the user has answered OK; resolves whether it ran. */
export async function runConfirmed(question: string, action: () => unknown): Promise<boolean> {
  if (!(await confirmAction(question))) return false;
  await action();
  return true;
}

/** A plain notice that needs no answer; it may return before the user closes it. */
export function showNotice(text: string): void {
  const dialog = desktopBridge()?.dialog;
  if (dialog) {
    dialog.message(text).catch((error: unknown) => {
      console.warn('[confirm] desktop message failed:', error);
      try {
        window.alert(text);
      } catch {
        // Nowhere left to show it.
      }
    });
    return;
  }
  try {
    window.alert(text);
  } catch {
    // A page that may not show dialogs (sandboxed frame) simply shows nothing.
  }
}
