import type { Attribute } from '@tiptap/core';

// Attribute specs shared by the custom nodes. TipTap's default reading turns "12" or "true" into
// a number or boolean; texts (code, names, formulas) must stay texts, so they read verbatim.

/** A text attribute written under its own name and read back unchanged. */
export function textAttr(name: string, fallback: string | null): Attribute {
  return {
    default: fallback,
    parseHTML: (element) => element.getAttribute(name) ?? fallback,
    renderHTML: (attrs) => (attrs[name] == null ? {} : { [name]: String(attrs[name]) }),
  };
}

/** A number attribute; an unreadable value takes the default. */
export function numberAttr(name: string, fallback: number): Attribute {
  return {
    default: fallback,
    parseHTML: (element) => {
      const raw = element.getAttribute(name);
      const value = raw === null || raw.trim() === '' ? NaN : Number(raw);
      return Number.isFinite(value) ? value : fallback;
    },
    renderHTML: (attrs) => ({ [name]: String(attrs[name]) }),
  };
}

/** A boolean attribute written as "true"/"false". */
export function boolAttr(name: string, fallback: boolean): Attribute {
  return {
    default: fallback,
    parseHTML: (element) => {
      const raw = element.getAttribute(name);
      if (raw === null) return fallback;
      return raw === '' || raw === 'true' ? true : raw === 'false' ? false : fallback;
    },
    renderHTML: (attrs) => ({ [name]: attrs[name] ? 'true' : 'false' }),
  };
}

/**
 * A structured value (object or list) carried as JSON text in the HTML attribute; written
 * as-is it would become "[object Object]" and be lost on copy and paste.
 */
export function jsonAttr(name: string, accept: (value: unknown) => boolean): Attribute {
  return {
    default: null,
    parseHTML: (element) => {
      const raw = element.getAttribute(name);
      if (raw === null || raw === '') return null;
      try {
        const value = JSON.parse(raw) as unknown;
        return accept(value) ? value : null;
      } catch {
        return null;
      }
    },
    renderHTML: (attrs) => (attrs[name] == null ? {} : { [name]: JSON.stringify(attrs[name]) }),
  };
}
