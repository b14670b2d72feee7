// Whether the server can be reached: the browser's online flag, corrected by a health probe
// while the browser claims to be offline, plus a "server back" signal after failed calls.

export const PROBE_INTERVAL_MS = 15_000;
export const PROBE_TIMEOUT_MS = 3_000;
/** How often a server that stopped answering is probed until it is back. */
export const SERVER_BACK_PROBE_MS = 5_000;

export interface ConnectivityEnv {
  /** The API base ("http://host:port/api" or "/api"). */
  baseUrl(): string;
  browserOnline(): boolean;
  fetch: typeof fetch;
  target: Pick<EventTarget, 'addEventListener' | 'removeEventListener'> | null;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export type Connectivity = ReturnType<typeof createConnectivity>;

export function createConnectivity(env: ConnectivityEnv) {
  let reachable = false;
  let started = false;
  let probeTimer: unknown = null;
  let unreachableSince: number | null = null;
  let backTimer: unknown = null;
  /**
   * Counts probes and network switches: an answer counts only if nothing newer happened since
   * its probe was sent, so a late "healthy" from before the browser went offline (or from before
   * a newer probe found the server gone) cannot flip the state back to online.
   */
  let epoch = 0;
  const listeners = new Set<() => void>();
  const backListeners = new Set<() => void>();

  const notify = (): void => {
    for (const listener of [...listeners]) listener();
  };
  const setReachable = (value: boolean): void => {
    if (value === reachable) return;
    reachable = value;
    notify();
  };

  /** GET <base>/health without credentials; true for a success status within the time limit. */
  async function checkHealth(): Promise<boolean> {
    const controller = new AbortController();
    const timer = env.setTimeout(() => controller.abort(), PROBE_TIMEOUT_MS);
    try {
      const response = await env.fetch(`${env.baseUrl()}/health`, { credentials: 'omit', signal: controller.signal, cache: 'no-store' });
      return response.ok;
    } catch {
      return false;
    } finally {
      env.clearTimeout(timer);
    }
  }

  async function probeServerHealth(): Promise<void> {
    if (env.browserOnline()) return;
    epoch += 1;
    const sentAt = epoch;
    const healthy = await checkHealth();
    if (sentAt === epoch) setReachable(healthy);
  }

  const onOffline = (): void => {
    epoch += 1;
    setReachable(false);
    void probeServerHealth();
  };
  const onOnline = (): void => {
    epoch += 1;
    if (reachable) reachable = false;
    notify();
  };

  function start(): void {
    if (started) return;
    started = true;
    env.target?.addEventListener('offline', onOffline);
    env.target?.addEventListener('online', onOnline);
    probeTimer = env.setInterval(() => void probeServerHealth(), PROBE_INTERVAL_MS);
    void probeServerHealth();
  }

  function stop(): void {
    if (!started) return;
    started = false;
    env.target?.removeEventListener('offline', onOffline);
    env.target?.removeEventListener('online', onOnline);
    env.clearInterval(probeTimer);
    if (backTimer !== null) env.clearInterval(backTimer);
    backTimer = null;
  }

  function isOnline(): boolean {
    start();
    return env.browserOnline() || reachable;
  }

  function onConnectivityChange(listener: () => void): () => void {
    start();
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  async function checkServerBack(): Promise<void> {
    if (unreachableSince === null || !(await checkHealth()) || unreachableSince === null) return;
    unreachableSince = null;
    if (backTimer !== null) env.clearInterval(backTimer);
    backTimer = null;
    for (const listener of [...backListeners]) listener();
  }

  /**
   * A call got no answer (or a 5xx) although the browser is online: watch /health until the
   * server answers again, then tell the `onServerBack` listeners (the queue replay).
   */
  function noteServerUnreachable(now = Date.now()): void {
    if (unreachableSince !== null) return;
    unreachableSince = now;
    backTimer = env.setInterval(() => void checkServerBack(), SERVER_BACK_PROBE_MS);
  }

  function onServerBack(listener: () => void): () => void {
    backListeners.add(listener);
    return () => backListeners.delete(listener);
  }

  return {
    isOnline,
    onConnectivityChange,
    probeServerHealth,
    noteServerUnreachable,
    onServerBack,
    isServerUnreachable: () => unreachableSince !== null,
    checkServerBack,
    stop,
  };
}
