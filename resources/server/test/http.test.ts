import { request } from 'node:http';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { call } from './support/api';
import { killAll, startServer, type RunningServer } from './support/server-process';

let tmp: string;
let server: RunningServer;
let base: string;

beforeAll(async () => {
  tmp = mkdtempSync(join(tmpdir(), 'tavrin-http-test-'));
  const web = join(tmp, 'web');
  mkdirSync(join(web, 'assets'), { recursive: true });
  writeFileSync(join(web, 'index.html'), '<!doctype html><title>Tavrin</title>');
  writeFileSync(join(web, 'assets', 'index-abc123.js'), 'console.log(1);');
  writeFileSync(join(web, 'assets', 'style-abc123.css'), 'body{}');
  writeFileSync(join(web, 'sw.js'), 'self.addEventListener("push", () => {});');
  writeFileSync(join(web, 'icon-192.png'), Buffer.from('89504e470d0a1a0a', 'hex'));
  writeFileSync(join(web, 'blob.unknownext'), 'x');
  writeFileSync(join(tmp, 'secret.txt'), 'outside the web root');
  symlinkSync(join(tmp, 'secret.txt'), join(web, 'leak.txt'));
  server = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: join(tmp, 'data'), TAVRIN_WEB_DIST: web });
  base = server.baseUrl;
});
afterAll(async () => {
  await server?.stop();
  killAll();
  rmSync(tmp, { recursive: true, force: true });
});

/** A request with exactly this path on the wire (fetch would normalise "..") */
function rawGet(path: string): Promise<{ status: number; body: string }> {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: server.port, path, method: 'GET' }, (res) => {
      let body = '';
      res.setEncoding('utf8').on('data', (chunk: string) => (body += chunk));
      res.on('end', () => resolve({ status: res.statusCode!, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

describe('bad bodies', () => {
  it.each([
    ['{"username": "a",', 400, 'INVALID_JSON'],
    ['[1, 2]', 400, 'INVALID_BODY'],
    ['null', 400, 'INVALID_BODY'],
    ['"text"', 400, 'INVALID_BODY'],
    ['{}', 400, 'INVALID_BODY'],
    ['{"username": 5, "password": "x"}', 400, 'INVALID_BODY'],
    ['{"username": "bob", "password": ["x"]}', 400, 'INVALID_BODY'],
    ['{"username": "bob", "password": "x", "captchaAnswer": "7"}', 400, 'INVALID_BODY'],
  ])('login body %s -> %i %s', async (body, status, code) => {
    const answer = await call(base, 'POST', '/api/auth/login', { body });
    expect([answer.status, answer.body.error]).toEqual([status, code]);
    expect(typeof answer.body.message).toBe('string');
  });

  it('refuses an oversized body by its declared length with 413', async () => {
    const answer = await call(base, 'POST', '/api/auth/register', {
      body: JSON.stringify({ username: 'big', password: 'x'.repeat(70 * 1024) }),
    });
    expect(answer.status).toBe(413);
    expect(answer.body).toMatchObject({ error: 'PAYLOAD_TOO_LARGE', limit: 65536 });
  });

  it('refuses an oversized chunked body with 413', async () => {
    const chunk = new TextEncoder().encode(' '.repeat(16 * 1024));
    let sent = 0;
    const stream = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (sent++ < 8) controller.enqueue(chunk);
        else controller.close();
      },
    });
    const res = await fetch(`${base}/api/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: stream,
      duplex: 'half',
    } as RequestInit);
    expect(res.status).toBe(413);
    expect(((await res.json()) as { error: string }).error).toBe('PAYLOAD_TOO_LARGE');
  });

  it('keeps answering after refusals', async () => {
    expect((await call(base, 'GET', '/api/health')).status).toBe(200);
  });
});

describe('anonymous system calls', () => {
  it('answers /info with the server info record, ignoring a stale bearer token', async () => {
    const answer = await call(base, 'GET', '/api/info', { token: 'stale.token.value' });
    expect(answer.status).toBe(200);
    expect(answer.body).toMatchObject({
      version: '0.1.0',
      enable_registration: true,
      default_language: 'zh-CN',
      deployment_mode: 'self-hosted',
      brand_name: 'Tavrin',
      lan_addrs: [],
      features: { ai_enabled: false, ai_provider: null, oauth_google: false, oauth_microsoft: false },
      capacity: null,
      max_upload_size: expect.any(Number),
    });
    const health = await call(base, 'GET', '/api/health', { token: 'stale.token.value' });
    expect(health.status).toBe(200);
    expect(answer.body.server_id).toBe(health.body.server_id);
  });

  it.each([
    ['POST', '/api/central/auth/login'],
    ['GET', '/api/central/auth/region-hint'],
    ['POST', '/api/central/auth/otp/send'],
    ['GET', '/api/central/web/servers/abc/local-addrs'],
  ])('answers the cloud relay %s %s with 503 CLOUD_UNAVAILABLE', async (method, path) => {
    const answer = await call(base, method, path, method === 'POST' ? { body: { email: 'a@b.co' } } : {});
    expect(answer.status).toBe(503);
    expect(answer.body.error).toBe('CLOUD_UNAVAILABLE');
  });
});

describe('the web application at /', () => {
  it.each([
    ['/', 'text/html; charset=utf-8', 'no-cache', '<!doctype html><title>Tavrin</title>'],
    ['/index.html', 'text/html; charset=utf-8', 'no-cache', '<!doctype html><title>Tavrin</title>'],
    ['/assets/index-abc123.js', 'text/javascript; charset=utf-8', 'public, max-age=31536000, immutable', 'console.log(1);'],
    ['/assets/style-abc123.css', 'text/css; charset=utf-8', 'public, max-age=31536000, immutable', 'body{}'],
    ['/sw.js', 'text/javascript; charset=utf-8', 'no-cache', 'self.addEventListener("push", () => {});'],
    ['/blob.unknownext', 'application/octet-stream', 'no-cache', 'x'],
  ])('serves %s as %s', async (path, type, cache, text) => {
    const res = await fetch(`${base}${path}`);
    expect(res.status).toBe(200);
    expect(res.headers.get('content-type')).toBe(type);
    expect(res.headers.get('cache-control')).toBe(cache);
    expect(res.headers.get('x-content-type-options')).toBe('nosniff');
    expect(await res.text()).toBe(text);
  });

  it('serves binary files intact and revalidates with ETag', async () => {
    const res = await fetch(`${base}/icon-192.png`);
    expect(res.headers.get('content-type')).toBe('image/png');
    expect(Buffer.from(await res.arrayBuffer()).toString('hex')).toBe('89504e470d0a1a0a');
    const again = await fetch(`${base}/icon-192.png`, { headers: { 'If-None-Match': res.headers.get('etag')! } });
    expect(again.status).toBe(304);
  });

  it('answers HEAD without a body', async () => {
    const res = await fetch(`${base}/sw.js`, { method: 'HEAD' });
    expect(res.status).toBe(200);
    expect(res.headers.get('content-length')).toBe('40');
    expect(await res.text()).toBe('');
  });

  it.each([
    '/../secret.txt',
    '/assets/../../secret.txt',
    '/%2e%2e/secret.txt',
    '/assets/%2E%2E/%2E%2E/secret.txt',
    '/..%2fsecret.txt',
    '/..%5csecret.txt',
    '/leak.txt',
    '/assets/',
    '/assets',
    '/missing.js',
    '/%00',
    '/%E0%A4%A',
    '/api/',
    '/api/index.html',
  ])('refuses %s with the route 404', async (path) => {
    const answer = await rawGet(path);
    expect(answer.status).toBe(404);
    expect(JSON.parse(answer.body).error).toBe('Not Found');
    expect(answer.body).not.toContain('outside the web root');
  });

  it('serves files to GET and HEAD only', async () => {
    const answer = await call(base, 'POST', '/index.html', { body: {} });
    expect(answer.status).toBe(404);
    expect(answer.body).toEqual({ error: 'Not Found', message: 'Route POST:/index.html not found' });
  });
});
