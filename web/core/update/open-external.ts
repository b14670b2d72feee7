import { desktopBridge } from '../host/desktop';

const OPENABLE = /^(https?:\/\/|mailto:)/i;

/** Whether an address may leave the application: http, https and mailto only. */
export function isExternalAddress(url: string | null | undefined): url is string {
  return typeof url === 'string' && OPENABLE.test(url);
}

/**
 * Opens an address outside the application: the desktop shell's URL opener (the system's
 * browser or mail program), else a new browsing context without opener or referrer.
 */
export async function openExternal(url: string | null | undefined): Promise<void> {
  if (!url) return;
  if (!isExternalAddress(url)) {
    console.warn('[openExternal] refused non-http(s)/mailto URL:', url);
    return;
  }
  const bridge = desktopBridge();
  if (bridge) {
    try {
      await bridge.shell.open(url);
      return;
    } catch (error) {
      console.warn('[openExternal] desktop shell open failed:', error);
    }
  }
  try {
    window.open(url, '_blank', 'noopener,noreferrer');
  } catch (error) {
    console.warn('[openExternal] window.open failed:', error);
  }
}
