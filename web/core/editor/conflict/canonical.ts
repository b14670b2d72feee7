// One text per JSON value regardless of the order its object keys were written in.

/**
 * JSON text of a value with object keys sorted at every level. Members whose value is undefined
 * (or a function) are left out, as JSON.stringify does; array order is kept.
 */
export function canonicalJson(value: unknown): string {
  return JSON.stringify(sortKeys(value)) ?? 'null';
}

function sortKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map((item) => (item === undefined || typeof item === 'function' ? null : sortKeys(item)));
  if (value === null || typeof value !== 'object') return value;
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(value).sort()) {
    const member = (value as Record<string, unknown>)[key];
    if (member === undefined || typeof member === 'function') continue;
    out[key] = sortKeys(member);
  }
  return out;
}
