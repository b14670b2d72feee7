/// <reference types="vite/client" />
import { FALLBACK_LANGUAGES } from './languages';

/** A tree of texts: inner nodes are namespaces or groups, leaves are texts. */
export interface TextTree {
  [key: string]: string | TextTree;
}

/** The namespaces of a table, one file each under locales/<code>/. */
export const NAMESPACES = [
  'menu', 'app', 'auth', 'sidebar', 'noteList', 'editor', 'noteTypes', 'share', 'settings', 'errors',
  'cap', 'mail', 'ai', 'todo', 'onboarding', 'mindmap', 'shell', 'conflict', 'version', 'popout',
  'panels', 'mobile', 'recording',
] as const;

export type Namespace = (typeof NAMESPACES)[number];

/** Namespaces that screens also use on their own, with short keys. */
export const SUBTREE_NAMESPACES = ['panels', 'cap'] as const;

type Files = Record<string, TextTree>;
type LazyFiles = Record<string, () => Promise<TextTree>>;

// The fallback languages ship in the initial script; every other table is its own chunk,
// imported when that language is chosen (the build groups each language's files).
const bundledFiles: Files = import.meta.glob<TextTree>('./locales/{zh-CN,en-US}/*.json', {
  eager: true,
  import: 'default',
});
const lazyFiles: LazyFiles = import.meta.glob<TextTree>(
  ['./locales/*/*.json', '!./locales/{zh-CN,en-US}/*.json'],
  { import: 'default' },
);

const FILE_RE = /\/locales\/([^/]+)\/([^/]+)\.json$/;

function filesOf<T>(files: Record<string, T>, code: string): [string, T][] {
  const out: [string, T][] = [];
  for (const [path, value] of Object.entries(files)) {
    const m = FILE_RE.exec(path);
    if (m && m[1] === code) out.push([m[2] as string, value]);
  }
  return out;
}

/** Assembles one table from its namespace files. */
export function assembleTable(namespaces: Iterable<[string, TextTree]>): TextTree {
  const table: TextTree = {};
  for (const [name, tree] of namespaces) table[name] = tree;
  return table;
}

/** The language codes that have tables in this build. */
export function tableLanguages(): string[] {
  const codes = new Set<string>();
  for (const path of [...Object.keys(bundledFiles), ...Object.keys(lazyFiles)]) {
    const m = FILE_RE.exec(path);
    if (m) codes.add(m[1] as string);
  }
  return [...codes];
}

/** The tables that are part of the initial script. */
export function bundledTables(): Record<string, TextTree> {
  const out: Record<string, TextTree> = {};
  for (const code of FALLBACK_LANGUAGES) out[code] = assembleTable(filesOf(bundledFiles, code));
  return out;
}

const loading = new Map<string, Promise<TextTree>>();

/** The table of one language; the bundled ones at once, the others from their chunk. */
export function loadTable(code: string): Promise<TextTree> {
  const known = loading.get(code);
  if (known) return known;
  const bundled = filesOf(bundledFiles, code);
  const promise =
    bundled.length > 0
      ? Promise.resolve(assembleTable(bundled))
      : Promise.all(filesOf(lazyFiles, code).map(async ([ns, load]) => [ns, await load()] as [string, TextTree])).then(
          assembleTable,
        );
  // A failed chunk load may be retried on the next request.
  promise.catch(() => loading.delete(code));
  loading.set(code, promise);
  return promise;
}

/** The library's resources of one language: the whole table plus its stand-alone subtrees. */
export function resourcesOf(table: TextTree): Record<string, TextTree> {
  const resources: Record<string, TextTree> = { translation: table };
  for (const ns of SUBTREE_NAMESPACES) {
    const sub = table[ns];
    resources[ns] = typeof sub === 'object' ? sub : {};
  }
  return resources;
}
