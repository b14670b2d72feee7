#!/usr/bin/env node
// ENEX import speed in headless Chromium: an export of 1,000 notes (text, a to-do list, a table and
// one small picture each) is split into note bodies by parseEnex and wrapped as the import stores
// them. Prints notes per second (median of the rounds) beside the baseline below. Only the parsing
// and wrapping run here; the bulk create is the server's and is measured by the server benches.
//
// Usage: node bench/enex_import.mjs [--notes 1000] [--rounds 5]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'tests', 'e2e', 'package.json'))('playwright-core');
const esbuild = createRequire(join(root, 'web', 'package.json'))('esbuild');

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? Number(process.argv[i + 1]) : fallback;
};
const NOTES = arg('notes', 1000);
const ROUNDS = arg('rounds', 5);
/** Target: an export of a thousand notes is read in well under two seconds. */
const BASELINE_NOTES_PER_SECOND = 500;

const work = mkdtempSync(join(tmpdir(), 'tavrin-bench-enex-'));
let browser = null;
try {
  const entry = join(work, 'entry.ts');
  writeFileSync(
    entry,
    `import { parseEnex } from ${JSON.stringify(join(root, 'web/features/settings/enex.ts'))};\n` +
      `import { serializeHtmlContent } from ${JSON.stringify(join(root, 'web/core/content/envelope.ts'))};\n` +
      `(window as any).importEnex = (text: string) => parseEnex(text, 'Untitled').map((n) => ({ title: n.title, content: serializeHtmlContent(n.content) }));\n`,
  );
  const bundle = await esbuild.build({ entryPoints: [entry], bundle: true, write: false, format: 'iife', target: 'chrome102', logLevel: 'silent' });
  const script = bundle.outputFiles[0].text;

  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'] });
  const page = await browser.newPage();
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addScriptTag({ content: script });
  const figures = await page.evaluate(
    async ({ notes, rounds }) => {
      // A 1x1 PNG and its MD5, as an export names its resources.
      const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
      const hash = 'f829b914fc47cfc9c0747c119c27cf1b';
      const parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export4.dtd">\n<en-export>'];
      for (let i = 0; i < notes; i++) {
        const words = Array.from({ length: 60 }, (_, w) => `word${(i * 7 + w) % 97}`).join(' ');
        parts.push(
          `<note><title>Note ${i}</title><content><![CDATA[<?xml version="1.0"?><!DOCTYPE en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd"><en-note>` +
            `<div>${words}</div><div><en-todo checked="true"/>first</div><div><en-todo/>second</div>` +
            `<table><tr><td>a</td><td>b</td></tr><tr><td>${i}</td><td>x</td></tr></table>` +
            `<div><en-media hash="${hash}" type="image/png"/></div></en-note>]]></content>` +
            `<resource><data encoding="base64">${png}</data><mime>image/png</mime></resource></note>`,
        );
      }
      parts.push('</en-export>');
      const text = parts.join('\n');
      const times = [];
      let count = 0;
      for (let r = 0; r < rounds; r++) {
        const started = performance.now();
        count = window.importEnex(text).length;
        times.push(performance.now() - started);
      }
      times.sort((a, b) => a - b);
      return { count, bytes: text.length, median: times[Math.floor(times.length / 2)], best: times[0] };
    },
    { notes: NOTES, rounds: ROUNDS },
  );
  if (figures.count !== NOTES) throw new Error(`parsed ${figures.count} notes, expected ${NOTES}`);
  const perSecond = (NOTES / figures.median) * 1000;
  console.log(`ENEX import (parse + wrap), ${NOTES} notes, ${(figures.bytes / 1024 / 1024).toFixed(1)} MB, ${ROUNDS} rounds`);
  console.log(`  median ${figures.median.toFixed(0)} ms (best ${figures.best.toFixed(0)} ms): ${perSecond.toFixed(0)} notes/s (baseline >= ${BASELINE_NOTES_PER_SECOND} notes/s)`);
  console.log(`  load average ${loadavg().map((v) => v.toFixed(1)).join(' ')}`);
} finally {
  await browser?.close();
  rmSync(work, { recursive: true, force: true });
}
