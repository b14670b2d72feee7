// Static scan of translation keys used in source code, for the table checks.

const STANDALONE = new Set(['panels', 'cap']);

function withNamespace(key: string, ns: string | undefined): string {
  const colon = key.indexOf(':');
  if (colon > 0) return `${key.slice(0, colon)}.${key.slice(colon + 1)}`;
  return ns && STANDALONE.has(ns) ? `${ns}.${key}` : key;
}

/**
 * Keys passed as literals to `t(…)` / `i18n.t(…)` or `i18nKey="…"`, as full dotted keys. Short
 * keys of a file that takes the `panels` or `cap` namespace (`useTranslation('panels')`, or
 * `{ ns: 'panels' }` in the call) are prefixed with it; "ns:key" is read as "ns.key".
 */
export function scanKeys(source: string): string[] {
  const fileNs = /\buseTranslation\(\s*['"](\w+)['"]/.exec(source)?.[1];
  const keys = new Set<string>();
  const call = /\bt\(\s*(?:'([\w.:-]+)'|"([\w.:-]+)"|`([\w.:-]+)`)\s*(,\s*\{[^)]*?\bns:\s*['"](\w+)['"])?/g;
  for (const m of source.matchAll(call)) {
    const key = (m[1] ?? m[2] ?? m[3]) as string;
    keys.add(withNamespace(key, m[5] ?? fileNs));
  }
  for (const m of source.matchAll(/\bi18nKey=\s*["']([\w.:-]+)["']/g)) keys.add(withNamespace(m[1] as string, fileNs));
  return [...keys];
}

/** The `{{name}}` and single-brace `{name}` placeholders of a text, sorted. */
export function placeholders(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(/\{\{\s*([^{}\s]+)\s*\}\}|\{([A-Za-z_]\w*)\}/g)) {
    out.push(m[1] !== undefined ? `{{${m[1]}}}` : `{${m[2] as string}}`);
  }
  return out.sort();
}

export type Tree = { [key: string]: unknown };

/** Dotted key → leaf value of a table; inner nodes must be plain objects. */
export function flatten(tree: Tree, prefix = ''): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const [k, v] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (v !== null && typeof v === 'object' && !Array.isArray(v)) {
      for (const [kk, vv] of flatten(v as Tree, key)) out.set(kk, vv);
    } else out.set(key, v);
  }
  return out;
}
