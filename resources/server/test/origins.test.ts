// Which pages and host names the server answers: trusted page origins get CORS grants, any other
// web site is refused (so it cannot drive the local server through the user's browser), and a
// Host that is not one of the server's names is refused (DNS rebinding).
import { request } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { register } from './support/api';
import { killAll, runToExit, startServer, type RunningServer } from './support/server-process';

let tmp: string;
let server: RunningServer;
let base: string;
let port: number;

beforeAll(async () => {
  tmp = mkdtempSync(join(tmpdir(), 'tavrin-origins-test-'));
  server = await startServer({
    TAVRIN_PORT: '0',
    TAVRIN_DATA_DIR: tmp,
    TAVRIN_WEB_DIST: '',
    TAVRIN_PUBLIC_URL: 'https://notes.example.com/tavrin',
    TAVRIN_TUNNEL_URL: 'https://box.tunnel.example',
    TAVRIN_ALLOWED_ORIGINS: ' http://localhost:5173 , https://Admin.Example:8443/',
  });
  base = server.baseUrl;
  port = server.port;
});
afterAll(async () => {
  await server?.stop();
  killAll();
  rmSync(tmp, { recursive: true, force: true });
});

interface RawAnswer {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  body: any;
}

/** One request with exactly these headers (fetch would not let a test set Host). */
function raw(method: string, path: string, headers: Record<string, string>, body?: string): Promise<RawAnswer> {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path, method, headers, setHost: !('Host' in headers) }, (res) => {
      let text = '';
      res.setEncoding('utf8').on('data', (chunk: string) => (text += chunk));
      res.on('end', () => {
        let parsed: unknown = text;
        try {
          parsed = text === '' ? null : JSON.parse(text);
        } catch {
          // keep the text
        }
        resolve({ status: res.statusCode!, headers: res.headers, body: parsed });
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

const preflight = (path: string, origin: string, extra: Record<string, string> = {}) =>
  raw('OPTIONS', path, {
    Origin: origin,
    'Access-Control-Request-Method': 'POST',
    'Access-Control-Request-Headers': 'authorization,content-type',
    'Access-Control-Request-Private-Network': 'true',
    ...extra,
  });

const trustedOrigins = () => [
  ['the desktop page', 'tavrin://localhost'],
  ['the served app on 127.0.0.1', `http://127.0.0.1:${port}`],
  ['the served app on localhost', `http://localhost:${port}`],
  ['the public address', 'https://notes.example.com'],
  ['the tunnel address', 'https://box.tunnel.example'],
  ['a listed origin', 'http://localhost:5173'],
  ['a listed origin, as browsers spell it', 'https://admin.example:8443'],
];

const foreignOrigins = () => [
  ['any web site', 'http://evil.example'],
  ['an opaque origin', 'null'],
  ['a LAN page', 'http://192.168.1.20:8080'],
  ['another loopback port', 'http://127.0.0.1:1'],
  ['https on the own port', `https://127.0.0.1:${port}`],
  ['a look-alike of the public address', 'https://notes.example.com.evil.example'],
  ['the public host over http', 'http://notes.example.com'],
  ['a neighbour of a listed origin', 'http://localhost:5174'],
  ['another custom-scheme page', 'tavrin://evil'],
];

describe('trusted page origins', () => {
  it('grants every trusted origin a preflight, private-network access included', async () => {
    for (const [what, origin] of trustedOrigins()) {
      const res = await preflight('/api/auth/login', origin!);
      expect([what, res.status], origin).toEqual([what, 204]);
      expect(res.headers['access-control-allow-origin'], what).toBe(origin);
      expect(res.headers['access-control-allow-methods'], what).toContain('PATCH');
      expect(res.headers['access-control-allow-headers'], what).toBe('authorization,content-type');
      expect(res.headers['access-control-allow-private-network'], what).toBe('true');
    }
  });

  it('allows the default headers and no private-network access unless asked', async () => {
    const res = await raw('OPTIONS', '/api/auth/login', { Origin: 'tavrin://localhost', 'Access-Control-Request-Method': 'POST' });
    expect(res.status).toBe(204);
    expect(res.headers['access-control-allow-headers']).toBe('Authorization, Content-Type');
    expect(res.headers['access-control-allow-private-network']).toBeUndefined();
  });

  it('marks real answers, errors included, for the calling origin', async () => {
    for (const path of ['/api/health', '/api/users/me', '/api/nope']) {
      const res = await fetch(`${base}${path}`, { headers: { Origin: 'tavrin://localhost' } });
      expect(res.headers.get('access-control-allow-origin'), path).toBe('tavrin://localhost');
      expect(res.headers.get('vary'), path).toContain('Origin');
    }
  });

  it('lets a trusted page register and sign in', async () => {
    const headers = { Origin: 'tavrin://localhost', 'Content-Type': 'application/json' };
    const created = await raw('POST', '/api/auth/register', headers, JSON.stringify({ username: 'page_user', password: 'page-pass-1' }));
    expect(created.status).toBe(201);
    const signedIn = await raw('POST', '/api/auth/login', headers, JSON.stringify({ username: 'page_user', password: 'page-pass-1' }));
    expect(signedIn.status).toBe(200);
    expect(signedIn.headers['access-control-allow-origin']).toBe('tavrin://localhost');
  });

  it('serves clients that send no Origin (tools, benchmarks, same-origin navigation)', async () => {
    expect((await raw('GET', '/api/auth/captcha', {})).status).toBe(200);
    const res = await raw('OPTIONS', '/api/auth/login', { 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Private-Network': 'true' });
    expect(res.status).toBe(204);
    expect(res.headers['access-control-allow-origin']).toBeUndefined();
    expect(res.headers['access-control-allow-private-network']).toBeUndefined();
  });
});

describe('pages of other origins', () => {
  it('refuses their preflights without any grant', async () => {
    for (const [what, origin] of foreignOrigins()) {
      const res = await preflight('/api/auth/login', origin!);
      expect([what, res.status, res.body?.error]).toEqual([what, 403, 'ORIGIN_NOT_ALLOWED']);
      expect(res.headers['access-control-allow-origin'], what).toBeUndefined();
      expect(res.headers['access-control-allow-private-network'], what).toBeUndefined();
      expect(res.headers['access-control-allow-methods'], what).toBeUndefined();
    }
  });

  it('refuses the requests that need no preflight, so a form post creates nothing', async () => {
    for (const [what, origin] of foreignOrigins()) {
      const form = await raw('POST', '/api/auth/register', { Origin: origin!, 'Content-Type': 'text/plain' }, JSON.stringify({ username: 'forged_user', password: 'forged-pass' }));
      expect([what, form.status, form.body.error]).toEqual([what, 403, 'ORIGIN_NOT_ALLOWED']);
      expect(typeof form.body.message).toBe('string');
      expect(form.headers['access-control-allow-origin'], what).toBeUndefined();
      const captcha = await raw('GET', '/api/auth/captcha', { Origin: origin! });
      expect([what, captcha.status, captcha.headers['access-control-allow-origin']]).toEqual([what, 403, undefined]);
      const login = await raw('POST', '/api/auth/login', { Origin: origin!, 'Content-Type': 'text/plain' }, JSON.stringify({ username: 'page_user', password: 'guess' }));
      expect([what, login.status, login.body.error]).toEqual([what, 403, 'ORIGIN_NOT_ALLOWED']);
    }
    // Nothing was created: the name is still free.
    expect((await register(base, 'forged_user', 'forged-pass')).user.username).toBe('forged_user');
  });

  it('may read /api/health only, without credentials or private-network access', async () => {
    for (const [what, origin] of foreignOrigins()) {
      const res = await raw('GET', '/api/health', { Origin: origin! });
      expect([what, res.status, res.headers['access-control-allow-origin']]).toEqual([what, 200, '*']);
      expect(res.body.ok, what).toBe(true);
      const pre = await raw('OPTIONS', '/api/health', {
        Origin: origin!,
        'Access-Control-Request-Method': 'GET',
        'Access-Control-Request-Private-Network': 'true',
      });
      expect([what, pre.status, pre.headers['access-control-allow-origin']]).toEqual([what, 204, '*']);
      expect(pre.headers['access-control-allow-private-network'], what).toBeUndefined();
      expect(pre.headers['access-control-allow-credentials'], what).toBeUndefined();
    }
  });
});

describe('host names', () => {
  const allowed = () => [
    `127.0.0.1:${port}`,
    `localhost:${port}`,
    `LOCALHOST:${port}`,
    `[::1]:${port}`,
    'notes.example.com',
    'notes.example.com.',
    'box.tunnel.example:443',
    'admin.example:8443',
    'localhost:5173',
  ];
  const refused = () => [
    'evil.example',
    `evil.example:${port}`,
    `rebind.evil.example:${port}`,
    '127.0.0.1:1',
    'localhost',
    `192.168.1.20:${port}`,
    `127.0.0.2:${port}`,
    'notes.example.com.evil.example',
    `localhost:${port}x`,
    '[::1',
    '',
  ];

  it('answers under its own names', async () => {
    for (const host of allowed()) {
      const res = await raw('GET', '/api/auth/captcha', { Host: host });
      expect([host, res.status]).toEqual([host, 200]);
    }
  });

  it('refuses any other name, /api/health and preflights included', async () => {
    for (const host of refused()) {
      for (const [method, path, headers] of [
        ['GET', '/api/health', {}],
        ['GET', '/api/auth/captcha', {}],
        ['GET', '/', {}],
        ['OPTIONS', '/api/auth/login', { Origin: 'tavrin://localhost', 'Access-Control-Request-Method': 'POST' }],
      ] as const) {
        const res = await raw(method, path, { Host: host, ...headers });
        expect([host, method, path, res.status, res.body?.error]).toEqual([host, method, path, 403, 'HOST_NOT_ALLOWED']);
        expect(res.headers['access-control-allow-origin']).toBeUndefined();
      }
    }
  });
});

describe('sockets', () => {
  /** "open" when the upgrade was accepted (the ticket is checked after it), else the HTTP status. */
  function upgrade(options: { origin?: string; host?: string }, path: string): Promise<string | number> {
    return new Promise((resolve) => {
      const headers: Record<string, string> = options.host === undefined ? {} : { Host: options.host };
      const socket = new WebSocket(`ws://127.0.0.1:${port}${path}?ticket=none`, { origin: options.origin, headers });
      socket.once('open', () => {
        resolve('open');
        socket.terminate();
      });
      socket.once('unexpected-response', (_req, res) => {
        resolve(res.statusCode!);
        res.resume();
      });
      socket.once('error', () => {});
    });
  }

  it('notification and co-editing sockets open for trusted pages and clients without an Origin, and refuse other pages and names', async () => {
    const cases: [string, { origin?: string; host?: string }, string | number][] = [
      ['no Origin', {}, 'open'],
      ['the desktop page', { origin: 'tavrin://localhost' }, 'open'],
      ['the served app', { origin: `http://localhost:${port}`, host: `localhost:${port}` }, 'open'],
      ['a listed origin', { origin: 'http://localhost:5173' }, 'open'],
      ['any web site', { origin: 'http://evil.example' }, 403],
      ['an opaque origin', { origin: 'null' }, 403],
      ['a rebinding name', { host: `rebind.evil.example:${port}` }, 403],
      ['a rebinding name with its own page', { origin: `http://rebind.evil.example:${port}`, host: `rebind.evil.example:${port}` }, 403],
    ];
    for (const path of ['/notifications/ws', '/sync/0123456789abcdef01234567']) {
      for (const [what, options, expected] of cases) expect([path, what, await upgrade(options, path)]).toEqual([path, what, expected]);
    }
  });
});

describe('settings', () => {
  it.each([['*'], ['null'], ['https://a.example/path'], ['not an origin'], ['https://a.example,ftp:']])(
    'refuses TAVRIN_ALLOWED_ORIGINS=%s at start',
    async (value) => {
      const result = await runToExit({ TAVRIN_PORT: '0', TAVRIN_WEB_DIST: '', TAVRIN_ALLOWED_ORIGINS: value });
      expect(result.code).toBe(1);
      expect(result.stderr).toMatch(/TAVRIN_ALLOWED_ORIGINS/);
    },
  );

  it('refuses a bad TAVRIN_TUNNEL_URL at start', async () => {
    const result = await runToExit({ TAVRIN_PORT: '0', TAVRIN_WEB_DIST: '', TAVRIN_TUNNEL_URL: 'ftp://box.example' });
    expect([result.code, /TAVRIN_TUNNEL_URL/.test(result.stderr)]).toEqual([1, true]);
  });
});
