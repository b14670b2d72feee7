// Command-line options and the time limit shared by the benchmarks.
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

/** The value after `--name` on the command line, or `fallback`. */
export function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

/** --mb (file size, 1..1000, default 200) and --runs (1..10, default 3) of the upload benchmarks; exits on bad values. */
export function uploadOptions() {
  const mb = Number(option('mb', 200));
  const runs = Number(option('runs', 3));
  if (!(Number.isInteger(mb) && mb >= 1 && mb <= 1000) || !(Number.isInteger(runs) && runs >= 1 && runs <= 10)) {
    console.error('--mb must be 1..1000 and --runs 1..10');
    process.exit(2);
  }
  return { mb, runs };
}

/** The server bundle to measure: --server, or this checkout's build. */
export const serverBundleOption = () => resolve(option('server', join(root, 'resources', 'server', 'dist', 'tavrin-server.js')));

/** Exits when the server bundle is not there. */
export function requireServerBundle(serverJs) {
  if (!existsSync(serverJs)) {
    console.error(`${serverJs} missing: run "npm ci && npm run build" in resources/server`);
    process.exit(2);
  }
}

/** The whole run stops itself after this long: a hung server or page never keeps a benchmark alive. */
export function stopAfterMinutes(minutes) {
  const deadline = setTimeout(() => {
    console.error(`benchmark did not finish within ${minutes} minutes`);
    process.exit(1);
  }, minutes * 60_000);
  deadline.unref();
}
