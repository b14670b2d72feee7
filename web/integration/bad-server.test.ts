// The client against servers that misbehave: HTML pages, no answer, dropped connections.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { isCloudTransportError } from '../core/api/cloud';
import { UnexpectedAnswerError, getErrorMessage, getErrorStatus } from '../core/api/errors';
import { api } from '../core/api/http';
import { getAccessToken, getRefreshToken, setTokens } from '../core/api/tokens';
import { authApi } from '../core/api/clients/auth';
import { shelfApi } from '../core/api/clients/library';
import { noteApi } from '../core/api/clients/notes';
import { systemApi } from '../core/api/clients/system';
import { fetchWsTicket } from '../core/api/ws';

type Behaviour = 'html' | 'html-error' | 'hang' | 'drop' | 'html-401';
let behaviour: Behaviour = 'html';
const seenPaths: string[] = [];
const HTML = '<!doctype html><html><body><h1>Welcome to the captive portal</h1></body></html>';

function handle(req: IncomingMessage, res: ServerResponse): void {
  // CORS, as a proxy in front of a real server would pass it through.
  res.setHeader('Access-Control-Allow-Origin', req.headers.origin ?? '*');
  if (req.method === 'OPTIONS') {
    res.writeHead(204, { 'Access-Control-Allow-Methods': 'GET, POST, PATCH, PUT, DELETE', 'Access-Control-Allow-Headers': 'Authorization, Content-Type' });
    res.end();
    return;
  }
  seenPaths.push(`${req.method} ${req.url}`);
  switch (behaviour) {
    case 'html':
      res.writeHead(200, { 'Content-Type': 'text/html' }).end(HTML);
      return;
    case 'html-error':
      res.writeHead(502, { 'Content-Type': 'text/html' }).end('<html><body>502 Bad Gateway</body></html>');
      return;
    case 'html-401':
      res.writeHead(req.url?.endsWith('/auth/refresh') ? 200 : 401, { 'Content-Type': 'text/html' }).end(HTML);
      return;
    case 'hang':
      return; // never answers
    case 'drop':
      req.socket.destroy();
      return;
  }
}

let server: Server;
const unhandled: unknown[] = [];
const onUnhandled = (reason: unknown): void => {
  unhandled.push(reason);
};

beforeAll(async () => {
  server = createServer(handle);
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  process.on('unhandledRejection', onUnhandled);
});

afterAll(async () => {
  process.off('unhandledRejection', onUnhandled);
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});

beforeEach(() => {
  localStorage.clear();
  seenPaths.length = 0;
  window.__TAVRIN_API_BASE__ = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterEach(async () => {
  // Give stray promise rejections a turn to surface before checking.
  await new Promise((resolve) => setTimeout(resolve, 20));
  expect(unhandled).toEqual([]);
});

const failureOf = (call: () => Promise<unknown>): Promise<unknown> => call().then(
  (value) => ({ resolvedWith: value }),
  (error: unknown) => error,
);

describe('a server answering HTML', () => {
  it.each<[string, () => Promise<unknown>, RegExp]>([
    ['health', () => systemApi.health(), /^unexpected answer from GET \/health: not a JSON object$/],
    ['a list', () => shelfApi.list(), /^unexpected answer from GET \/shelves: no items list$/],
    ['a note save', () => noteApi.update(1, { title: 't' }), /^unexpected answer from PATCH \/notes\/1: not a JSON object$/],
    ['a socket ticket', () => fetchWsTicket('sync'), /^ws-ticket: empty response$/],
  ])('%s fails with a clear error', async (_name, call, message) => {
    behaviour = 'html';
    const failure = await failureOf(call);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toMatch(message);
  });

  it('sign-in stops at the challenge and sends no password', async () => {
    behaviour = 'html';
    const failure = await failureOf(() => authApi.login('amy', 'pw-secret', null));
    expect(failure).toBeInstanceOf(UnexpectedAnswerError);
    expect(seenPaths).toEqual(['POST /api/auth/login-challenge']);
  });

  it('an HTML error page gives the status and the exception text', async () => {
    behaviour = 'html-error';
    const failure = await failureOf(() => systemApi.info());
    expect(getErrorStatus(failure)).toBe(502);
    expect(getErrorMessage(failure)).toBe('Request failed with status code 502');
  });

  it('an HTML answer to the refresh keeps the session and returns the 401', async () => {
    behaviour = 'html-401';
    setTokens('stale', 'r1');
    const failure = await failureOf(() => shelfApi.list());
    expect(getErrorStatus(failure)).toBe(401);
    expect([getAccessToken(), getRefreshToken()]).toEqual(['stale', 'r1']);
    expect(seenPaths).toEqual(['GET /api/shelves', 'POST /api/auth/refresh']);
  });
});

describe('a server that never answers', () => {
  it.each<[string, () => Promise<unknown>]>([
    ['a call with its own time-out', () => api.get('/health', { timeout: 300 })],
    ['a note save with a save time-out', () => noteApi.update('n1', { content: 'x' }, { timeoutMs: 300 })],
  ])('%s fails with ECONNABORTED', async (_name, call) => {
    behaviour = 'hang';
    const failure = await failureOf(call);
    expect(failure).toMatchObject({ code: 'ECONNABORTED' });
    expect(getErrorStatus(failure)).toBeUndefined();
    expect(getErrorMessage(failure)).toMatch(/timeout of 300ms exceeded/);
  });
});

describe('a server that drops the connection', () => {
  it.each<[string, () => Promise<unknown>]>([
    ['a GET', () => systemApi.health()],
    ['sign-in', () => authApi.login('amy', 'pw', null)],
    ['a socket ticket', () => fetchWsTicket('notify')],
  ])('%s fails as a network error without an answer', async (_name, call) => {
    behaviour = 'drop';
    const failure = await failureOf(call);
    expect(failure).toMatchObject({ code: 'ERR_NETWORK' });
    expect(getErrorStatus(failure)).toBeUndefined();
    expect(getErrorMessage(failure)).toBe('Network Error');
    expect(isCloudTransportError(failure)).toBe(true);
  });
});
