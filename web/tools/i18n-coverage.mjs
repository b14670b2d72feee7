#!/usr/bin/env node
// Translation coverage: for each language and namespace, the share of the zh-CN master keys
// that the table translates, with the review state from the language's STATUS.md.
// Informational only: it always exits 0, whatever it finds.
//
// Usage: node tools/i18n-coverage.mjs [--locales DIR]
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const MASTER = 'zh-CN';

/** Dotted keys of the text leaves of a tree. */
export function leafKeys(tree, prefix = '') {
  const out = [];
  for (const [k, v] of Object.entries(tree ?? {})) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (v !== null && typeof v === 'object') out.push(...leafKeys(v, key));
    else if (typeof v === 'string' && v !== '') out.push(key);
  }
  return out;
}

/** Namespace → state rows of a STATUS.md table ("| ns | state |"). */
export function readStates(text) {
  const states = {};
  for (const line of text.split('\n')) {
    const m = /^\|\s*`?([A-Za-z]+)`?\s*\|\s*([^|]+?)\s*\|/.exec(line);
    if (m && m[1] !== 'Namespace') states[m[1]] = m[2];
  }
  return states;
}

function readTable(dir) {
  const table = {};
  const problems = [];
  for (const name of readdirSync(dir).filter((n) => n.endsWith('.json')).sort()) {
    try {
      table[name.slice(0, -5)] = JSON.parse(readFileSync(join(dir, name), 'utf8'));
    } catch (error) {
      problems.push(`${name}: ${error.message}`);
    }
  }
  return { table, problems };
}

export function coverage(localesDir) {
  const codes = readdirSync(localesDir, { withFileTypes: true })
    .filter((d) => d.isDirectory())
    .map((d) => d.name)
    .sort((a, b) => (a === MASTER ? -1 : b === MASTER ? 1 : a.localeCompare(b)));
  const master = readTable(join(localesDir, MASTER)).table;
  const namespaces = Object.keys(master).sort();
  const masterKeys = Object.fromEntries(namespaces.map((ns) => [ns, new Set(leafKeys(master[ns]))]));
  return codes.map((code) => {
    const dir = join(localesDir, code);
    const { table, problems } = readTable(dir);
    const statusFile = join(dir, 'STATUS.md');
    const states = existsSync(statusFile) ? readStates(readFileSync(statusFile, 'utf8')) : {};
    let have = 0;
    let total = 0;
    const perNs = {};
    for (const ns of namespaces) {
      const keys = masterKeys[ns];
      const present = new Set(leafKeys(table[ns]));
      const n = [...keys].filter((k) => present.has(k)).length;
      perNs[ns] = { have: n, total: keys.size, state: states[ns] ?? '?' };
      have += n;
      total += keys.size;
    }
    return { code, have, total, perNs, problems };
  });
}

const pct = (have, total) => (total === 0 ? '-' : `${Math.floor((100 * have) / total)}%`);

function main() {
  const here = dirname(fileURLToPath(import.meta.url));
  const args = process.argv.slice(2);
  const at = args.indexOf('--locales');
  const localesDir = resolve(at >= 0 && args[at + 1] ? args[at + 1] : join(here, '..', 'core', 'i18n', 'locales'));
  const rows = coverage(localesDir);
  const namespaces = Object.keys(rows[0]?.perNs ?? {});
  const width = Math.max(8, ...namespaces.map((ns) => ns.length + 1));
  console.log(`Translation coverage against ${MASTER} (${rows[0]?.total ?? 0} keys)`);
  console.log(['language'.padEnd(8), 'total'.padStart(6), ...namespaces.map((ns) => ns.padStart(width))].join(' '));
  for (const r of rows) {
    const cells = namespaces.map((ns) => pct(r.perNs[ns].have, r.perNs[ns].total).padStart(width));
    console.log([r.code.padEnd(8), pct(r.have, r.total).padStart(6), ...cells].join(' '));
  }
  console.log('\nReview state per namespace (from STATUS.md):');
  for (const r of rows) {
    const states = namespaces.map((ns) => `${ns}=${r.perNs[ns].state}`).join(', ');
    console.log(`  ${r.code.padEnd(8)} ${states}`);
    for (const p of r.problems) console.log(`    unreadable: ${p}`);
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    main();
  } catch (error) {
    console.log(`coverage report failed: ${error instanceof Error ? error.message : String(error)}`);
  }
  process.exitCode = 0;
}
