import { sendJsonText } from '../http/respond';
import type { Router } from '../http/router';
import type { Services } from '../services';
import { DEFAULT_LANGUAGE } from './auth';

export function serverInfo({ config, version, identity }: Services): Record<string, unknown> {
  return {
    version,
    server_id: identity.serverId,
    icp: '',
    enable_registration: config.enableRegistration,
    default_language: DEFAULT_LANGUAGE,
    deployment_mode: config.deploymentMode,
    brand_name: 'Tavrin',
    support_email: '',
    // Bound to 127.0.0.1 only: nothing on the LAN can reach it.
    lan_addrs: [],
    features: { ai_enabled: false, ai_provider: null, oauth_google: false, oauth_microsoft: false },
    capacity: null,
    deploy: config.deploy,
    storage_mode: config.storageMode,
    max_upload_size: config.maxUploadSize,
  };
}

/** Anonymous: a stale Authorization header is never looked at. Answers are fixed, so computed once. */
export function registerSystemRoutes(router: Router, services: Services): void {
  const health = JSON.stringify({ ok: true, version: services.version, server_id: services.identity.serverId });
  const info = JSON.stringify(serverInfo(services));
  router.get('/api/health', ({ res }) => sendJsonText(res, 200, health));
  router.get('/api/info', ({ res }) => sendJsonText(res, 200, info));
  // Pages format dates in the server's zone; TZ is read at start like the rest of the environment.
  const publicSettings = JSON.stringify({ timezone: serverTimeZone() });
  router.get('/api/system/public-settings', ({ res }) => sendJsonText(res, 200, publicSettings));
}

export function serverTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}
