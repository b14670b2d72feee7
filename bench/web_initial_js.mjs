#!/usr/bin/env node
// Start-up script size of the web page: builds web/ (unless --no-build) and prints the gzip
// size of the JavaScript index.html loads initially against its budget.
//
// Usage: node bench/web_initial_js.mjs [--no-build]
import { spawnSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'web');

if (!process.argv.includes('--no-build')) {
  const build = spawnSync('npm', ['run', 'build'], { cwd: web, stdio: ['ignore', 'ignore', 'inherit'] });
  if (build.status !== 0) process.exit(build.status ?? 1);
}
const run = spawnSync(process.execPath, [join(web, 'tools', 'initial-js-size.mjs')], { stdio: 'inherit' });
process.exit(run.status ?? 1);
