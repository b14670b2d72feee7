import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PROBE_INTERVAL_MS, SERVER_BACK_PROBE_MS, createConnectivity } from './connectivity';

let browserOnline: boolean;
let healthy: boolean;
let probes: string[];
const target = new EventTarget();

function make() {
  return createConnectivity({
    baseUrl: () => 'http://127.0.0.1:9/api',
    browserOnline: () => browserOnline,
    fetch: (async (url: string) => {
      probes.push(url);
      if (!healthy) throw new TypeError('Failed to fetch');
      return { ok: true } as Response;
    }) as unknown as typeof fetch,
    target,
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  browserOnline = true;
  healthy = false;
  probes = [];
});
afterEach(() => vi.useRealTimers());

describe('connectivity', () => {
  it('browser offline but the server answering /health: online within one probe interval', async () => {
    browserOnline = false;
    const c = make();
    const changes: boolean[] = [];
    c.onConnectivityChange(() => changes.push(c.isOnline()));
    await vi.advanceTimersByTimeAsync(0);
    expect(c.isOnline()).toBe(false);
    healthy = true;
    await vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS);
    expect(c.isOnline()).toBe(true);
    expect(changes).toEqual([true]);
    expect(probes.every((url) => url === 'http://127.0.0.1:9/api/health')).toBe(true);
    c.stop();
  });

  it('does not probe while the browser reports online', async () => {
    const c = make();
    expect(c.isOnline()).toBe(true);
    await vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS * 2);
    expect(probes).toEqual([]);
    c.stop();
  });

  // The answers are held back and released by hand, in an order the network may well choose.
  describe('a late answer to a probe sent before something newer is not taken', () => {
    const cases: { name: string; between: (c: ReturnType<typeof make>) => Promise<void> }[] = [
      {
        name: 'a newer probe found the server gone',
        between: async (c) => {
          const newer = c.probeServerHealth();
          answers.pop()!(false);
          await newer;
        },
      },
      {
        name: 'the browser went offline again (online, then offline)',
        between: async () => {
          target.dispatchEvent(new Event('online'));
          target.dispatchEvent(new Event('offline'));
          answers.pop()!(false);
          await vi.advanceTimersByTimeAsync(0);
        },
      },
    ];
    let answers: ((ok: boolean) => void)[];
    const makeHeld = () =>
      createConnectivity({
        baseUrl: () => 'http://127.0.0.1:9/api',
        browserOnline: () => browserOnline,
        fetch: (() => new Promise<Response>((resolve, reject) => answers.push((ok) => (ok ? resolve({ ok: true } as Response) : reject(new TypeError('Failed to fetch')))))) as unknown as typeof fetch,
        target,
        setInterval: (fn, ms) => setInterval(fn, ms),
        clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
        setTimeout: (fn, ms) => setTimeout(fn, ms),
        clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      });

    it.each(cases)('$name', async ({ between }) => {
      answers = [];
      browserOnline = false;
      const c = makeHeld();
      const changes: boolean[] = [];
      c.onConnectivityChange(() => changes.push(c.isOnline()));
      await vi.advanceTimersByTimeAsync(0);
      expect(answers).toHaveLength(1);
      const old = answers[0]!;
      await between(c);
      expect(c.isOnline()).toBe(false);
      old(true);
      await vi.advanceTimersByTimeAsync(0);
      expect(c.isOnline()).toBe(false);
      expect(changes).not.toContain(true);
      c.stop();
    });

    it('the answer to the newest probe still counts', async () => {
      answers = [];
      browserOnline = false;
      const c = makeHeld();
      expect(c.isOnline()).toBe(false);
      const newer = c.probeServerHealth();
      answers[0]!(false);
      answers[1]!(true);
      await newer;
      expect(c.isOnline()).toBe(true);
      c.stop();
    });
  });

  it('signals the server back after calls went unanswered, once', async () => {
    const c = make();
    let back = 0;
    c.onServerBack(() => (back += 1));
    c.noteServerUnreachable();
    await vi.advanceTimersByTimeAsync(SERVER_BACK_PROBE_MS * 2);
    expect([back, c.isServerUnreachable()]).toEqual([0, true]);
    healthy = true;
    await vi.advanceTimersByTimeAsync(SERVER_BACK_PROBE_MS);
    expect([back, c.isServerUnreachable()]).toEqual([1, false]);
    await vi.advanceTimersByTimeAsync(SERVER_BACK_PROBE_MS * 3);
    expect(back).toBe(1);
    c.stop();
  });
});
