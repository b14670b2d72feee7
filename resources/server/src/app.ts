import type { Database } from 'better-sqlite3';
import { createServer, type Server } from 'node:http';
import { Router } from './http/router';
import { registerHealthRoutes } from './routes/health';

export interface AppDeps {
  db: Database;
}

export function buildRouter(_deps: AppDeps): Router {
  const router = new Router();
  registerHealthRoutes(router);
  return router;
}

export function createAppServer(deps: AppDeps): Server {
  const router = buildRouter(deps);
  return createServer((req, res) => {
    void router.handle(req, res);
  });
}
