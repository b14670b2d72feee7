import { getClientId } from '../../platform/ids';
import { api } from '../http';
import { itemsOf, objectOf, seg } from './answers';
import type { Id, ServerRecord } from './library';

export interface NoteListQuery {
  notebook_id?: Id;
  shelf_id?: Id;
  starred?: boolean;
  trash?: boolean;
  tag?: string;
  type?: string;
  per_page?: number;
  sort?: string;
}

export interface NoteListAnswer<T = ServerRecord> {
  items: T[];
  total: number;
}

export interface NoteMeta {
  rev: number;
  updated_at: number;
  is_deleted: boolean | number;
  deleted_at: number | null;
  notebook_id: Id | null;
}

export interface NoteSaveAnswer {
  rev: number;
  updated_at: number;
  conflicted?: boolean;
  [field: string]: unknown;
}

export interface NoteCreateBody {
  notebook_id: Id | null;
  title: string;
  content: string;
  type?: string;
  [field: string]: unknown;
}

export interface NoteUpdateOptions {
  /** Overrides the client's time-out (large saves). */
  timeoutMs?: number;
}

export interface ConflictOptions {
  withoutContent?: boolean;
}

export const noteApi = {
  async list<T = ServerRecord>(query: NoteListQuery = {}): Promise<NoteListAnswer<T>> {
    const response = await api.get<NoteListAnswer<T>>('/notes', { params: query });
    itemsOf<T>(response);
    return response.data;
  },
  async get<T = ServerRecord>(id: Id): Promise<T> {
    return objectOf<T>(await api.get(`/notes/${seg(id)}`));
  },
  async getMeta(id: Id): Promise<NoteMeta> {
    return objectOf<NoteMeta>(await api.get(`/notes/${seg(id)}/meta`));
  },
  async create<T = ServerRecord>(body: NoteCreateBody): Promise<T> {
    return objectOf<T>(await api.post('/notes', body));
  },
  async duplicate<T = ServerRecord>(id: Id): Promise<T> {
    return objectOf<T>(await api.post(`/notes/${seg(id)}/duplicate`));
  },
  async bulkCreate<T = ServerRecord>(notebookId: Id, notes: Record<string, unknown>[]): Promise<T[]> {
    return itemsOf<T>(await api.post('/notes/bulk', { notebook_id: notebookId, notes }));
  },
  /** Saves a note; the server tells its own echo apart by `client_id`. */
  async update(id: Id, body: Record<string, unknown>, options: NoteUpdateOptions = {}): Promise<NoteSaveAnswer> {
    const clientId = typeof body.client_id === 'string' && body.client_id !== '' ? body.client_id : getClientId();
    const config = options.timeoutMs !== undefined ? { timeout: options.timeoutMs } : undefined;
    return objectOf<NoteSaveAnswer>(await api.patch(`/notes/${seg(id)}`, { ...body, client_id: clientId }, config));
  },
  async softDelete(id: Id): Promise<void> {
    await api.delete(`/notes/${seg(id)}`);
  },
  /** Takes a note out of the trash; answers the note as restored (null when no record came back). */
  async restore<T = ServerRecord>(id: Id, notebookId?: Id | null): Promise<T | null> {
    const body = notebookId !== undefined && notebookId !== null ? { notebook_id: notebookId } : {};
    const data: unknown = (await api.post(`/notes/${seg(id)}/restore`, body)).data;
    return data !== null && typeof data === 'object' && !Array.isArray(data) ? (data as T) : null;
  },
  async permanentDelete(id: Id): Promise<void> {
    await api.delete(`/notes/${seg(id)}/permanent`);
  },
  async move(id: Id, notebookId: Id): Promise<void> {
    await api.post(`/notes/${seg(id)}/move`, { notebook_id: notebookId });
  },
  async getVersions<T = unknown>(id: Id): Promise<T> {
    return (await api.get<T>(`/notes/${seg(id)}/versions`)).data;
  },
  async getVersion<T = unknown>(id: Id, versionId: Id): Promise<T> {
    return (await api.get<T>(`/notes/${seg(id)}/versions/${seg(versionId)}`)).data;
  },
  async restoreVersion<T = unknown>(id: Id, versionId: Id): Promise<T> {
    return (await api.post<T>(`/notes/${seg(id)}/versions/${seg(versionId)}/restore`)).data;
  },
  async getConflict<T = unknown>(id: Id, deviceId: string, options: ConflictOptions = {}): Promise<T> {
    const params: Record<string, string> = { device_id: deviceId };
    if (options.withoutContent) params.without_content = '1';
    return (await api.get<T>(`/notes/${seg(id)}/conflict`, { params })).data;
  },
  async resetSync(id: Id): Promise<void> {
    await api.post(`/notes/${seg(id)}/reset-sync`);
  },
  /** Rejects with status 404 when the attachment is gone. */
  async attachmentMeta<T = unknown>(id: Id): Promise<T> {
    return (await api.get<T>(`/attachments/${seg(id)}/meta`)).data;
  },
};

export const searchApi = {
  async search<T = unknown>(q: string, query: Record<string, unknown> = {}): Promise<T> {
    return (await api.get<T>('/search', { params: { ...query, q } })).data;
  },
};
