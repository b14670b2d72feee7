// Paste, drop, copy and cut in the note editor: pasted HTML is cleaned before the editor parses it,
// images and files become image and attachment nodes, office pastes whose pictures live elsewhere
// are completed through the desktop shell, and a copy carries the images' data.

import { type Editor, Extension } from '@tiptap/core';
import { DOMSerializer, type Slice } from '@tiptap/pm/model';
import { Plugin, PluginKey, TextSelection } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { DesktopCommandError, invoke, invokeUnchecked, isDesktopShell } from '../../host/desktop';
import { insertFiles, insertImageFile, isImageFile } from '../nodes/insert';
import { inlineImages } from '../nodes/media';
import { cleanAndHandle, countImages, isRichPaste, transformPastedHtml } from './paste-html';
import { sanitizeHtml } from './sanitize';

export interface RichClipboardAnswer {
  ok?: boolean;
  html?: string;
  images?: string[];
  debug?: unknown;
}

function insertHtml(editor: Editor, html: string): boolean {
  if (!html.trim() || editor.isDestroyed) return false;
  return editor.chain().focus().insertContent(html, { parseOptions: { preserveWhitespace: false } }).run();
}

/** Puts the shell's image sources into the `file://` images, in order; appends the rest when none matched. */
function fillImages(images: readonly string[]) {
  return (doc: Document): void => {
    const queue = images.filter((src) => typeof src === 'string' && /^data:image\//i.test(src));
    let replaced = 0;
    for (const img of doc.querySelectorAll('img')) {
      if (!queue.length) break;
      if (!/^file:/i.test(img.getAttribute('src') ?? '')) continue;
      img.setAttribute('src', queue.shift() as string);
      replaced += 1;
    }
    if (replaced === 0) {
      for (const src of queue) {
        const img = doc.createElement('img');
        img.setAttribute('src', src);
        doc.body.appendChild(img);
      }
    }
  };
}

function isMissingCommand(error: unknown): boolean {
  const message = error instanceof Error ? error.message : String(error);
  return /not found|unknown command/i.test(message);
}

/**
 * Office programs put a paste's pictures outside its HTML; the desktop shell reads them: first its
 * rich clipboard (when it offers one), then the native clipboard HTML. As a last resort the
 * pasted HTML goes in, cleaned like every other paste.
 */
export async function desktopRichPaste(editor: Editor, html: string): Promise<void> {
  try {
    const answer = (await invokeUnchecked('read_clipboard_richtext')) as RichClipboardAnswer | null;
    if (answer && answer.debug !== undefined) console.debug('[paste] read_clipboard_richtext debug:', answer.debug);
    const images = Array.isArray(answer?.images) ? answer.images : [];
    if (answer?.ok && (images.length || /<img/i.test(answer.html ?? ''))) {
      insertHtml(editor, cleanAndHandle(answer.html || html, fillImages(images)));
      return;
    }
  } catch (error) {
    if (!(error instanceof DesktopCommandError && isMissingCommand(error))) console.warn('[paste] read_clipboard_richtext error, falling back:', error);
  }
  try {
    const native = await invoke('read_clipboard_html');
    if (typeof native === 'string' && /<img/i.test(native)) {
      insertHtml(editor, cleanAndHandle(native));
      return;
    }
  } catch (error) {
    console.warn('[paste] 原生剪贴板取回失败,回退插入原 HTML', error);
  }
  insertHtml(editor, cleanAndHandle(html));
}

export interface EditorInputOptions {
  /** The note the editor shows; files are queued for it. */
  noteId: () => string | null;
}

export const pasteCursorKey = new PluginKey('pasteCursorToEnd');

function firstImageFile(data: DataTransfer): File | null {
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind === 'file' && item.type.startsWith('image/')) {
      const file = item.getAsFile();
      if (file) return file;
    }
  }
  for (const file of Array.from(data.files ?? [])) if (isImageFile(file)) return file;
  return null;
}

/** The selection as HTML for other programs: image handles turned back into their data. */
export function selectionHtml(view: EditorView, slice: Slice): string {
  const serializer = DOMSerializer.fromSchema(view.state.schema);
  const holder = document.implementation.createHTMLDocument('copy');
  const fragment = serializer.serializeFragment(slice.content, { document: holder });
  const root = holder.createElement('div');
  root.appendChild(fragment);
  for (const img of root.querySelectorAll('img[data-ref]')) {
    const handle = img.getAttribute('data-ref') ?? '';
    const data = inlineImages().resolveInlineImage(handle);
    if (data) {
      img.setAttribute('src', data);
      img.removeAttribute('data-ref');
    }
  }
  return root.innerHTML;
}

function handleCopy(view: EditorView, event: ClipboardEvent, cut: boolean): boolean {
  const { selection } = view.state;
  if (selection.empty || !event.clipboardData) return false;
  try {
    const slice = selection.content();
    const html = selectionHtml(view, slice);
    const text = slice.content.textBetween(0, slice.content.size, '\n\n', (leaf) => (leaf.isText ? (leaf.text ?? '') : ''));
    event.clipboardData.clearData();
    event.clipboardData.setData('text/html', html);
    event.clipboardData.setData('text/plain', text);
  } catch (error) {
    console.warn('[copy] falling back to the default copy', error);
    return false;
  }
  event.preventDefault();
  if (cut && view.editable) view.dispatch(view.state.tr.deleteSelection().scrollIntoView().setMeta('uiEvent', 'cut'));
  return true;
}

/** The editor's paste, drop, copy and cut handling. */
export const EditorInput = Extension.create<EditorInputOptions>({
  name: 'editorInput',
  addOptions() {
    return { noteId: () => null };
  },
  addProseMirrorPlugins() {
    const editor = this.editor;
    const noteId = this.options.noteId;
    return [
      new Plugin({
        key: new PluginKey('editorInput'),
        props: {
          transformPastedHTML: (html) => transformPastedHtml(html),
          handlePaste: (_view, event) => {
            const data = event.clipboardData;
            if (!data) return false;
            const html = data.getData('text/html');
            const { images, withSource } = countImages(html);
            if (isDesktopShell() && images > 0 && withSource === 0) {
              event.preventDefault();
              void desktopRichPaste(editor, html);
              return true;
            }
            if (isRichPaste(html)) return false;
            const image = firstImageFile(data);
            if (image) {
              event.preventDefault();
              void insertImageFile(editor, image);
              return true;
            }
            const files = Array.from(data.files ?? []);
            if (files.length) {
              event.preventDefault();
              void insertFiles(editor, files, noteId());
              return true;
            }
            return false;
          },
          handleDOMEvents: {
            // Files dropped onto the text; a move inside the editor carries no files and stays the editor's.
            drop: (view, event) => {
              const files = Array.from(event.dataTransfer?.files ?? []);
              if (!files.length || view.dragging) return false;
              event.preventDefault();
              if (!view.editable) return true;
              let at: { pos: number } | null = null;
              try {
                at = view.posAtCoords({ left: event.clientX, top: event.clientY });
              } catch {
                // No layout to ask: insert at the selection.
              }
              if (at) view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(at.pos))));
              void insertFiles(editor, files, noteId());
              return true;
            },
            copy: (view, event) => handleCopy(view, event, false),
            cut: (view, event) => handleCopy(view, event, true),
          },
        },
      }),
      new Plugin({
        key: pasteCursorKey,
        appendTransaction: (transactions, _old, state) => {
          const pasted = transactions.some((tr) => tr.getMeta('paste') || tr.getMeta('uiEvent') === 'paste');
          if (!pasted || state.selection.empty) return null;
          return state.tr.setSelection(TextSelection.near(state.doc.resolve(state.selection.to), -1)).scrollIntoView();
        },
      }),
    ];
  },
});

export { sanitizeHtml };
