// Files that could not be uploaded now wait in the pending queue, their bytes in the blob cache.

import { parseNoteContent, serializeDocContent } from '../content/envelope';
import type { DocNode } from '../content/doc';
import { summarizeUploadError } from '../uploads/errors';
import { dataUrlToFile, newClientAttachmentId, randomUuid } from './ids';
import { attachmentStores } from './local';

/**
 * Queues a picture of a note for a later upload under a new client-made id and returns the id
 * (null on any failure). The record is written only once its bytes read back from the cache, so
 * the queue never points at missing data.
 */
export async function queueImageExternalize(file: Blob & { name?: string }, noteId: string | number | null | undefined, error?: unknown): Promise<string | null> {
  try {
    const id = newClientAttachmentId();
    const mime = file.type || 'application/octet-stream';
    await attachmentStores.putCachedBlobChecked(id, file, mime);
    const stored = await attachmentStores.getCachedBlob(id);
    if (!stored || stored.size !== file.size) return null;
    await attachmentStores.putPendingAttachment({
      id,
      noteId: noteId != null && noteId !== '' ? String(noteId) : null,
      filename: typeof file.name === 'string' && file.name !== '' ? file.name : id,
      mime,
      size: file.size,
      createdAt: Date.now(),
      kind: 'image-externalize',
      ...(error !== undefined ? { lastError: summarizeUploadError(error) } : {}),
    });
    return id;
  } catch (failure) {
    console.warn('[attachments] could not queue the picture', failure);
    return null;
  }
}

/** Queues a picture held as a data URL, named "image-<8 random characters>.<type>". */
export async function queueDataUrlImage(dataUrl: string, noteId: string | number | null | undefined): Promise<string | null> {
  const file = dataUrlToFile(dataUrl, `image-${randomUuid().slice(0, 8)}`);
  if (!file) return null;
  return queueImageExternalize(file, noteId);
}

function collectDataImages(node: DocNode, found: Set<string>): void {
  const src = node.attrs?.src;
  if (node.type === 'image' && typeof src === 'string' && src.startsWith('data:image/')) found.add(src);
  for (const child of node.content ?? []) if (child && typeof child === 'object') collectDataImages(child, found);
}

function replaceSources(node: DocNode, ids: Map<string, string>): DocNode {
  const copy: DocNode = { ...node };
  if (node.content) copy.content = node.content.map((child) => replaceSources(child, ids));
  const src = node.attrs?.src;
  if (node.type === 'image' && typeof src === 'string' && ids.has(src)) copy.attrs = { ...node.attrs, src: `attachment:${ids.get(src)}` };
  return copy;
}

/**
 * Moves the inline pictures of stored content into the pending queue: each distinct data URL is
 * queued once and its images point at the new attachment. Content without a document stays.
 */
export async function slimInlineImages(content: string, noteId: string | number | null | undefined): Promise<{ content: string; changed: boolean }> {
  const { json } = parseNoteContent(content);
  if (!json) return { content, changed: false };
  const found = new Set<string>();
  collectDataImages(json, found);
  if (found.size === 0) return { content, changed: false };
  const ids = new Map<string, string>();
  for (const dataUrl of found) {
    const id = await queueDataUrlImage(dataUrl, noteId);
    if (id) ids.set(dataUrl, id);
  }
  if (ids.size === 0) return { content, changed: false };
  return { content: serializeDocContent(replaceSources(json, ids)), changed: true };
}
