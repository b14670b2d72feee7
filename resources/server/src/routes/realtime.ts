import { SMALL_JSON_LIMIT, readJsonObject } from '../http/body';
import { invalidBody } from '../http/errors';
import { sendJson } from '../http/respond';
import type { Router } from '../http/router';
import { WS_SCOPES, type WsScope } from '../realtime/tickets';
import type { Services } from '../services';

export function registerRealtimeRoutes(router: Router, { sessions, tickets }: Services): void {
  router.post('/api/ws-ticket', async ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    const { scope } = await readJsonObject(req, SMALL_JSON_LIMIT);
    if (typeof scope !== 'string' || !(WS_SCOPES as readonly string[]).includes(scope)) {
      throw invalidBody('"scope" must be "sync" or "notify"');
    }
    sendJson(res, 200, { ticket: tickets.issue(user.id, scope as WsScope) });
  });
}
