import { api } from '../http';
import { itemsOf, seg } from './answers';
import type { Id, ServerRecord } from './library';

type Body = Record<string, unknown>;

export interface IncomingShare extends ServerRecord {
  resource_type: string;
  resource_id: Id;
}

export const shareApi = {
  async listForResource<T = ServerRecord>(type: string, id: Id): Promise<T[]> {
    return itemsOf<T>(await api.get('/shares', { params: { resource_type: type, resource_id: id } }));
  },
  async inviteUser<T = unknown>(body: Body): Promise<T> {
    return (await api.post<T>('/shares/invite', body)).data;
  },
  async createPublic<T = unknown>(body: Body): Promise<T> {
    return (await api.post<T>('/shares/public', body)).data;
  },
  async update<T = unknown>(id: Id, body: Body): Promise<T> {
    return (await api.patch<T>(`/shares/${seg(id)}`, body)).data;
  },
  async delete(id: Id): Promise<void> {
    await api.delete(`/shares/${seg(id)}`);
  },
  async incoming<T extends IncomingShare = IncomingShare>(): Promise<T[]> {
    return itemsOf<T>(await api.get('/shares/incoming'));
  },
  /** Opens a public link; a protected one needs its password. */
  async publicGet<T = unknown>(token: string, password?: string): Promise<T> {
    const body = password !== undefined && password !== '' ? { password } : {};
    return (await api.post<T>(`/p/${seg(token)}`, body)).data;
  },
};
