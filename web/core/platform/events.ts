// Window events of the application: "tavrin:" plus a kebab-case name, data in `detail`.

export const AUTH_CLEARED_EVENT = 'tavrin:auth-cleared';
export const SERVER_CHANGED_EVENT = 'tavrin:server-changed';
/**
 * The window is about to be destroyed by the application itself (its close was intercepted):
 * what the page's unload would do has to happen now, as the page may not see an unload.
 */
export const WINDOW_CLOSING_EVENT = 'tavrin:window-closing';

/** A LAN route to the server became active: large uploads that waited for it may go now. */
export const LAN_ACTIVE_EVENT = 'tavrin:lan-active';

export function dispatchAppEvent(name: string, detail?: unknown): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

/** Listens until the returned function is called. */
export function onAppEvent<T = unknown>(name: string, listener: (detail: T) => void): () => void {
  const handler = (event: Event): void => listener((event as CustomEvent<T>).detail);
  window.addEventListener(name, handler);
  return () => window.removeEventListener(name, handler);
}
