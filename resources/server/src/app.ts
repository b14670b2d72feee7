import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { guardRequest, hostRefused, originRefused } from './http/cors';
import { OriginPolicy } from './http/origins';
import { Router } from './http/router';
import { staticFiles } from './http/static';
import { Sockets, refuseUpgrade } from './realtime/sockets';
import { SyncRooms } from './realtime/sync-rooms';
import { registerAccountRoutes } from './routes/account';
import { registerActivityRoutes } from './routes/activity';
import { registerAttachmentRoutes } from './routes/attachments';
import { registerAuthRoutes } from './routes/auth';
import { registerCentralRoutes } from './routes/central';
import { registerDataRoutes } from './routes/data';
import { registerLibraryRoutes } from './routes/library';
import { registerMemberRoutes } from './routes/members';
import { registerNoteRoutes } from './routes/notes';
import { registerRealtimeRoutes } from './routes/realtime';
import { registerSystemRoutes } from './routes/system';
import { registerUpdateRoutes } from './routes/update';
import { registerNotificationPrefRoutes, registerUserRoutes } from './routes/users';
import type { Services } from './services';

export function buildRouter(services: Services): Router {
  const router = new Router();
  registerSystemRoutes(router, services);
  registerAuthRoutes(router, services);
  registerAccountRoutes(router, services);
  registerUserRoutes(router, services);
  registerMemberRoutes(router, services);
  registerNotificationPrefRoutes(router, services);
  registerRealtimeRoutes(router, services);
  registerLibraryRoutes(router, services);
  registerNoteRoutes(router, services);
  registerAttachmentRoutes(router, services);
  registerUpdateRoutes(router, services);
  registerActivityRoutes(router, services);
  registerDataRoutes(router, services);
  registerCentralRoutes(router);
  // Anything else: the built web application (never for /api paths).
  router.fallback(staticFiles(services.config.webDist));
  return router;
}

export interface App {
  server: Server;
  sockets: Sockets;
  origins: OriginPolicy;
}

export function createApp(services: Services): App {
  const router = buildRouter(services);
  const sockets = new Sockets(services.tickets)
    .add((path) => path === '/notifications/ws', services.notifications)
    .add(SyncRooms.matches, services.sync);
  const server = createServer((req, res) => {
    if (guardRequest(req, res, origins)) return;
    void router.handle(req, res);
  });
  // A restore upload may take far longer than Node's default of 300 s (the page waits 30 min).
  server.requestTimeout = 0;
  const origins = new OriginPolicy(services.config, () => {
    const address = server.address();
    return address !== null && typeof address === 'object' ? (address as AddressInfo).port : null;
  });
  // Sockets answer to the same names and pages as HTTP calls: the ticket alone would let a
  // foreign page that got hold of one (or a rebinding name) in.
  server.on('upgrade', (req, socket, head) => {
    const origin = req.headers.origin;
    if (!origins.hostAllowed(req.headers.host)) refuseUpgrade(socket, hostRefused());
    else if (origin !== undefined && !origins.originAllowed(origin)) refuseUpgrade(socket, originRefused(origin));
    else sockets.handleUpgrade(req, socket, head);
  });
  return { server, sockets, origins };
}
