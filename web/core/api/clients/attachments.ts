import type { AxiosProgressEvent } from 'axios';
import { api } from '../http';
import { objectOf, seg } from './answers';
import type { Id } from './library';

/** Files at least this large are checked against the server's limit before uploading. */
export const UPLOAD_PRECHECK_MIN_BYTES = 2 * 1024 * 1024;

/** Time-out of an upload: a minute plus 10 ms per kilobyte, at most half an hour. */
export function uploadTimeoutMs(bytes: number): number {
  const size = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  return Math.min(1_800_000, 60_000 + Math.round(size / 100));
}

export interface PrecheckAnswer {
  ok: boolean;
  error?: string;
  message?: string;
  limit?: number;
}

export interface UploadedAttachment {
  id: string;
  filename: string;
  mime_type: string;
  size: number;
  url: string;
}

function form(fields: Record<string, string | undefined>, file: File | Blob): FormData {
  const data = new FormData();
  for (const [name, value] of Object.entries(fields)) {
    if (value !== undefined && value !== '') data.append(name, value);
  }
  data.append('file', file);
  return data;
}

async function postMultipart(data: FormData, size: number, onProgress?: (percent: number) => void): Promise<UploadedAttachment> {
  const response = await api.post('/attachments', data, {
    headers: { 'Content-Type': 'multipart/form-data' },
    timeout: uploadTimeoutMs(size),
    onUploadProgress: onProgress
      ? (event: AxiosProgressEvent) => {
          if (event.total) onProgress(Math.round((event.loaded / event.total) * 100));
        }
      : undefined,
  });
  return objectOf<UploadedAttachment>(response);
}

export const attachmentApi = {
  async precheck(size: number): Promise<PrecheckAnswer> {
    return objectOf<PrecheckAnswer>(await api.post('/attachments/precheck', { size }));
  },
  upload(file: File | Blob, noteId?: Id | null): Promise<UploadedAttachment> {
    return postMultipart(form({ note_id: noteId != null ? String(noteId) : undefined }, file), file.size);
  },
  /** Uploads under a client-made id, so a note can refer to the file before it exists. */
  uploadWithId(id: string, file: File | Blob, noteId?: Id | null, onProgress?: (percent: number) => void): Promise<UploadedAttachment> {
    return postMultipart(form({ id, note_id: noteId != null ? String(noteId) : undefined }, file), file.size, onProgress);
  },
  async delete(id: Id): Promise<void> {
    await api.delete(`/attachments/${seg(id)}`);
  },
  async meta<T = unknown>(id: Id): Promise<T> {
    return (await api.get<T>(`/attachments/${seg(id)}/meta`)).data;
  },
};
