// Files from the toolbar's picker and the voice recorder take the editor's own insert road:
// images inline, every other file as an attachment card cached and queued for the note.

import type { Editor } from '@tiptap/core';
import { insertAttachmentFile, insertFiles } from '../nodes';

/** The note the editor's input handling queues files for (null when it is not known). */
export function editorNoteId(editor: Editor): string | null {
  const input = editor.extensionManager.extensions.find((extension) => extension.name === 'editorInput');
  const noteId = (input?.options as { noteId?: unknown } | undefined)?.noteId;
  if (typeof noteId !== 'function') return null;
  const id = (noteId as () => unknown)();
  return typeof id === 'string' && id !== '' ? id : null;
}

/** Picked files: each image file inline, every other file as an attachment. */
export function insertPickedFiles(editor: Editor, files: readonly File[]): Promise<void> {
  return insertFiles(editor, files, editorNoteId(editor));
}

/** One file as an attachment card. */
export function insertFileAsAttachment(editor: Editor, file: File): Promise<void> {
  return insertAttachmentFile(editor, file, editorNoteId(editor));
}

export function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('unreadable file')));
    reader.onerror = () => reject(reader.error ?? new Error('unreadable file'));
    reader.readAsDataURL(blob);
  });
}
