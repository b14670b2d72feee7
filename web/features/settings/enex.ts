// ENEX export files (XML from another note program) into note bodies. The file is outside input:
// document-type and entity declarations are refused before any parser sees the text, so no entity
// is ever expanded or fetched, and every note body goes through the paste sanitiser, so nothing
// in it runs script. To-dos become the editor's task items or inline check boxes; embedded
// pictures are matched to their resources by hash and kept as inline image data.

import { md5 } from '@noble/hashes/legacy.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { parseInert, sanitizeDocument } from '../../core/editor/input/sanitize';

export interface EnexNote {
  title: string;
  content: string;
}

/** A document-type declaration with an optional internal subset, anywhere in the text. */
const DOCTYPE = /<!DOCTYPE(?:[^[>]*\[[\s\S]*?\]\s*>|[^>]*>)/gi;
/** An entity declaration; removed even outside a document type (a malformed file may carry one). */
const ENTITY = /<!ENTITY[\s\S]*?>/gi;

/** The text without any document-type or entity declaration. */
export function stripDeclarations(text: string): string {
  return text.replace(DOCTYPE, '').replace(ENTITY, '');
}

const escapeHtml = (text: string): string => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

interface Resource {
  mime: string;
  base64: string;
  hash: string;
  fileName: string;
}

function childText(parent: Element, name: string): string {
  for (const child of Array.from(parent.children)) if (child.localName === name) return child.textContent ?? '';
  return '';
}

function base64Bytes(base64: string): Uint8Array | null {
  try {
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

function readResources(note: Element): Resource[] {
  const out: Resource[] = [];
  for (const child of Array.from(note.children)) {
    if (child.localName !== 'resource') continue;
    const dataEl = Array.from(child.children).find((c) => c.localName === 'data');
    const base64 = (dataEl?.textContent ?? '').replace(/\s+/g, '');
    const mime = childText(child, 'mime').trim().toLowerCase();
    const bytes = base64 ? base64Bytes(base64) : null;
    if (!bytes) continue;
    const attributes = Array.from(child.children).find((c) => c.localName === 'resource-attributes');
    const fileName = attributes ? childText(attributes, 'file-name').trim() : '';
    out.push({ mime, base64, hash: md5Hex(bytes), fileName });
  }
  return out;
}

/** Picture types an inline image may carry (never SVG, which can hold script). */
const IMAGE_MIME = /^image\/(png|jpe?g|gif|webp|bmp)$/;

/** Replaces the ENEX-only elements (en-todo, en-media, en-crypt, en-note) with editor HTML. */
function convertEnexElements(doc: Document, resources: Resource[]): void {
  const byHash = new Map(resources.map((r) => [r.hash, r]));
  for (const media of Array.from(doc.querySelectorAll('en-media'))) {
    const hash = (media.getAttribute('hash') ?? '').trim().toLowerCase();
    const resource = byHash.get(hash);
    const mime = (resource?.mime || media.getAttribute('type') || '').toLowerCase();
    if (resource && IMAGE_MIME.test(mime)) {
      const img = doc.createElement('img');
      img.setAttribute('src', `data:${mime};base64,${resource.base64}`);
      const width = media.getAttribute('width');
      if (width && /^\d+$/.test(width)) img.setAttribute('width', width);
      media.replaceWith(img);
    } else if (resource) {
      // A file the editor cannot show inline: its name stays in the text so the note says what was there.
      media.replaceWith(doc.createTextNode(`[${resource.fileName || mime || 'file'}]`));
    } else {
      media.remove();
    }
  }
  for (const crypt of Array.from(doc.querySelectorAll('en-crypt'))) crypt.remove();
  // A block that starts with a to-do becomes a task item; consecutive ones share one task list.
  for (const todo of Array.from(doc.querySelectorAll('en-todo'))) {
    if (!todo.isConnected) continue;
    const checked = (todo.getAttribute('checked') ?? '').toLowerCase() === 'true';
    const block = todo.parentElement;
    const leadsBlock =
      block &&
      /^(div|p|li)$/.test(block.localName) &&
      block.firstChild !== null &&
      leadingNode(block) === todo &&
      block.querySelectorAll('en-todo').length === 1 &&
      !block.querySelector('div,p,ul,ol,table');
    if (block && leadsBlock) {
      todo.remove();
      const item = doc.createElement('li');
      item.setAttribute('data-type', 'taskItem');
      item.setAttribute('data-checked', checked ? 'true' : 'false');
      const para = doc.createElement('p');
      while (block.firstChild) para.appendChild(block.firstChild);
      item.appendChild(para);
      const previous = block.previousElementSibling;
      if (block.localName === 'li') {
        // A to-do inside an ordinary list item: the whole list turns into a task list.
        const list = block.parentElement;
        block.replaceWith(item);
        if (list && (list.localName === 'ul' || list.localName === 'ol') && !list.hasAttribute('data-type')) {
          const taskList = doc.createElement('ul');
          taskList.setAttribute('data-type', 'taskList');
          while (list.firstChild) taskList.appendChild(list.firstChild);
          list.replaceWith(taskList);
        }
      } else if (previous && previous.localName === 'ul' && previous.getAttribute('data-type') === 'taskList') {
        previous.appendChild(item);
        block.remove();
      } else {
        const list = doc.createElement('ul');
        list.setAttribute('data-type', 'taskList');
        list.appendChild(item);
        block.replaceWith(list);
      }
    } else {
      const box = doc.createElement('span');
      box.setAttribute('data-inline-checkbox', 'true');
      box.setAttribute('checked', checked ? 'true' : 'false');
      todo.replaceWith(box);
    }
  }
  // Plain list items inside a task list (a mixed list) become unticked task items.
  for (const list of Array.from(doc.querySelectorAll('ul[data-type="taskList"]'))) {
    for (const li of Array.from(list.children)) {
      if (li.localName !== 'li' || li.getAttribute('data-type') === 'taskItem') continue;
      li.setAttribute('data-type', 'taskItem');
      li.setAttribute('data-checked', 'false');
    }
  }
}

/** The first child that is not blank text. */
function leadingNode(el: Element): ChildNode | null {
  for (const node of Array.from(el.childNodes)) {
    if (node.nodeType === 3 && !(node.textContent ?? '').trim()) continue;
    return node;
  }
  return null;
}

/** ENML tags written self-closing; the HTML parser would otherwise nest what follows inside them. */
const SELF_CLOSED = /<(en-todo|en-media|en-crypt)\b([^>]*?)\/>/gi;

/** A note's ENML content as safe editor HTML, or null when it cannot be parsed. */
function contentToHtml(raw: string, resources: Resource[]): string | null {
  const text = stripDeclarations(raw).replace(/<\?xml[\s\S]*?\?>/gi, '').replace(SELF_CLOSED, '<$1$2></$1>');
  let doc: Document;
  try {
    doc = parseInert(text);
  } catch {
    return null;
  }
  convertEnexElements(doc, resources);
  const root = doc.querySelector('en-note');
  if (root) {
    const body = doc.body;
    // The note root's content stands in for the body.
    const holder = doc.createElement('div');
    while (root.firstChild) holder.appendChild(root.firstChild);
    body.replaceChildren(...Array.from(holder.childNodes));
  }
  sanitizeDocument(doc);
  // Unknown ENML leftovers unwrap to their content.
  for (const el of Array.from(doc.body.querySelectorAll('*'))) {
    if (el.localName.startsWith('en-')) el.replaceWith(...Array.from(el.childNodes));
  }
  return doc.body?.innerHTML ?? doc.documentElement?.innerHTML ?? text;
}

/** The content when it cannot be parsed: one paragraph of its text, tags replaced by blanks. */
function fallbackHtml(raw: string): string {
  return `<p>${escapeHtml(raw.replace(/<[^>]*>/g, ' ').trim())}</p>`;
}

/**
 * The notes of an ENEX file: each `note` element's title (the untitled text when empty or
 * missing) and its content as safe HTML. Throws on text that is not well-formed XML or that
 * carries a document-type or entity declaration outside its notes' content.
 */
export function parseEnex(text: string, untitled: string): EnexNote[] {
  // The outer file never needs a document type; one there is refused, not parsed around.
  const outside = text.replace(/<content>[\s\S]*?<\/content>/gi, '');
  if (/<!DOCTYPE[^>]*\[|<!ENTITY/i.test(outside)) throw new Error('ENEX_DECLARATIONS');
  const xml = new DOMParser().parseFromString(text.replace(DOCTYPE, ''), 'application/xml');
  if (xml.getElementsByTagName('parsererror').length > 0) throw new Error('ENEX_INVALID');
  const notes: EnexNote[] = [];
  for (const note of Array.from(xml.getElementsByTagName('note'))) {
    const title = childText(note, 'title').trim() || untitled;
    const raw = childText(note, 'content');
    let html: string | null = null;
    try {
      html = contentToHtml(raw, readResources(note));
    } catch {
      html = null;
    }
    notes.push({ title, content: html ?? fallbackHtml(raw) });
  }
  return notes;
}

/** MD5 of bytes as hex: the export names each resource by it, and en-media refers to that name. */
export function md5Hex(bytes: Uint8Array): string {
  return bytesToHex(md5(bytes));
}
