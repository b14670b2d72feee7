// Repair of a note whose pictures the server lost: each attachment the note refers to is asked
// for, and one the server no longer has is uploaded again under its id from this device's cache.

import { isAxiosError } from 'axios';
import { attachmentApi } from '../api/clients/attachments';
import { parseNoteContent } from '../content/envelope';
import type { DocNode } from '../content/doc';
import { getCachedBlob } from './local';

export const RECONCILE_CHECKS_AT_ONCE = 4;

export interface ReconcileResult {
  checked: number;
  repaired: number;
  missingLocally: number;
  undetermined: number;
  failed: { id: string; reason: string }[];
}

function imageAttachmentIds(node: DocNode, found: Set<string>): void {
  const src = node.attrs?.src;
  if (node.type === 'image' && typeof src === 'string' && src.startsWith('attachment:') && src.length > 'attachment:'.length) found.add(src.slice('attachment:'.length));
  for (const child of node.content ?? []) if (child && typeof child === 'object') imageAttachmentIds(child, found);
}

function reasonOf(error: unknown): string {
  if (isAxiosError(error) && error.response) {
    const data = error.response.data as { message?: unknown; error?: unknown } | null;
    if (typeof data?.message === 'string' && data.message !== '') return data.message;
    if (typeof data?.error === 'string' && data.error !== '') return data.error;
    return `HTTP ${error.response.status}`;
  }
  const message = error instanceof Error ? error.message : (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' && message !== '' ? message : '未知错误';
}

type Presence = 'present' | 'missing' | 'unknown';

async function check(id: string): Promise<Presence> {
  try {
    await attachmentApi.meta(id);
    return 'present';
  } catch (error) {
    return isAxiosError(error) && error.response?.status === 404 ? 'missing' : 'unknown';
  }
}

/** Runs `work` over `items`, `limit` at a time, keeping the order of the results. */
async function pooled<T, R>(items: T[], limit: number, work: (item: T) => Promise<R>): Promise<R[]> {
  const results = new Array<R>(items.length);
  let next = 0;
  const lane = async (): Promise<void> => {
    while (next < items.length) {
      const index = next++;
      results[index] = await work(items[index]!);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, lane));
  return results;
}

/** Checks the pictures of a note on the server and uploads the lost ones again from the cache. */
export async function reconcileNoteImages(noteId: string | number, content: string): Promise<ReconcileResult> {
  const result: ReconcileResult = { checked: 0, repaired: 0, missingLocally: 0, undetermined: 0, failed: [] };
  const { json } = parseNoteContent(content);
  if (!json) return result;
  const found = new Set<string>();
  imageAttachmentIds(json, found);
  const ids = [...found];
  if (ids.length === 0) return result;
  const presence = await pooled(ids, RECONCILE_CHECKS_AT_ONCE, check);
  result.checked = ids.length;
  for (let i = 0; i < ids.length; i++) {
    const id = ids[i]!;
    if (presence[i] === 'unknown') result.undetermined += 1;
    if (presence[i] !== 'missing') continue;
    const blob = await getCachedBlob(id);
    if (!blob) {
      result.missingLocally += 1;
      continue;
    }
    try {
      const type = blob.type || 'application/octet-stream';
      await attachmentApi.uploadWithId(id, new File([blob], `${id}.bin`, { type }), String(noteId));
      result.repaired += 1;
    } catch (error) {
      result.failed.push({ id, reason: reasonOf(error) });
    }
  }
  return result;
}
