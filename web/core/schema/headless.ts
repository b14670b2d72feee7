import { type JSONContent, generateHTML, generateJSON, getSchema } from '@tiptap/core';
import type { Schema } from '@tiptap/pm/model';
import { documentExtensions } from './extensions';

// The schema without an editor, built once: HTML conversion and document normalisation.

let cached: { extensions: ReturnType<typeof documentExtensions>; schema: Schema } | null = null;

function headless() {
  if (!cached) {
    const extensions = documentExtensions({ mode: 'headless' });
    cached = { extensions, schema: getSchema(extensions) };
  }
  return cached;
}

export function getDocumentSchema(): Schema {
  return headless().schema;
}

/** A document as HTML (clipboard, older envelopes). Needs a DOM. */
export function docToHtml(doc: JSONContent): string {
  return generateHTML(doc, headless().extensions);
}

/** HTML (pasted, older envelopes) as a document. Needs a DOM. */
export function htmlToDoc(html: string): JSONContent {
  return generateJSON(html, headless().extensions) as JSONContent;
}

/** A document rebuilt through the schema: unknown attributes dropped, defaults filled in. */
export function normalizeDoc(doc: JSONContent): JSONContent {
  return getDocumentSchema().nodeFromJSON(doc).toJSON() as JSONContent;
}
