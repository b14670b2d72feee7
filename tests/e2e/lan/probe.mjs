// Runs the tavrin-lan-probe CLI and follows the JSON lines it prints.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export function startProbe(bin, seconds = 60) {
  const child = spawn(bin, ['--seconds', String(seconds)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  const waiters = new Set();
  createInterface({ input: child.stdout }).on('line', (text) => {
    const line = { ...JSON.parse(text), receivedAt: performance.now() };
    lines.push(line);
    for (const w of waiters) w(line);
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));

  return {
    pid: child.pid,
    lines,
    // The most recent peers answer (the list is empty before the first change).
    peers() {
      const last = lines.findLast((l) => l.event === 'peers');
      return last ? last.peers : [];
    },
    // Resolves with the first line (already seen or future) for which pred holds.
    waitFor(pred, timeoutMs, what = 'line') {
      const seen = lines.find(pred);
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve, reject) => {
        const w = (line) => {
          if (!pred(line)) return;
          clearTimeout(timer);
          waiters.delete(w);
          resolve(line);
        };
        const timer = setTimeout(() => {
          waiters.delete(w);
          reject(new Error(`no ${what} within ${timeoutMs} ms; lines: ${JSON.stringify(lines)}`));
        }, timeoutMs);
        waiters.add(w);
      });
    },
    // Waits only for lines printed after now.
    waitForNext(pred, timeoutMs, what) {
      const from = lines.length;
      return this.waitFor((l) => lines.indexOf(l) >= from && pred(l), timeoutMs, what);
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}
