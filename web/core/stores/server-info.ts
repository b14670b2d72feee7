import { create } from 'zustand';
import { systemApi } from '../api/clients/system';
import { isAxiosError } from 'axios';
import { getErrorMessage } from '../api/errors';

export type DeploymentMode = 'self-hosted' | 'local' | 'cloud' | 'icloud';

export interface ServerFeatures {
  ai_enabled: boolean;
  ai_provider: string | null;
  oauth_google: boolean;
  oauth_microsoft: boolean;
  [feature: string]: unknown;
}

/** The public description of the server (GET /info). */
export interface ServerInfo {
  version: string;
  icp: string;
  enable_registration: boolean;
  default_language: string;
  deployment_mode: DeploymentMode | string;
  brand_name: string;
  support_email: string;
  lan_addrs: string[];
  features: ServerFeatures;
  capacity: Record<string, unknown> | null;
  deploy?: string;
  max_upload_size?: number;
  [field: string]: unknown;
}

/** Used before the server answers and after it fails to. */
export const DEFAULT_SERVER_INFO: Readonly<ServerInfo> = Object.freeze({
  version: 'unknown',
  icp: '',
  enable_registration: true,
  default_language: 'zh-CN',
  deployment_mode: 'self-hosted',
  brand_name: 'Tavrin',
  support_email: import.meta.env?.VITE_TAVRIN_SUPPORT_EMAIL ?? '',
  lan_addrs: [],
  features: { ai_enabled: false, ai_provider: null, oauth_google: false, oauth_microsoft: false },
  capacity: null,
});

/** The answer over the defaults: older servers leave fields out that screens read directly. */
export function withDefaults(answer: Record<string, unknown>): ServerInfo {
  const features = answer.features !== null && typeof answer.features === 'object' ? (answer.features as Partial<ServerFeatures>) : {};
  return { ...DEFAULT_SERVER_INFO, ...answer, features: { ...DEFAULT_SERVER_INFO.features, ...features } } as ServerInfo;
}

export const SERVER_INFO_ERROR = '获取服务器信息失败';

function failureText(error: unknown): string {
  if (isAxiosError(error)) return getErrorMessage(error) || SERVER_INFO_ERROR;
  return error instanceof Error && error.message ? error.message : SERVER_INFO_ERROR;
}

export interface ServerInfoState {
  info: ServerInfo | null;
  loading: boolean;
  error: string | null;
  refresh: () => Promise<void>;
}

export const useServerInfoStore = create<ServerInfoState>()((set) => ({
  info: null,
  loading: false,
  error: null,
  refresh: async () => {
    set({ loading: true, error: null });
    try {
      set({ info: withDefaults(await systemApi.info()), loading: false });
    } catch (error) {
      set({ info: { ...DEFAULT_SERVER_INFO }, loading: false, error: failureText(error) });
    }
  },
}));

/** The stored info, or the defaults while there is none. */
export function useServerInfo(): ServerInfo {
  return useServerInfoStore((state) => state.info) ?? DEFAULT_SERVER_INFO;
}

const modeOf = (info: Pick<ServerInfo, 'deployment_mode'> | null | undefined): string => info?.deployment_mode || 'self-hosted';

export const isCloudDeployment = (info: Pick<ServerInfo, 'deployment_mode'> | null | undefined): boolean => modeOf(info) === 'cloud';
export const isLocalDeployment = (info: Pick<ServerInfo, 'deployment_mode'> | null | undefined): boolean => modeOf(info) === 'local';
export const isSelfHostedDeployment = (info: Pick<ServerInfo, 'deployment_mode'> | null | undefined): boolean => modeOf(info) === 'self-hosted';
export const isIcloudDeployment = (info: Pick<ServerInfo, 'deployment_mode'> | null | undefined): boolean => modeOf(info) === 'icloud';
