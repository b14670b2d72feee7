import { api } from '../http';
import { objectOf } from './answers';

export interface HealthAnswer {
  ok: boolean;
  version: string;
  server_id?: string;
}

/** The server info record; every field may be missing on older servers. */
export type ServerInfo = Record<string, unknown> & {
  version?: string;
  enable_registration?: boolean;
  default_language?: string;
  deployment_mode?: string;
  brand_name?: string;
};

export const systemApi = {
  async health(): Promise<HealthAnswer> {
    return objectOf<HealthAnswer>(await api.get('/health'));
  },
  async info(): Promise<ServerInfo> {
    return objectOf<ServerInfo>(await api.get('/info'));
  },
  async stats<T = unknown>(): Promise<T> {
    return (await api.get<T>('/stats')).data;
  },
  async storageBreakdown<T = unknown>(): Promise<T> {
    return (await api.get<T>('/stats/storage')).data;
  },
};

export const updateApi = {
  async status<T = unknown>(): Promise<T> {
    return (await api.get<T>('/update/status')).data;
  },
  async check<T = unknown>(): Promise<T> {
    return (await api.post<T>('/update/check')).data;
  },
};

export const publicSettingsApi = {
  async get(): Promise<{ timezone: string }> {
    return objectOf<{ timezone: string }>(await api.get('/system/public-settings'));
  },
};
