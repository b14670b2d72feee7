import type { Handler, RequestContext, Router } from './router';
import { notFound } from './router';

export type ParamHandler = (ctx: RequestContext, params: string[]) => void | Promise<void>;

/**
 * Routes below one prefix whose path segments hold ids, e.g. for the prefix "/api/notes/":
 * `[['GET', ':id/meta', handler]]` matches GET /api/notes/abc/meta with params ["abc"].
 * Anything else below the prefix answers the router's 404.
 */
export function resourceRoutes(router: Router, prefix: string, table: [method: string, pattern: string, handler: ParamHandler][]): void {
  const compiled = table.map(([method, pattern, handler]) => ({ method, parts: pattern.split('/'), handler }));
  const dispatch: Handler = (ctx) => {
    const segments = ctx.path.slice(prefix.length).split('/');
    for (const route of compiled) {
      if (route.method !== ctx.method || route.parts.length !== segments.length) continue;
      const params: string[] = [];
      let matched = true;
      for (let i = 0; i < segments.length && matched; i++) {
        const part = route.parts[i]!;
        const segment = segments[i]!;
        if (part.startsWith(':')) {
          const value = decodeSegment(segment);
          if (value === null || value === '') matched = false;
          else params.push(value);
        } else if (part !== segment) {
          matched = false;
        }
      }
      if (matched) return route.handler(ctx, params);
    }
    throw notFound(ctx.method, ctx.path);
  };
  router.prefix(prefix, dispatch);
}

function decodeSegment(segment: string): string | null {
  try {
    return decodeURIComponent(segment);
  } catch {
    return null;
  }
}
