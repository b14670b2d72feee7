import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { healthUrl, normaliseServerAddress, testServerConnection } from './connection-test';

describe('address forms', () => {
  it.each([
    ['  notes.example.com/  ', 'https://notes.example.com/api/health'],
    ['http://10.0.0.5:38080/api', 'http://10.0.0.5:38080/api/health'],
    ['http://10.0.0.5:38080/api/', 'http://10.0.0.5:38080/api/health'],
    ['https://a.example/base', 'https://a.example/base/api/health'],
    // Only the lower-case scheme counts as a scheme.
    ['HTTP://a.example', 'https://HTTP://a.example/api/health'],
  ])('%j is tested at %s', (typed, url) => {
    expect(healthUrl(typed)).toBe(url);
  });

  it('stores the trimmed address with https in front, without adding /api', () => {
    expect(normaliseServerAddress(' a.example/ ')).toBe('https://a.example/');
    expect(normaliseServerAddress('http://a:1')).toBe('http://a:1');
  });
});

// A real HTTP server on loopback answering per path.
let server: Server;
let origin = '';
const answers: Record<string, (res: import('node:http').ServerResponse) => void> = {
  '/ok/api/health': (res) => res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"ok":true,"version":"1.2"}'),
  '/false/api/health': (res) => res.writeHead(200).end('{"ok":false}'),
  '/no-ok/api/health': (res) => res.writeHead(200).end('{"status":"fine"}'),
  '/html/api/health': (res) => res.writeHead(200, { 'Content-Type': 'text/html' }).end('<html>hi</html>'),
  '/down/api/health': (res) => res.writeHead(503).end('{"ok":false}'),
  '/slow/api/health': () => undefined,
};

beforeAll(async () => {
  server = createServer((req, res) => {
    const answer = answers[req.url ?? ''];
    if (answer) answer(res);
    else res.writeHead(404).end();
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(async () => {
  server.closeAllConnections();
  await new Promise((done) => server.close(done));
});

describe('testServerConnection', () => {
  it('passes with the parsed health answer', async () => {
    expect(await testServerConnection(`${origin}/ok/`)).toEqual({ ok: true, info: { ok: true, version: '1.2' } });
  });

  it.each([
    ['an ok field that is false', '/false', 'Unexpected response format'],
    ['a body without ok', '/no-ok', 'Unexpected response format'],
    ['a 5xx', '/down', 'HTTP 503'],
    ['a missing route', '/nothing', 'HTTP 404'],
  ])('fails on %s', async (_name, path, error) => {
    expect(await testServerConnection(origin + path)).toEqual({ ok: false, error });
  });

  it('fails on an HTML page with the JSON parser message', async () => {
    const result = await testServerConnection(`${origin}/html`);
    expect(result.ok).toBe(false);
    expect(!result.ok && result.error).toMatch(/JSON/);
  });

  it('times out on a server that does not answer', async () => {
    expect(await testServerConnection(`${origin}/slow`, { timeoutMs: 200 })).toEqual({ ok: false, error: 'Connection timed out' });
  });

  it('reports a refused connection with the failure message', async () => {
    const result = await testServerConnection('http://127.0.0.1:1');
    expect(result.ok).toBe(false);
    expect(!result.ok && result.error).toBeTruthy();
  });

  it('uses "Connection failed" when the failure has no message', async () => {
    const fetchImpl = (() => Promise.reject(new Error(''))) as typeof fetch;
    expect(await testServerConnection('a.example', { fetchImpl })).toEqual({ ok: false, error: 'Connection failed' });
  });
});
