// Shared pieces of the editor benchmarks: the product build, the note text they type into,
// the typing itself and the figures they print.
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const web = join(resolve(dirname(fileURLToPath(import.meta.url)), '..', '..'), 'web');

/** The product build, into its own directory (web/dist is left alone). */
export async function buildApp(outDir) {
  const require = createRequire(join(web, 'package.json'));
  const { build } = await import(pathToFileURL(require.resolve('vite')).href);
  await build({ root: web, configFile: join(web, 'vite.config.ts'), logLevel: 'error', build: { outDir, emptyOutDir: true } });
  return outDir;
}

const TEXT_WORDS = ['note', 'editor', 'paragraph', 'typing', 'latency', 'frame', 'document', 'server', 'window', 'shared', 'text', 'page'];

/**
 * Paragraphs of plain words, the same every run: `count` paragraphs of `chars` characters, each
 * starting with `start(p)` (its number by default).
 */
export function bigText(count, { chars = 100, words = TEXT_WORDS, start = (p) => `${p}.` } = {}) {
  const paragraphs = [];
  let n = 0;
  for (let p = 0; p < count; p += 1) {
    let line = start(p);
    while (line.length < chars) line += ` ${words[(n++ * 7 + p) % words.length]}`;
    paragraphs.push(line.slice(0, chars));
  }
  return paragraphs;
}

export const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * p) - 1)];
export function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { median: percentile(sorted, 0.5), p99: percentile(sorted, 0.99), worst: sorted.at(-1), count: sorted.length };
}
export const ms = (v) => `${v.toFixed(1)} ms`;
export const verdict = (value, target) => (value <= target ? 'ok' : 'OVER TARGET');

/** Types words with a short pause after each, like a person (a Playwright page). */
export async function typeWords(page, count) {
  const words = ['quick', 'notes', 'stay', 'fast', 'while', 'typing', 'here'];
  let typed = 0;
  for (let i = 0; typed < count; i += 1) {
    const word = `${words[i % words.length]} `;
    await page.keyboard.type(word, { delay: 75 });
    typed += word.length;
    await page.waitForTimeout(150);
  }
  return typed;
}
