/// <reference types="vite/client" />
import { describe, expect, it } from 'vitest';
import { AUTH_ERROR_KEYS, TOO_MANY_ATTEMPTS_KEYS } from '../../core/api';
import { flatten, type Tree } from '../../core/i18n/key-scan';

// Every key the start and sign-in pages name, also those passed around as data (error maps, form
// checks), must exist in every table: these are core screens in all 21 languages.
const sources = import.meta.glob<string>(['../auth/*.{ts,tsx}', './*.{ts,tsx}', '!../**/*.test.{ts,tsx}'], { query: '?raw', import: 'default', eager: true });
const tables = import.meta.glob<Tree>('../../core/i18n/locales/*/{auth,app}.json', { import: 'default', eager: true });

const used = [
  ...new Set([
    ...Object.values(sources).flatMap((text) => [...text.matchAll(/'((?:auth|app)\.[A-Za-z0-9]+)'/g)].map((m) => m[1]!)),
    ...Object.values(AUTH_ERROR_KEYS),
    ...Object.values(TOO_MANY_ATTEMPTS_KEYS),
  ]),
].sort();
const byLanguage = new Map<string, Map<string, unknown>>();
for (const [path, tree] of Object.entries(tables)) {
  const [, code, ns] = /locales\/([^/]+)\/(\w+)\.json$/.exec(path)!;
  const table = byLanguage.get(code!) ?? new Map<string, unknown>();
  for (const [key, value] of flatten(tree, ns)) table.set(key, value);
  byLanguage.set(code!, table);
}

describe('start and sign-in texts', () => {
  it('are found in the sources', () => {
    expect(used.length).toBeGreaterThan(100);
  });

  it.each([...byLanguage.keys()].sort())('%s has every one', (code) => {
    const table = byLanguage.get(code)!;
    expect(used.filter((key) => typeof table.get(key) !== 'string')).toEqual([]);
  });

  it('covers all 21 languages', () => {
    expect(byLanguage.size).toBe(21);
  });
});
