import { sendJson } from '../http/respond';
import type { Router } from '../http/router';

export function registerHealthRoutes(router: Router): void {
  router.get('/api/health', ({ res }) => sendJson(res, 200, { status: 'ok' }));
}
