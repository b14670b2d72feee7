// How the toolbar's file picker and the voice recorder put files into the note. The image and
// attachment layer installs its cache-first inserts; until then files go into the note as data.

import type { Editor } from '@tiptap/core';

export interface FileInsertHooks {
  insertImageFile(editor: Editor, file: File): Promise<void> | void;
  insertAttachmentFile(editor: Editor, file: File): Promise<void> | void;
}

export function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(blob);
  });
}

/** Files kept in the note itself as `data:` sources. */
export const dataFileInserts: FileInsertHooks = {
  async insertImageFile(editor, file) {
    const src = await readAsDataUrl(file);
    if (!editor.isDestroyed) editor.chain().focus().setResizableImage({ src, alt: file.name, size: 'original' }).run();
  },
  async insertAttachmentFile(editor, file) {
    const src = await readAsDataUrl(file);
    if (!editor.isDestroyed) {
      editor.chain().focus().insertAttachment({ src, name: file.name, mime: file.type || 'application/octet-stream', size: file.size }).run();
    }
  },
};

let hooks: FileInsertHooks | null = null;

/** Installed by the image and attachment layer; null goes back to data sources. */
export function setFileInsertHooks(next: FileInsertHooks | null): void {
  hooks = next;
}

export function fileInsertHooks(): FileInsertHooks {
  return hooks ?? dataFileInserts;
}

/** Picked or dropped files: images by their MIME type, every other file as an attachment. */
export async function insertFiles(editor: Editor, files: Iterable<File>): Promise<void> {
  const inserts = fileInsertHooks();
  for (const file of files) {
    try {
      if (file.type.startsWith('image/')) await inserts.insertImageFile(editor, file);
      else await inserts.insertAttachmentFile(editor, file);
    } catch (error) {
      console.error('[toolbar] file insert failed', error);
    }
  }
}
