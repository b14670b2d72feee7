// Watches that the server still answers while the frame is shown: a /health without an answer
// in time (or a 5xx) marks it unreachable, which shows the offline banner and starts the
// connectivity layer's "server back" probe; that probe clears it again.
import { useEffect, useSyncExternalStore } from 'react';
import { getBaseUrl } from '../api/base-url';
import { useOnline } from '../offline/hooks';
import { connectivity } from '../offline/page';

/** How often the frame checks that the server still answers. */
export const SERVER_WATCH_MS = 10_000;
/** A server that hangs counts as gone after this long. */
export const SERVER_WATCH_TIMEOUT_MS = 3000;

const unreachableListeners = new Set<() => void>();

function subscribeUnreachable(listener: () => void): () => void {
  const stopBack = connectivity.onServerBack(listener);
  unreachableListeners.add(listener);
  return () => {
    stopBack();
    unreachableListeners.delete(listener);
  };
}

/** Notes the server as unreachable when /health gets no answer in time or a 5xx. */
export async function checkServer(): Promise<void> {
  if (connectivity.isServerUnreachable()) return;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), SERVER_WATCH_TIMEOUT_MS);
  let answered = false;
  try {
    const response = await fetch(`${getBaseUrl()}/health`, { credentials: 'omit', cache: 'no-store', signal: controller.signal });
    answered = response.status < 500;
  } catch {
    answered = false;
  } finally {
    clearTimeout(timer);
  }
  if (!answered && !connectivity.isServerUnreachable()) {
    connectivity.noteServerUnreachable();
    for (const listener of [...unreachableListeners]) listener();
  }
}

/** Runs the watch while mounted: at once, every 10 s and when the window gets the focus back. */
export function useServerWatch(): void {
  useEffect(() => {
    void checkServer();
    const timer = setInterval(() => void checkServer(), SERVER_WATCH_MS);
    const onFocus = (): void => void checkServer();
    window.addEventListener('focus', onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, []);
}

/** False while the server is known not to answer (also when a call failed for lack of an answer). */
export function useServerReachable(): boolean {
  return !useSyncExternalStore(subscribeUnreachable, () => connectivity.isServerUnreachable(), () => false);
}

/** Online for the frame: the browser (or a probe) says so and the server answers. */
export function useFrameOnline(): boolean {
  const online = useOnline();
  const reachable = useServerReachable();
  return online && reachable;
}
