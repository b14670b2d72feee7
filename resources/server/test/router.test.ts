import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { sendJson } from '../src/http/respond';
import { Router } from '../src/http/router';

let server: Server | undefined;

async function serve(router: Router): Promise<string> {
  server = createServer((req, res) => void router.handle(req, res));
  await new Promise<void>((resolve) => server!.listen(0, '127.0.0.1', resolve));
  return `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
}

afterEach(async () => {
  await new Promise((resolve) => (server ? server.close(resolve) : resolve(undefined)));
  server = undefined;
  vi.restoreAllMocks();
});

describe('Router', () => {
  it('dispatches on method and path, ignoring the query string', async () => {
    const router = new Router()
      .get('/api/thing', ({ res, query }) => sendJson(res, 200, { q: query.get('q') }))
      .post('/api/thing', ({ res }) => sendJson(res, 201, { created: true }));
    const base = await serve(router);
    const get = await fetch(`${base}/api/thing?q=1`);
    expect([get.status, await get.json()]).toEqual([200, { q: '1' }]);
    const post = await fetch(`${base}/api/thing`, { method: 'POST' });
    expect([post.status, await post.json()]).toEqual([201, { created: true }]);
    const del = await fetch(`${base}/api/thing`, { method: 'DELETE' });
    expect([del.status, await del.json()]).toEqual([
      404,
      { error: 'Not Found', message: 'Route DELETE:/api/thing not found' },
    ]);
  });

  it('answers 500 without details when a handler throws', async () => {
    const log = vi.spyOn(process.stderr, 'write').mockReturnValue(true);
    const base = await serve(
      new Router().get('/boom', () => {
        throw new Error('secret detail');
      }),
    );
    const res = await fetch(`${base}/boom`);
    expect(res.status).toBe(500);
    expect(await res.text()).not.toContain('secret detail');
    expect(String(log.mock.calls[0]?.[0])).toContain('GET /boom failed: Error: secret detail');
  });

  it('refuses the same route twice', () => {
    const router = new Router().get('/a', () => {});
    expect(() => router.add('get', '/a', () => {})).toThrow('route registered twice: GET /a');
  });
});
