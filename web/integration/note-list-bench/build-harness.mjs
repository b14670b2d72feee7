// Builds the note-list test page into `outDir` with the project's Vite (used by the benchmark;
// the product build never includes it).
import { createRequire } from 'node:module';
import { dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const webRoot = resolve(here, '..', '..');
const require = createRequire(resolve(webRoot, 'package.json'));

export async function buildNoteListHarness(outDir) {
  const { build } = await import(pathToFileURL(require.resolve('vite')).href);
  const react = (await import(pathToFileURL(require.resolve('@vitejs/plugin-react')).href)).default;
  await build({
    root: here,
    configFile: false,
    logLevel: 'warn',
    base: './',
    plugins: [react()],
    build: { outDir, emptyOutDir: true, target: 'chrome102', modulePreload: { polyfill: false } },
  });
  return outDir;
}
