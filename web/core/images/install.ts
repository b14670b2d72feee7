// Plugs the picture handling into the editor session and the content envelope.

import type { Editor, JSONContent } from '@tiptap/core';
import { setImageRefResolver } from '../content/envelope';
import type { DocNode } from '../content/doc';
import type { PendingKind } from './stores';
import { resetMediaLayers, setMediaLayers } from '../editor/nodes/media';
import { setInlineImageHooks } from '../editor/session/seams';
import { classifyUploadError } from '../uploads/errors';
import { compressImageForUpload } from '../uploads/compress';
import { attachmentSrcToRefs, boundAttachmentId, explainMissingImage, externalizeNoteImages, getImageRegistryNote, loadInlineImage, setImageRegistryNote } from './bindings';
import { attachmentStores } from './local';
import { bindInlineImageData, collapseInlineImages, registerInlineImage, resolveInlineImage } from './registry';

let installed = false;

/** Points the bindings at a note unless they already are (re-seeding the same note keeps them). */
function openNote(noteId: string): void {
  if (getImageRegistryNote() !== noteId) setImageRegistryNote(noteId);
}

export function installInlineImages(): void {
  if (installed) return;
  installed = true;
  setImageRefResolver({
    attachmentId: (ref) => boundAttachmentId(ref),
    dataUrl: (ref) => resolveInlineImage(ref),
  });
  setInlineImageHooks({
    bindNote: (noteId) => openNote(noteId),
    registerDocument: (doc: JSONContent, noteId: string) => {
      openNote(noteId);
      return collapseInlineImages(attachmentSrcToRefs(doc as DocNode)) as JSONContent;
    },
    uploadInline: async (editor: Editor, noteId: string) => {
      openNote(noteId);
      await externalizeNoteImages(editor.getJSON() as DocNode, noteId);
    },
  });
  // The image and attachment nodes work through the same registry, cache, queue and client.
  setMediaLayers({
    images: { registerInlineImage, resolveInlineImage, bindInlineImageData, loadInlineImage, explainMissingImage },
    store: {
      getCachedBlob: (id) => attachmentStores.getCachedBlob(id),
      // The nodes queue a file only once its bytes are stored: a failure must reach them.
      putCachedBlob: (id, blob, mime) => attachmentStores.putCachedBlobChecked(id, blob, mime),
      putPendingAttachment: (record) => attachmentStores.putPendingAttachment({ ...record, kind: record.kind as PendingKind | undefined }),
      listPendingAttachments: () => attachmentStores.listPendingAttachments(),
      clearPendingAttachment: (id) => attachmentStores.clearPendingAttachment(id),
    },
    uploads: {
      classifyUploadError,
      // Waiting for a LAN route is decided by the route module; without it every upload goes now.
      shouldDeferUpload: () => false,
      compressImageForUpload,
    },
  });
}

/** Undoes `installInlineImages` (tests). */
export function uninstallInlineImages(): void {
  installed = false;
  setImageRefResolver(null);
  setInlineImageHooks(null);
  resetMediaLayers();
}
