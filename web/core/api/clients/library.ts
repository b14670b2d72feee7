// Shelves, notebooks and tags: the containers notes are filed in.
import { api } from '../http';
import { itemsOf, objectOf, seg } from './answers';

export type Id = number | string;
export type ServerRecord = Record<string, unknown> & { id: Id };
type Body = Record<string, unknown>;

export const shelfApi = {
  async list<T = ServerRecord>(): Promise<T[]> {
    return itemsOf<T>(await api.get('/shelves'));
  },
  async create<T = ServerRecord>(body: Body): Promise<T> {
    return objectOf<T>(await api.post('/shelves', body));
  },
  async update<T = ServerRecord>(id: Id, body: Body): Promise<T> {
    return objectOf<T>(await api.patch(`/shelves/${seg(id)}`, body));
  },
  async delete(id: Id): Promise<unknown> {
    return (await api.delete(`/shelves/${seg(id)}`)).data;
  },
};

export const notebookApi = {
  async list<T = ServerRecord>(shelfId?: Id | null): Promise<T[]> {
    const params = shelfId !== undefined && shelfId !== null ? { shelf_id: shelfId } : undefined;
    return itemsOf<T>(await api.get('/notebooks', { params }));
  },
  async create<T = ServerRecord>(body: Body): Promise<T> {
    return objectOf<T>(await api.post('/notebooks', body));
  },
  async update<T = ServerRecord>(id: Id, body: Body): Promise<T> {
    return objectOf<T>(await api.patch(`/notebooks/${seg(id)}`, body));
  },
  /** Either field may be left out: only the given ones change. */
  async move<T = ServerRecord>(id: Id, body: { shelf_id?: Id | null; parent_id?: Id | null }): Promise<T> {
    return objectOf<T>(await api.post(`/notebooks/${seg(id)}/move`, body));
  },
  async delete(id: Id): Promise<void> {
    await api.delete(`/notebooks/${seg(id)}`);
  },
};

export const tagApi = {
  async list<T = ServerRecord>(): Promise<T[]> {
    return itemsOf<T>(await api.get('/tags'));
  },
  async create<T = ServerRecord>(body: Body): Promise<T> {
    return objectOf<T>(await api.post('/tags', body));
  },
  async update<T = ServerRecord>(id: Id, body: Body): Promise<T> {
    return objectOf<T>(await api.patch(`/tags/${seg(id)}`, body));
  },
  async delete(id: Id): Promise<unknown> {
    return (await api.delete(`/tags/${seg(id)}`)).data;
  },
};
