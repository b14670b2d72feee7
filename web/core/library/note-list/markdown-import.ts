// Markdown and text files into notes: which files count, how each is read, and what the user is
// told afterwards. The file chooser and the store call live in the list; this is the plain part.

import { markdownToHtml } from '../../content/markdown-html';
import { serializeHtmlContent } from '../../content/envelope';
import type { Translate } from './view-helpers';

export const IMPORT_ACCEPT = '.md,.txt,text/markdown,text/plain';
const TEXT_FILE = /\.(md|txt)$/i;

export interface ImportItem {
  title: string;
  content: string;
}

export interface UnreadableFile {
  name: string;
  reason: 'not-text' | 'read-failed';
}

export interface PreparedImport {
  items: ImportItem[];
  /** Files of another kind, left alone. */
  ignored: number;
  /** Files named like text that could not be read as UTF-8 text; never imported as garbage. */
  unreadable: UnreadableFile[];
}

/** The part of a browser `File` the import reads. */
export interface ImportFile {
  name: string;
  arrayBuffer?: () => Promise<ArrayBuffer>;
}

export const isImportableName = (name: string): boolean => TEXT_FILE.test(name);
export const titleOfFile = (name: string): string => name.replace(TEXT_FILE, '');

async function readBytes(file: ImportFile): Promise<ArrayBuffer> {
  if (typeof file.arrayBuffer === 'function') return file.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsArrayBuffer(file as unknown as Blob);
  });
}

/**
 * The file's text, or null when it is not UTF-8 text: malformed UTF-8 or a NUL byte (a binary
 * file, or UTF-16) would otherwise become a note full of replacement characters.
 */
export function decodeText(bytes: ArrayBuffer): string | null {
  let text: string;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
  return text.includes('\u0000') ? null : text;
}

/**
 * Reads each accepted file as UTF-8 text and turns it into notes; files of another kind are
 * counted, unreadable ones named. A file `toItems` refuses (throws) fails the whole import.
 */
export async function prepareTextImport(
  files: readonly ImportFile[],
  accepts: (name: string) => boolean,
  toItems: (name: string, text: string) => ImportItem[],
): Promise<PreparedImport> {
  const prepared: PreparedImport = { items: [], ignored: 0, unreadable: [] };
  for (const file of files) {
    if (!accepts(file.name)) {
      prepared.ignored += 1;
      continue;
    }
    let text: string | null;
    try {
      text = decodeText(await readBytes(file));
    } catch {
      prepared.unreadable.push({ name: file.name, reason: 'read-failed' });
      continue;
    }
    if (text === null) {
      prepared.unreadable.push({ name: file.name, reason: 'not-text' });
      continue;
    }
    prepared.items.push(...toItems(file.name, text));
  }
  return prepared;
}

/** Reads the chosen files: Markdown and text files become notes, the rest is counted, unreadable ones are named. */
export function prepareImport(files: readonly ImportFile[]): Promise<PreparedImport> {
  return prepareTextImport(files, isImportableName, (name, text) => [{ title: titleOfFile(name), content: serializeHtmlContent(markdownToHtml(text)) }]);
}

export interface ImportReport {
  kind: 'success' | 'info';
  message: string;
  /** A second line naming files that were not text, when there were any. */
  unreadable: string | null;
}

/** The message after the store imported: the created count, then every file that did not become a note. */
export function importReport(prepared: PreparedImport, result: { ok: number; skip: number }, t: Translate): ImportReport {
  const skipped = result.skip + prepared.ignored + prepared.unreadable.length;
  let message = t('settings.importSuccess', { count: result.ok });
  if (skipped > 0) message += t('settings.importSkipped', { count: skipped });
  const unreadable =
    prepared.unreadable.length > 0 ? t('noteList.importNotText', { names: prepared.unreadable.map((file) => file.name).join(', ') }) : null;
  return { kind: result.ok > 0 ? 'success' : 'info', message, unreadable };
}
