import type { IncomingMessage, ServerResponse } from 'node:http';
import { HttpError } from './errors';
import type { OriginPolicy } from './origins';
import { sendError } from './respond';

const ALLOWED_METHODS = 'GET, POST, PUT, PATCH, DELETE, OPTIONS';
const DEFAULT_ALLOWED_HEADERS = 'Authorization, Content-Type';
const HEADER_LIST = /^[A-Za-z0-9!#$%&'*+.^_`|~-]+(\s*,\s*[A-Za-z0-9!#$%&'*+.^_`|~-]+)*$/;

/** Anonymous and without user data: any page may read it (LAN and connection probes). */
const OPEN_PATH = '/api/health';

function pathOf(url: string | undefined): string {
  const text = url ?? '/';
  const q = text.indexOf('?');
  return q < 0 ? text : text.slice(0, q);
}

function shown(origin: string): string {
  return JSON.stringify(origin.length > 200 ? `${origin.slice(0, 200)}…` : origin);
}

export const hostRefused = (): HttpError =>
  new HttpError(403, 'HOST_NOT_ALLOWED', 'This server is not reached under that name; an administrator can add it to TAVRIN_ALLOWED_ORIGINS');

export const originRefused = (origin: string): HttpError =>
  new HttpError(403, 'ORIGIN_NOT_ALLOWED', `Pages of ${shown(origin)} may not call this server; an administrator can list the origin in TAVRIN_ALLOWED_ORIGINS`);

/**
 * Checks Host and Origin before any route runs and marks the answer for the calling page.
 * Returns true when it has answered (a preflight or a refusal), false when the route runs.
 *
 * - No Origin: not a cross-origin browser call (tools, same-origin navigation): passes.
 * - A trusted origin: echoed, preflights granted (private-network access included).
 * - Any other origin: `/api/health` answers with `*` and no private-network grant; everything else
 *   is refused with 403, preflight or not (a form post needs no preflight to reach the server).
 */
export function guardRequest(req: IncomingMessage, res: ServerResponse, policy: OriginPolicy): boolean {
  if (!policy.hostAllowed(req.headers.host)) {
    sendError(res, hostRefused());
    return true;
  }
  res.setHeader('Vary', 'Origin');
  const origin = req.headers.origin;
  const preflight = req.method === 'OPTIONS' && req.headers['access-control-request-method'] !== undefined;
  if (origin === undefined) {
    if (preflight) answerPreflight(req, res, false);
    return preflight;
  }
  if (policy.originAllowed(origin)) {
    res.setHeader('Access-Control-Allow-Origin', origin);
    if (preflight) answerPreflight(req, res, true);
    return preflight;
  }
  if (pathOf(req.url) === OPEN_PATH) {
    res.setHeader('Access-Control-Allow-Origin', '*');
    if (preflight) answerPreflight(req, res, false);
    return preflight;
  }
  sendError(res, originRefused(origin));
  return true;
}

/** Answers a preflight (OPTIONS with Access-Control-Request-Method). */
function answerPreflight(req: IncomingMessage, res: ServerResponse, trusted: boolean): void {
  const requested = req.headers['access-control-request-headers'];
  const headers = requested !== undefined && HEADER_LIST.test(requested.trim()) ? requested.trim() : DEFAULT_ALLOWED_HEADERS;
  res.setHeader('Access-Control-Allow-Methods', ALLOWED_METHODS);
  res.setHeader('Access-Control-Allow-Headers', headers);
  res.setHeader('Access-Control-Max-Age', '600');
  // Chromium asks before a public page may reach a loopback or LAN address: only trusted pages may.
  if (trusted && req.headers['access-control-request-private-network'] === 'true') {
    res.setHeader('Access-Control-Allow-Private-Network', 'true');
  }
  res.setHeader('Vary', 'Origin, Access-Control-Request-Headers, Access-Control-Request-Private-Network');
  res.writeHead(204, { 'Content-Length': '0' });
  res.end();
}
