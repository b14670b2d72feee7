#!/usr/bin/env node
// Gzip size of the JavaScript that index.html loads before anything is imported on demand:
// its scripts, module preloads and every chunk they import statically. Prints the figures
// against the start-up budget; other chunks (lazy languages, later features) are listed apart.
//
// Usage: node tools/initial-js-size.mjs [--dist DIR] [--json]
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

export const BUDGET_BYTES = 400 * 1000;

const here = dirname(fileURLToPath(import.meta.url));

/** Script and module-preload addresses of an HTML page, relative ones only. */
export function htmlScripts(html) {
  const out = [];
  const tags = html.match(/<(script|link)\b[^>]*>/gi) ?? [];
  for (const tag of tags) {
    const isScript = /^<script/i.test(tag);
    if (!isScript && !/\brel=["']?modulepreload\b/i.test(tag)) continue;
    const url = (isScript ? /\bsrc=["']([^"']+)["']/i : /\bhref=["']([^"']+)["']/i).exec(tag)?.[1];
    if (url && !/^[a-z][a-z0-9+.-]*:/i.test(url) && !url.startsWith('//')) out.push(url);
  }
  return out;
}

/** Relative chunks a module imports statically (`import(...)` excluded). */
export function staticImports(code) {
  const out = new Set();
  for (const m of code.matchAll(/(?:\bfrom|\bimport)\s*["'](\.{1,2}\/[^"']+\.m?js)["']/g)) out.add(m[1]);
  return [...out];
}

function gzipSize(buffer) {
  return gzipSync(buffer, { level: 9 }).length;
}

/** Measures a built page directory. */
export function measure(dist) {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const initial = new Map();
  const queue = htmlScripts(html).map((url) => resolve(dist, url.replace(/^\//, '')));
  while (queue.length > 0) {
    const file = queue.shift();
    if (initial.has(file) || !existsSync(file)) continue;
    const bytes = readFileSync(file);
    initial.set(file, { raw: bytes.length, gzip: gzipSize(bytes) });
    for (const dep of staticImports(bytes.toString('utf8'))) queue.push(resolve(dirname(file), dep));
  }
  const lazy = new Map();
  const assets = join(dist, 'assets');
  for (const name of existsSync(assets) ? readdirSync(assets) : []) {
    const file = join(assets, name);
    if (!/\.m?js$/.test(name) || initial.has(file)) continue;
    const bytes = readFileSync(file);
    lazy.set(file, { raw: bytes.length, gzip: gzipSize(bytes) });
  }
  const sum = (m, k) => [...m.values()].reduce((a, v) => a + v[k], 0);
  const rel = (m) => [...m].map(([file, size]) => ({ file: relative(dist, file), ...size }));
  return {
    initial: rel(initial),
    lazy: rel(lazy),
    initialRaw: sum(initial, 'raw'),
    initialGzip: sum(initial, 'gzip'),
    lazyGzip: sum(lazy, 'gzip'),
    budget: BUDGET_BYTES,
  };
}

const kB = (n) => `${(n / 1000).toFixed(1)} kB`;

function main() {
  const args = process.argv.slice(2);
  const at = args.indexOf('--dist');
  const dist = resolve(at >= 0 && args[at + 1] ? args[at + 1] : join(here, '..', 'dist'));
  if (!existsSync(join(dist, 'index.html'))) {
    console.error(`no build at ${dist} (run "npm run build" in web/ first)`);
    process.exit(2);
  }
  const result = measure(dist);
  if (args.includes('--json')) {
    console.log(JSON.stringify(result, null, 2));
    return;
  }
  console.log(`Initial JavaScript of ${relative(process.cwd(), join(dist, 'index.html')) || 'index.html'}:`);
  for (const f of result.initial) console.log(`  ${f.file.padEnd(44)} ${kB(f.raw).padStart(10)} raw ${kB(f.gzip).padStart(10)} gzip`);
  console.log(`  ${'total'.padEnd(44)} ${kB(result.initialRaw).padStart(10)} raw ${kB(result.initialGzip).padStart(10)} gzip`);
  const locales = result.lazy.filter((f) => /locale-/.test(f.file));
  console.log(
    `Loaded on demand: ${result.lazy.length} chunks, ${kB(result.lazyGzip)} gzip` +
      ` (${locales.length} language tables, ${kB(locales.reduce((a, f) => a + f.gzip, 0))} gzip)`,
  );
  const verdict = result.initialGzip <= result.budget ? 'within' : 'OVER';
  console.log(`initial_js_gzip_bytes=${result.initialGzip} budget=${result.budget} (${kB(result.initialGzip)} of ${kB(result.budget)}: ${verdict} budget)`);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
