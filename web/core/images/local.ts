// The page's blob cache and pending-upload queue, for whoever is signed in now.

import { ownerScopedDbName } from '../offline/page';
import { createAttachmentStores, type PendingAttachment } from './stores';

export const attachmentStores = createAttachmentStores({ name: ownerScopedDbName });

export const getCachedBlob = (id: string): Promise<Blob | null> => attachmentStores.getCachedBlob(id);
export const putCachedBlob = (id: string, blob: Blob, mime?: string): Promise<void> => attachmentStores.putCachedBlob(id, blob, mime);
export const putPendingAttachment = (record: PendingAttachment): Promise<void> => attachmentStores.putPendingAttachment(record);
export const listPendingAttachments = (): Promise<PendingAttachment[]> => attachmentStores.listPendingAttachments();
export const hasPendingAttachment = (id: string): Promise<boolean> => attachmentStores.hasPendingAttachment(id);
export const clearPendingAttachment = (id: string): Promise<void> => attachmentStores.clearPendingAttachment(id);

/** Asks the browser not to evict this origin's storage (the cache and queue live there); refusals are fine. */
export function requestPersistentStorage(): void {
  try {
    void navigator.storage?.persist?.().catch(() => undefined);
  } catch {
    // Older engines have no storage manager.
  }
}
