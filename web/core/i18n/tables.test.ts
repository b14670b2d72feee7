/// <reference types="vite/client" />
import { describe, expect, it } from 'vitest';
import { AUTH_ERROR_KEYS, TOO_MANY_ATTEMPTS_KEYS } from '../api/errors';
import { type Tree, flatten, placeholders, scanKeys } from './key-scan';
import { SUPPORTED_LANGUAGES } from './languages';
import { NAMESPACES, bundledTables, loadTable, tableLanguages } from './tables';

// The files as text, so that a broken file is reported by name rather than failing the import.
const rawFiles = import.meta.glob<string>('./locales/*/*.json', { query: '?raw', import: 'default', eager: true });
const sources = import.meta.glob<string>(['../**/*.{ts,tsx}', '../../features/**/*.{ts,tsx}', '../../entry/**/*.{ts,tsx}', '!**/*.test.{ts,tsx}', '!**/*.d.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

/** Keys built at run time, which the static scan cannot see. */
const COMPUTED_KEYS = [...Object.values(AUTH_ERROR_KEYS), ...Object.values(TOO_MANY_ATTEMPTS_KEYS)];

const MASTER = 'zh-CN';

const PLURAL_SUFFIX = /_(zero|one|two|few|many|other)$/;
/** The key a plural form belongs to ("noteCount_one" → "noteCount"); other keys are their own. */
const baseOf = (key: string): string => key.replace(PLURAL_SUFFIX, '');

interface File {
  code: string;
  ns: string;
  path: string;
  text: string;
}

const files: File[] = Object.entries(rawFiles).map(([path, text]) => {
  const m = /\/locales\/([^/]+)\/([^/]+)\.json$/.exec(path) as RegExpExecArray;
  return { code: m[1] as string, ns: m[2] as string, path, text };
});

function parse(file: File): Tree {
  return JSON.parse(file.text) as Tree;
}

function tableOf(code: string): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const f of files.filter((x) => x.code === code)) {
    for (const [k, v] of flatten(parse(f), f.ns)) out.set(k, v);
  }
  return out;
}

const master = tableOf(MASTER);
const codes = [...new Set(files.map((f) => f.code))].sort();
const usedKeys = [...new Set([...Object.values(sources).flatMap(scanKeys), ...COMPUTED_KEYS])].sort();

describe('translation table files', () => {
  it('exist for exactly the supported languages', () => {
    expect(codes).toEqual([...SUPPORTED_LANGUAGES].sort());
    expect(tableLanguages().sort()).toEqual(codes);
  });

  it.each(files.map((f) => [f.path, f] as const))('%s is a JSON tree of non-empty texts in a known namespace', (_path, file) => {
    expect(NAMESPACES as readonly string[]).toContain(file.ns);
    const tree = parse(file);
    expect(tree !== null && typeof tree === 'object' && !Array.isArray(tree)).toBe(true);
    for (const [key, value] of flatten(tree, file.ns)) {
      expect(typeof value, key).toBe('string');
      expect((value as string).trim(), key).not.toBe('');
    }
  });
});

describe.each(codes.filter((c) => c !== MASTER))('table %s', (code) => {
  const table = tableOf(code);

  it('has no key that zh-CN lacks (plural forms of a zh-CN key count as that key)', () => {
    expect([...table.keys()].filter((k) => !master.has(baseOf(k)))).toEqual([]);
  });

  it('has plural forms only of texts with a count, and only forms its language has', () => {
    const rules = new Intl.PluralRules(code);
    const forms = new Set(rules.resolvedOptions().pluralCategories as string[]);
    const wrong = [...table]
      .filter(([k]) => baseOf(k) !== k)
      .filter(([k, v]) => !forms.has(k.slice(k.lastIndexOf('_') + 1)) || !String(v).includes('{{count}}'))
      .map(([k]) => k);
    expect(wrong).toEqual([]);
  });

  it('keeps the placeholders of zh-CN', () => {
    const differing = [...table]
      .filter(([k, v]) => master.has(baseOf(k)) && placeholders(String(v)).join() !== placeholders(String(master.get(baseOf(k)))).join())
      .map(([k]) => k);
    expect(differing).toEqual([]);
  });
});

describe('keys used by the code', () => {
  it('are found by the scan', () => {
    expect(usedKeys.length).toBeGreaterThan(0);
  });

  it.each(['zh-CN', 'en-US', 'zh-TW'])('all exist in %s', (code) => {
    const table = tableOf(code);
    expect(usedKeys.filter((k) => typeof table.get(k) !== 'string')).toEqual([]);
  });
});

it('zh-TW is generated from the current zh-CN (same keys)', () => {
  expect([...tableOf('zh-TW').keys()].sort()).toEqual([...master.keys()].sort());
});

describe('table loading', () => {
  it('bundles the fallback tables and loads another one on demand', async () => {
    const bundled = bundledTables();
    expect(Object.keys(bundled).sort()).toEqual(['en-US', 'zh-CN']);
    expect((bundled['zh-CN']?.auth as Tree | undefined)?.login).toBe(master.get('auth.login'));
    const ja = await loadTable('ja-JP');
    expect(flatten(ja as Tree)).toEqual(tableOf('ja-JP'));
  });
});

describe('key scan', () => {
  it.each([
    ["t('auth.login')", ['auth.login']],
    ['i18n.t("app.loading", { n: 1 })', ['app.loading']],
    ['t(`shell.tabNote`)', ['shell.tabNote']],
    ['t(`a.${x}`)', []],
    ["const { t } = useTranslation('panels'); t('search.title')", ['panels.search.title']],
    ["t('scan', { ns: 'cap' })", ['cap.scan']],
    ["t('cap:scan')", ['cap.scan']],
    ['<Trans i18nKey="auth.welcome" />', ['auth.welcome']],
    ['parseInt("12")', []],
  ])('%s', (source, keys) => {
    expect(scanKeys(source).sort()).toEqual(keys);
  });

  it.each([
    ['Hello {{name}}, {{ count }}', ['{{count}}', '{{name}}']],
    ['{pct}% — {msg}', ['{msg}', '{pct}']],
    ['no braces', []],
  ])('placeholders of %j', (text, expected) => {
    expect(placeholders(text)).toEqual(expected);
  });
});
