// A recorded voice clip goes into the note as an audio attachment.

import type { Editor } from '@tiptap/core';
import { insertFileAsAttachment } from './file-insert';
import type { RecordedClip } from './recording';

/** The clip's bytes: the recorded blob, else decoded from its `data:` source. */
function clipBlob(clip: RecordedClip): Blob {
  if (clip.blob) return clip.blob;
  const comma = clip.src.indexOf(',');
  const binary = atob(clip.src.slice(comma + 1));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type: clip.mime });
}

/**
 * Inserts the clip as an `attachment` node named, typed and sized as recorded. It takes the
 * attachment road (cached and queued, then uploaded by its card), so the saved note refers to the
 * stored file; only when neither the cache nor the server can take it is it kept as data.
 */
export async function insertRecordedClip(editor: Editor, clip: RecordedClip): Promise<void> {
  if (editor.isDestroyed) return;
  const file = new File([clipBlob(clip)], clip.name, { type: clip.mime });
  await insertFileAsAttachment(editor, file);
}
