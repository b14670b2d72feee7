// Putting files into the note: images inline behind a handle, every other file as an attachment
// card that is cached and queued first, so that inserting never waits for the network.

import type { Editor } from '@tiptap/core';
import { NodeSelection } from '@tiptap/pm/state';
import { attachmentApi } from '../../api/clients/attachments';
import { i18n } from '../../i18n';
import { toast, useToastStore } from '../../ui/toast';
import { attachmentStore, inlineImages, uploadLayer } from './media';

/** "pid-<milliseconds>-<5 random base-36 characters>". */
export function newPlaceholderId(): string {
  let suffix = '';
  while (suffix.length < 5) suffix += Math.floor(Math.random() * 36).toString(36);
  return `pid-${Date.now()}-${suffix}`;
}

/** "a_" followed by a random UUID without its dashes. */
export function newAttachmentId(): string {
  const uuid =
    typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function'
      ? crypto.randomUUID()
      : 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (c) => {
          const r = Math.floor(Math.random() * 16);
          return (c === 'x' ? r : (r & 0x3) | 0x8).toString(16);
        });
  return `a_${uuid.replace(/-/g, '')}`;
}

export function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('unreadable file')));
    reader.onerror = () => reject(reader.error ?? new Error('unreadable file'));
    reader.readAsDataURL(blob);
  });
}

function dismissToast(id: string): void {
  useToastStore.getState().dismiss(id);
}

function timedToast(kind: 'info' | 'error', message: string, ms: number): void {
  const id = kind === 'error' ? toast.error(message) : toast.info(message);
  setTimeout(() => dismissToast(id), ms);
}

/**
 * An insert leaves the new image or card selected, and typing or the next insert would replace it:
 * the cursor goes into the text block after it (a new paragraph when there is none).
 */
function moveCursorPastSelectedNode(editor: Editor): void {
  if (editor.isDestroyed) return;
  const { selection, doc } = editor.state;
  if (!(selection instanceof NodeSelection)) return;
  const next = doc.resolve(selection.to).nodeAfter;
  if (next?.isTextblock) editor.commands.setTextSelection(selection.to + 1);
  else editor.chain().insertContentAt(selection.to, { type: 'paragraph' }).run();
}

export function isImageFile(file: Blob): boolean {
  return typeof file.type === 'string' && file.type.startsWith('image/');
}

/** Inserts an image placeholder at once, then fills it with the (shrunk) picture behind a handle. */
export async function insertImageFile(editor: Editor, file: File): Promise<void> {
  const placeholderId = newPlaceholderId();
  moveCursorPastSelectedNode(editor);
  editor.chain().focus().setResizableImage({ src: '', size: 'original', loading: true, placeholderId }).run();
  moveCursorPastSelectedNode(editor);
  const working = toast.info(i18n.t('editor.imageProcessingToast'));
  try {
    const shrunk = await uploadLayer().compressImageForUpload(file);
    const dataUrl = await readAsDataUrl(shrunk);
    const handle = inlineImages().registerInlineImage(dataUrl);
    if (!editor.isDestroyed) editor.commands.updateImagePlaceholder(placeholderId, handle);
    dismissToast(working);
  } catch (error) {
    console.error('image processing failed', error);
    dismissToast(working);
    if (!editor.isDestroyed) editor.commands.removeImagePlaceholder(placeholderId);
    timedToast('error', i18n.t('editor.imageProcessingFailed'), 2000);
  }
}

/**
 * Inserts any other file as an attachment card: cached and queued first (the card uploads it);
 * when that cannot be done, uploaded at once; when that fails too, kept inline as data.
 */
export async function insertAttachmentFile(editor: Editor, file: File, noteId: string | null): Promise<void> {
  const id = newAttachmentId();
  const mime = file.type || 'application/octet-stream';
  const insert = (attrs: Record<string, unknown>): void => {
    if (editor.isDestroyed) return;
    moveCursorPastSelectedNode(editor);
    editor.chain().focus().insertAttachment(attrs).run();
    moveCursorPastSelectedNode(editor);
  };
  try {
    const deferred = uploadLayer().shouldDeferUpload(file.size);
    const store = attachmentStore();
    await store.putCachedBlob(id, file, mime);
    await store.putPendingAttachment({ id, noteId, filename: file.name, mime, size: file.size, createdAt: Date.now() });
    insert({ src: `attachment:${id}`, name: file.name, mime, size: file.size, pending: true, autoUpload: !deferred });
    if (deferred) timedToast('info', i18n.t('editor.largeFileWaitsForLan'), 2500);
    return;
  } catch (error) {
    console.warn('[attachment] cache-first insert failed, falling back to direct upload', error);
  }
  const uploading = toast.info(i18n.t('editor.uploadingAttachment'));
  try {
    const uploaded = await attachmentApi.upload(file, noteId);
    dismissToast(uploading);
    insert({ src: `attachment:${uploaded.id}`, name: uploaded.filename || file.name, mime: uploaded.mime_type || mime, size: uploaded.size ?? file.size });
    return;
  } catch (error) {
    dismissToast(uploading);
    console.warn('[attachment] server upload failed, falling back to base64', error);
  }
  try {
    const dataUrl = await readAsDataUrl(file);
    insert({ src: dataUrl, name: file.name, mime, size: file.size });
  } catch (error) {
    console.error('attachment processing failed', error);
    timedToast('error', i18n.t('editor.attachmentProcessingFailed'), 2000);
  }
}

/** Each image file inline, every other file as an attachment, in the order given. */
export async function insertFiles(editor: Editor, files: readonly File[], noteId: string | null): Promise<void> {
  for (const file of files) {
    if (isImageFile(file)) await insertImageFile(editor, file);
    else await insertAttachmentFile(editor, file, noteId);
  }
}
