// Moving an attachment card's bytes: the upload a pending card starts (one per attachment id on
// the whole page) and the download behind preview and save.

import { attachmentApi } from '../../api/clients/attachments';
import { systemApi } from '../../api/clients/system';
import { api } from '../../api/http';
import { i18n } from '../../i18n';
import { formatFileSize } from './format';
import { attachmentStore, uploadLayer } from './media';

/** Ids whose upload runs somewhere on this page. */
const runningUploads = new Set<string>();

export function isUploadRunning(id: string): boolean {
  return runningUploads.has(id);
}

export function attachmentIdOf(src: string): string | null {
  return src.startsWith('attachment:') ? src.slice('attachment:'.length) || null : null;
}

export interface UploadRequest {
  id: string;
  name: string;
  mime: string;
  mode: 'auto' | 'manual';
  onProgress?: (percent: number) => void;
}

export type UploadOutcome =
  | { kind: 'uploaded' }
  | { kind: 'already-running' }
  /** Automatic mode without a local copy: nothing to do on this device, and nothing to say. */
  | { kind: 'silent' }
  | { kind: 'error'; message: string };

/** The server's upload limit in bytes, or null when it publishes none or cannot be asked. */
async function serverUploadLimit(): Promise<number | null> {
  try {
    const info = await systemApi.info();
    const limit = Number(info.max_upload_size);
    return Number.isFinite(limit) && limit > 0 ? limit : null;
  } catch {
    return null;
  }
}

/** The pending mark can go: the server has the attachment. */
export async function attachmentExistsOnServer(id: string): Promise<boolean> {
  try {
    await attachmentApi.meta(id);
    return true;
  } catch {
    return false;
  }
}

function failureText(error: unknown, size: number): string {
  const kind = uploadLayer().classifyUploadError(error, { size });
  switch (kind.kind) {
    case 'too-large':
      return i18n.t('editor.uploadTooLarge', { size: formatFileSize(size), limit: kind.limit ? formatFileSize(kind.limit) : '—' });
    case 'server':
      return kind.message;
    case 'intermediary-limit':
      return i18n.t('editor.uploadBlockedByTunnel');
    default:
      return i18n.t('editor.uploadFailed');
  }
}

/**
 * Uploads a pending attachment from the local cache under its own id. The caller clears the
 * node's pending mark on `uploaded`; the queue entry is removed here only after the server took it.
 */
export async function uploadPendingAttachment(request: UploadRequest): Promise<UploadOutcome> {
  const { id } = request;
  if (runningUploads.has(id)) return { kind: 'already-running' };
  runningUploads.add(id);
  try {
    const store = attachmentStore();
    const blob = await store.getCachedBlob(id).catch(() => null);
    if (!blob) {
      if (request.mode === 'auto') return { kind: 'silent' };
      if (await attachmentExistsOnServer(id)) {
        await store.clearPendingAttachment(id).catch(() => undefined);
        return { kind: 'uploaded' };
      }
      return { kind: 'error', message: i18n.t('editor.uploadNoLocalCopy') };
    }
    const limit = await serverUploadLimit();
    if (limit !== null && blob.size > limit) {
      return { kind: 'error', message: i18n.t('editor.uploadTooLarge', { size: formatFileSize(blob.size), limit: formatFileSize(limit) }) };
    }
    const pending = await store.listPendingAttachments().catch(() => []);
    const noteId = pending.find((record) => record.id === id)?.noteId ?? null;
    const file = new File([blob], request.name || 'attachment', { type: request.mime || blob.type });
    try {
      await attachmentApi.uploadWithId(id, file, noteId, request.onProgress);
    } catch (error) {
      console.warn('[attachment] upload failed', error);
      return { kind: 'error', message: failureText(error, blob.size) };
    }
    await store.clearPendingAttachment(id).catch(() => undefined);
    return { kind: 'uploaded' };
  } finally {
    runningUploads.delete(id);
  }
}

function dataUrlBlob(src: string): Blob {
  const comma = src.indexOf(',');
  const header = src.slice(5, comma);
  const mime = header.split(';')[0] || 'application/octet-stream';
  const body = src.slice(comma + 1);
  if (!/;base64/i.test(header)) return new Blob([decodeURIComponent(body)], { type: mime });
  const binary = atob(body);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type: mime });
}

/** The attachment's bytes: inline data, the local cache, or the server (written to the cache). */
export async function fetchAttachmentBlob(src: string, mime: string, onProgress?: (percent: number) => void): Promise<Blob> {
  if (src.startsWith('data:')) {
    onProgress?.(100);
    return dataUrlBlob(src);
  }
  const id = attachmentIdOf(src);
  if (!id) throw new Error('not an attachment source');
  const cached = await attachmentStore().getCachedBlob(id).catch(() => null);
  if (cached) {
    onProgress?.(100);
    return cached;
  }
  const response = await api.get<Blob>(`/attachments/${encodeURIComponent(id)}`, {
    responseType: 'blob',
    onDownloadProgress: (event) => {
      if (event.total) onProgress?.(Math.round((event.loaded / event.total) * 100));
    },
  });
  const blob = response.data;
  void attachmentStore().putCachedBlob(id, blob, blob.type || mime).catch(() => undefined);
  return blob;
}

/** Saves a blob under a file name through a temporary link. */
export function saveBlob(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name || 'attachment';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}
