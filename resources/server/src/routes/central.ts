import { HttpError } from '../http/errors';
import type { Router } from '../http/router';

/**
 * The cloud account relay. No cloud account service is configured for this server, so every call
 * answers 503 CLOUD_UNAVAILABLE (the client retries such an answer for about 8 s, then shows it).
 */
export function registerCentralRoutes(router: Router): void {
  router.prefix('/api/central/', () => {
    throw new HttpError(503, 'CLOUD_UNAVAILABLE', 'No cloud account service is configured for this server');
  });
}
