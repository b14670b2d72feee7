import type { IncomingMessage, ServerResponse } from 'node:http';
import { HttpError } from './errors';
import { sendJson, sendRefusal } from './respond';

export interface RequestContext {
  req: IncomingMessage;
  res: ServerResponse;
  method: string;
  /** Request path without the query string. */
  path: string;
  query: URLSearchParams;
}

export type Handler = (ctx: RequestContext) => void | Promise<void>;

export function notFound(method: string, path: string): HttpError {
  return new HttpError(404, 'Not Found', `Route ${method}:${path} not found`);
}

function splitUrl(url: string): { path: string; search: string } {
  if (!url.startsWith('/')) {
    // Absolute form ("http://host/path"): rare, let URL take it apart.
    try {
      const parsed = new URL(url);
      return { path: parsed.pathname, search: parsed.search.slice(1) };
    } catch {
      return { path: url, search: '' };
    }
  }
  const q = url.indexOf('?');
  return q < 0 ? { path: url, search: '' } : { path: url.slice(0, q), search: url.slice(q + 1) };
}

/**
 * Exact method + path routes, then path-prefix routes (any method), then the fallback;
 * without a fallback anything else answers 404 with the route named.
 */
export class Router {
  private readonly routes = new Map<string, Handler>();
  private readonly prefixes: { prefix: string; handler: Handler }[] = [];
  private fallbackHandler: Handler | null = null;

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

  patch(path: string, handler: Handler): this {
    return this.add('PATCH', path, handler);
  }

  /** Every method on every path that starts with prefix. */
  prefix(prefix: string, handler: Handler): this {
    this.prefixes.push({ prefix, handler });
    return this;
  }

  fallback(handler: Handler): this {
    this.fallbackHandler = handler;
    return this;
  }

  async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const method = (req.method ?? 'GET').toUpperCase();
    const { path, search } = splitUrl(req.url ?? '/');
    let query: URLSearchParams | undefined;
    const ctx: RequestContext = {
      req,
      res,
      method,
      path,
      // Built on first use: most calls never read it.
      get query() {
        return (query ??= new URLSearchParams(search));
      },
    };
    const handler =
      this.routes.get(`${method} ${path}`) ??
      this.prefixes.find((entry) => path.startsWith(entry.prefix))?.handler ??
      this.fallbackHandler;
    try {
      if (!handler) throw notFound(method, path);
      await handler(ctx);
    } catch (error) {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      if (error instanceof HttpError) {
        sendRefusal(req, res, error);
        return;
      }
      process.stderr.write(`[server] ${method} ${path} failed: ${errorText(error)}\n`);
      sendJson(res, 500, { error: 'INTERNAL_ERROR', message: 'Internal server error' });
    }
  }
}

function errorText(error: unknown): string {
  return error instanceof Error ? (error.stack ?? error.message) : String(error);
}
