import { api } from '../http';
import { itemsOf, objectOf } from './answers';
import type { UserProfile } from './auth';

export interface UserSearchHit {
  id: number | string;
  username: string;
  email?: string | null;
}

export const userApi = {
  async me(): Promise<UserProfile> {
    return objectOf<UserProfile>(await api.get('/users/me'));
  },
  async update(body: Record<string, unknown>): Promise<UserProfile> {
    return objectOf<UserProfile>(await api.patch('/users/me', body));
  },
  async search(q: string): Promise<UserSearchHit[]> {
    return itemsOf<UserSearchHit>(await api.get('/users/search', { params: { q } }));
  },
};

export interface GuideSyncAnswer {
  recreated: boolean;
  updated: number;
  added: number;
}

export const guideApi = {
  async syncLanguage(language: string): Promise<GuideSyncAnswer> {
    return objectOf<GuideSyncAnswer>(await api.post('/guide/sync-language', { language }));
  },
};
