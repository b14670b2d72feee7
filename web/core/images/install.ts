// Plugs the picture handling into the editor session and the content envelope.

import type { Editor, JSONContent } from '@tiptap/core';
import { setImageRefResolver } from '../content/envelope';
import type { DocNode } from '../content/doc';
import { setInlineImageHooks } from '../editor/session/seams';
import { attachmentSrcToRefs, boundAttachmentId, externalizeNoteImages, getImageRegistryNote, setImageRegistryNote } from './bindings';
import { collapseInlineImages, resolveInlineImage } from './registry';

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
}

/** Undoes `installInlineImages` (tests). */
export function uninstallInlineImages(): void {
  installed = false;
  setImageRefResolver(null);
  setInlineImageHooks(null);
}
