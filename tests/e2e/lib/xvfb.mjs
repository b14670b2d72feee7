// A private virtual X display for one test run.
import { spawn } from 'node:child_process';
import { track } from './processes.mjs';

/**
 * Starts Xvfb on a free display number. Xvfb itself picks the number and reports it on a pipe
 * once it accepts connections (-displayfd), so there is no race over lock files.
 */
export async function startXvfb({ timeoutMs = 15_000, screen = '1920x1080x24' } = {}) {
  // -noreset: by default the server resets when its last client disconnects, and a client
  // that connects during that reset is dropped or never served. A shell that restarts in
  // place is such a client (its only connection closes at exec and it connects again at
  // once); on a desktop the window manager's connection keeps the server from resetting.
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const untrack = track(child.pid);
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  let number;
  try {
    number = await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error(`Xvfb not ready within ${timeoutMs} ms\n${stderr}`)), timeoutMs);
      child.stdio[3].setEncoding('utf8').on('data', (chunk) => {
        text += chunk;
        const match = /^(\d+)\n/.exec(text);
        if (match) {
          clearTimeout(timer);
          resolve(Number(match[1]));
        }
      });
      child.once('error', (error) => {
        clearTimeout(timer);
        reject(new Error(`cannot start Xvfb: ${error.message}`));
      });
      exited.then(({ code, signal }) => {
        clearTimeout(timer);
        reject(new Error(`Xvfb exited early (${code ?? signal})\n${stderr}`));
      });
    });
  } catch (error) {
    child.kill('SIGKILL');
    untrack();
    throw error;
  }

  return {
    display: `:${number}`,
    pid: child.pid,
    async stop(graceMs = 5000) {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
        await exited;
        clearTimeout(timer);
      }
      untrack();
    },
  };
}
