// A recorded voice clip goes into the note as an attachment.

import type { Editor } from '@tiptap/core';
import { fileInsertHooks, dataFileInserts } from './file-insert';
import type { RecordedClip } from './recording';

/**
 * Inserts the clip as an `attachment` node. With the attachment layer installed, the clip takes its
 * cache-first road (uploaded, the note refers to it); otherwise it is kept in the note as data.
 */
export async function insertRecordedClip(editor: Editor, clip: RecordedClip): Promise<void> {
  if (editor.isDestroyed) return;
  const inserts = fileInsertHooks();
  if (inserts !== dataFileInserts && clip.blob) {
    const file = new File([clip.blob], clip.name, { type: clip.mime });
    await inserts.insertAttachmentFile(editor, file);
    return;
  }
  editor.chain().focus().insertAttachment({ src: clip.src, name: clip.name, mime: clip.mime, size: clip.size }).run();
}
