// Builds the notes-store test page into `outDir` with the project's Vite (used by the
// benchmark and the browser end-to-end test; the product build never includes it).
import { dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const webRoot = resolve(here, '..', '..');

export async function buildNotesHarness(outDir) {
  const { build } = await import(pathToFileURL(resolve(webRoot, 'node_modules', 'vite', 'dist', 'node', 'index.js')).href);
  await build({
    root: here,
    configFile: false,
    logLevel: 'warn',
    base: './',
    build: { outDir, emptyOutDir: true, target: 'chrome102', modulePreload: { polyfill: false } },
  });
  return outDir;
}

/** Builds the upload test page (the page's upload client alone) into `outDir`. */
export async function buildUploadHarness(outDir) {
  const { build } = await import(pathToFileURL(resolve(webRoot, 'node_modules', 'vite', 'dist', 'node', 'index.js')).href);
  await build({
    root: resolve(here, 'upload'),
    configFile: false,
    logLevel: 'warn',
    base: './',
    build: { outDir, emptyOutDir: true, target: 'chrome102', modulePreload: { polyfill: false } },
  });
  return outDir;
}
