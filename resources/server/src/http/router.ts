import type { IncomingMessage, ServerResponse } from 'node:http';
import { sendJson } from './respond';

export interface RequestContext {
  req: IncomingMessage;
  res: ServerResponse;
  method: string;
  /** Request path without the query string. */
  path: string;
  query: URLSearchParams;
}

export type Handler = (ctx: RequestContext) => void | Promise<void>;

/** Exact method + path routes; anything else answers 404 with the route named. */
export class Router {
  private readonly routes = new Map<string, Handler>();

  add(method: string, path: string, handler: Handler): this {
    const key = `${method.toUpperCase()} ${path}`;
    if (this.routes.has(key)) throw new Error(`route registered twice: ${key}`);
    this.routes.set(key, handler);
    return this;
  }

  get(path: string, handler: Handler): this {
    return this.add('GET', path, handler);
  }

  post(path: string, handler: Handler): this {
    return this.add('POST', path, handler);
  }

  async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const method = (req.method ?? 'GET').toUpperCase();
    const url = new URL(req.url ?? '/', 'http://localhost');
    const ctx: RequestContext = { req, res, method, path: url.pathname, query: url.searchParams };
    const handler = this.routes.get(`${method} ${ctx.path}`);
    if (!handler) {
      sendJson(res, 404, { error: 'Not Found', message: `Route ${method}:${ctx.path} not found` });
      return;
    }
    try {
      await handler(ctx);
    } catch (error) {
      process.stderr.write(`[server] ${method} ${ctx.path} failed: ${errorText(error)}\n`);
      if (!res.headersSent) {
        sendJson(res, 500, { error: 'Internal Server Error', message: 'Internal server error' });
      } else {
        res.destroy();
      }
    }
  }
}

function errorText(error: unknown): string {
  return error instanceof Error ? (error.stack ?? error.message) : String(error);
}
