import { type AxiosProgressEvent, isAxiosError } from 'axios';
import { api } from '../http';
import { RESUMABLE_THRESHOLD_BYTES, uploadTimeoutMs } from '../../uploads/limits';
import { type PrecheckAnswer, withUploadPrecheck } from '../../uploads/precheck';
import { resumableUpload } from '../../uploads/resumable';
import { objectOf, seg } from './answers';
import type { Id } from './library';

export { UPLOAD_PRECHECK_MIN_BYTES, uploadTimeoutMs } from '../../uploads/limits';
export type { PrecheckAnswer } from '../../uploads/precheck';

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

const noteField = (noteId: Id | null | undefined): string | undefined => (noteId != null ? String(noteId) : undefined);

async function precheck(size: number): Promise<PrecheckAnswer> {
  return objectOf<PrecheckAnswer>(await api.post('/attachments/precheck', { size }));
}

export const attachmentApi = {
  /** Whether the server would take a file of this size ({ok, error, message, limit}). */
  precheck,
  /** Multipart upload under an id the server makes. */
  upload(file: File | Blob, noteId?: Id | null): Promise<UploadedAttachment> {
    return withUploadPrecheck(file.size, () => postMultipart(form({ note_id: noteField(noteId) }, file), file.size), precheck);
  },
  /**
   * Uploads under a client-made id, so a note can refer to the file before it exists. Files over
   * 90 MiB go up in checked chunks (a server without that protocol gets the multipart form).
   */
  uploadWithId(id: string, file: File | Blob, noteId?: Id | null, onProgress?: (percent: number) => void): Promise<UploadedAttachment> {
    return withUploadPrecheck(
      file.size,
      async () => {
        if (file.size > RESUMABLE_THRESHOLD_BYTES) {
          try {
            const done = await resumableUpload({ file, id, noteId: noteField(noteId), onProgress });
            return { id: done.id, filename: (file as File).name ?? '', mime_type: file.type, size: done.size, url: '' };
          } catch (error) {
            if (!(isAxiosError(error) && error.response?.status === 404)) throw error;
          }
        }
        return postMultipart(form({ id, note_id: noteField(noteId) }, file), file.size, onProgress);
      },
      precheck,
    );
  },
  /** The file's bytes (404 missing, 403 forbidden). */
  async download(id: Id, onProgress?: (fraction: number) => void): Promise<Blob> {
    const response = await api.get<Blob>(`/attachments/${seg(id)}`, {
      responseType: 'blob',
      onDownloadProgress: onProgress
        ? (event: AxiosProgressEvent) => {
            if (event.total) onProgress(event.loaded / event.total);
          }
        : undefined,
    });
    return response.data;
  },
  async delete(id: Id): Promise<void> {
    await api.delete(`/attachments/${seg(id)}`);
  },
  async meta<T = unknown>(id: Id): Promise<T> {
    return (await api.get<T>(`/attachments/${seg(id)}/meta`)).data;
  },
};
