import { Marked } from 'marked';

// HTML of imported Markdown and text files.

const escapeHtml = (text: string): string => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

let importer: Marked | null = null;

/** HTML of imported Markdown (GitHub flavour, single line breaks kept as spaces). */
export function markdownToHtml(markdown: string): string {
  // Imported files are outside input: raw HTML in them shows as text, never as markup.
  importer ??= new Marked({ gfm: true, breaks: false, renderer: { html: ({ text }) => escapeHtml(text) } });
  return importer.parse(markdown, { async: false });
}
