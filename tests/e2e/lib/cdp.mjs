// A thin page-level DevTools protocol driver. The desktop engine (Qt WebEngine 6.4, Chromium
// 102) refuses browser-level commands that full automation libraries send on attach, so we talk
// to one page target through its own webSocketDebuggerUrl.
import { writeFile } from 'node:fs/promises';
import WebSocket from 'ws';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** The targets listed by the remote-debugging endpoint on 127.0.0.1:<port>. */
export async function listTargets(port) {
  const res = await fetch(`http://127.0.0.1:${port}/json/list`);
  if (!res.ok) throw new Error(`/json/list answered ${res.status}`);
  return res.json();
}

/**
 * Waits until a page target whose URL satisfies the predicate is listed. `alive`, when given,
 * is polled too so that a crashed process fails fast instead of timing out.
 */
export async function waitForPageTarget(port, urlPredicate, { timeoutMs = 30_000, alive } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError = null;
  let lastTargets = [];
  while (Date.now() < deadline) {
    if (alive) alive();
    try {
      lastTargets = await listTargets(port);
      const target = lastTargets.find((t) => t.type === 'page' && urlPredicate(t.url));
      if (target) return target;
      lastError = null;
    } catch (error) {
      lastError = error;
    }
    await sleep(150);
  }
  const seen = lastTargets.map((t) => `${t.type} ${t.url}`).join(', ') || 'none';
  throw new Error(
    `no page target matched within ${timeoutMs} ms (targets: ${seen}${lastError ? `; last error: ${lastError.message}` : ''})`,
  );
}

/** The text of a Runtime exceptionDetails, as close to what the page threw as possible. */
export function exceptionText(details) {
  const ex = details.exception;
  if (ex) {
    if (ex.type === 'string') return ex.value;
    if (ex.description) return ex.description;
    if ('value' in ex) return JSON.stringify(ex.value);
  }
  return details.text ?? 'unknown exception';
}

export class CdpPage {
  #ws;
  #nextId = 1;
  #pending = new Map();
  #listeners = new Map();
  #closed = false;

  constructor(ws, target) {
    this.#ws = ws;
    this.target = target;
    ws.on('message', (data) => this.#onMessage(data));
    ws.on('close', () => {
      this.#closed = true;
      for (const { reject, method } of this.#pending.values()) {
        reject(new Error(`DevTools connection closed during ${method}`));
      }
      this.#pending.clear();
    });
  }

  /** Connects to the first page target whose URL satisfies the predicate. */
  static async connect({ port, urlPredicate = () => true, timeoutMs = 30_000, alive } = {}) {
    const target = await waitForPageTarget(port, urlPredicate, { timeoutMs, alive });
    return CdpPage.connectTarget(target);
  }

  static async connectTarget(target) {
    const ws = new WebSocket(target.webSocketDebuggerUrl, { perMessageDeflate: false });
    await new Promise((resolve, reject) => {
      ws.once('open', resolve);
      ws.once('error', reject);
    });
    const page = new CdpPage(ws, target);
    await page.send('Runtime.enable');
    await page.send('Page.enable');
    return page;
  }

  #onMessage(data) {
    const message = JSON.parse(data.toString());
    if (message.id !== undefined) {
      const pending = this.#pending.get(message.id);
      if (!pending) return;
      this.#pending.delete(message.id);
      if (message.error) {
        pending.reject(new Error(`${pending.method}: ${message.error.message}${message.error.data ? ` (${message.error.data})` : ''}`));
      } else {
        pending.resolve(message.result);
      }
      return;
    }
    for (const listener of this.#listeners.get(message.method) ?? []) listener(message.params);
  }

  /** Sends one protocol command and resolves with its result. */
  send(method, params = {}) {
    if (this.#closed) return Promise.reject(new Error(`DevTools connection closed (${method})`));
    const id = this.#nextId++;
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject, method });
      this.#ws.send(JSON.stringify({ id, method, params }));
    });
  }

  /** Subscribes to a protocol event; returns the function that unsubscribes. */
  on(method, listener) {
    const set = this.#listeners.get(method) ?? new Set();
    set.add(listener);
    this.#listeners.set(method, set);
    return () => set.delete(listener);
  }

  /** Resolves with the next event of this kind. */
  waitForEvent(method, timeoutMs = 30_000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        off();
        reject(new Error(`no ${method} within ${timeoutMs} ms`));
      }, timeoutMs);
      const off = this.on(method, (params) => {
        clearTimeout(timer);
        off();
        resolve(params);
      });
    });
  }

  /**
   * Evaluates an expression in the page and returns its value (JSON-serialisable values only).
   * A thrown exception or rejected promise throws an Error carrying the page's text.
   */
  async evaluate(expression, { awaitPromise = true } = {}) {
    const result = await this.send('Runtime.evaluate', {
      expression,
      awaitPromise,
      returnByValue: true,
      userGesture: true,
    });
    if (result.exceptionDetails) {
      const error = new Error(`page evaluation failed: ${exceptionText(result.exceptionDetails)}`);
      error.pageException = result.exceptionDetails.exception ?? null;
      throw error;
    }
    return result.result.value;
  }

  /** Polls the expression until it is truthy and returns that value. */
  async waitFor(expression, timeoutMs = 10_000, intervalMs = 100) {
    const deadline = Date.now() + timeoutMs;
    let last;
    while (true) {
      try {
        const value = await this.evaluate(expression);
        if (value) return value;
        last = `value ${JSON.stringify(value)}`;
      } catch (error) {
        last = error.message;
      }
      if (Date.now() >= deadline) {
        throw new Error(`waitFor(${expression}) timed out after ${timeoutMs} ms; last: ${last}`);
      }
      await sleep(intervalMs);
    }
  }

  /** Writes a PNG of the viewport and answers its bytes. */
  async screenshot(path) {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
    const bytes = Buffer.from(data, 'base64');
    if (path) await writeFile(path, bytes);
    return bytes;
  }

  /** Navigates and waits for the load event. */
  async navigate(url, timeoutMs = 30_000) {
    const loaded = this.waitForEvent('Page.loadEventFired', timeoutMs);
    const result = await this.send('Page.navigate', { url });
    if (result.errorText) throw new Error(`navigation to ${url} failed: ${result.errorText}`);
    await loaded;
  }

  /** Reloads and waits for the load event. */
  async reload(timeoutMs = 30_000) {
    const loaded = this.waitForEvent('Page.loadEventFired', timeoutMs);
    await this.send('Page.reload', { ignoreCache: true });
    await loaded;
  }

  async close() {
    if (this.#closed) return;
    const closed = new Promise((resolve) => this.#ws.once('close', resolve));
    this.#ws.close();
    await Promise.race([closed, sleep(2000)]);
    if (!this.#closed) this.#ws.terminate();
  }
}
