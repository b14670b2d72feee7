import BetterSqlite3 from 'better-sqlite3';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { signAccessToken } from '../src/auth/jwt';
import { Sealer } from '../src/crypto/seal';
import { call, challenge, encryptPassword, register, solveCaptcha, type Account } from './support/api';
import { killAll, startServer, type RunningServer } from './support/server-process';

const KEY = '5c'.repeat(32);
let tmp: string;
let dataDir: string;
let server: RunningServer;
let base: string;
/** Every password sent in this file: none of them may be found in the database or the log. */
const passwordsUsed = new Set<string>();

const countRows = (table: string): number => {
  const db = new BetterSqlite3(join(dataDir, 'tavrin.db'), { readonly: true });
  try {
    return (db.prepare(`SELECT COUNT(*) AS n FROM ${table}`).get() as { n: number }).n;
  } finally {
    db.close();
  }
};

async function account(username: string, password = `pw-${username}-123`, extra: Record<string, unknown> = {}): Promise<Account> {
  passwordsUsed.add(password);
  return register(base, username, password, extra);
}

const login = (body: Record<string, unknown>) => {
  if (typeof body.password === 'string') passwordsUsed.add(body.password);
  return call(base, 'POST', '/api/auth/login', { body });
};

beforeAll(async () => {
  tmp = mkdtempSync(join(tmpdir(), 'tavrin-auth-test-'));
  dataDir = join(tmp, 'data');
  server = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: dataDir, ENCRYPTION_KEY: KEY, TAVRIN_WEB_DIST: '' });
  base = server.baseUrl;
});
afterAll(async () => {
  await server?.stop();
  killAll();
  rmSync(tmp, { recursive: true, force: true });
});

describe('register', () => {
  it('creates the first user as admin and later ones as users, signed in at once', async () => {
    const first = await account('admin_one', 'first-password', { email: 'Admin@Example.com' });
    expect(first.user).toMatchObject({ username: 'admin_one', email: 'Admin@Example.com', role: 'admin', language: 'en-US', notebook_max_depth: 5 });
    expect(first.access_token.split('.')).toHaveLength(3);
    const payload = JSON.parse(Buffer.from(first.access_token.split('.')[1]!, 'base64url').toString());
    expect(payload.exp - Math.floor(Date.now() / 1000)).toBeGreaterThan(3500);
    expect(first.refresh_token).toMatch(/^[A-Za-z0-9_-]{43}$/);
    const second = await account('张三');
    expect(second.user).toMatchObject({ username: '张三', email: null, role: 'user' });
    expect((await account('someone@example.org')).user.username).toBe('someone@example.org');
    const defaultLanguage = await call(base, 'POST', '/api/auth/register', { body: { username: 'no_language', password: 'secret-1' } });
    expect(defaultLanguage.body.user.language).toBe('zh-CN');
  });

  it.each([
    [{ username: 'a', password: 'secret-1' }],
    [{ username: 'x'.repeat(33), password: 'secret-1' }],
    [{ username: 'has space', password: 'secret-1' }],
    [{ username: 'bad!name', password: 'secret-1' }],
    [{ username: 42, password: 'secret-1' }],
    [{ password: 'secret-1' }],
    [{ username: 'valid_name', password: '12345' }],
    [{ username: 'valid_name', password: 123456 }],
    [{ username: 'valid_name' }],
    [{ username: 'valid_name', password: 'secret-1', email: 'not-an-email' }],
    [{ username: 'valid_name', password: 'secret-1', email: 7 }],
    [{ username: 'valid_name', password: 'secret-1', language: 'EN_us!' }],
  ])('refuses %j with 400 INVALID_BODY and stores nothing', async (body) => {
    const before = countRows('users');
    const answer = await call(base, 'POST', '/api/auth/register', { body });
    expect([answer.status, answer.body.error]).toEqual([400, 'INVALID_BODY']);
    expect(countRows('users')).toBe(before);
  });

  it.each([
    [{ username: 'ADMIN_ONE', password: 'secret-1' }, 'USERNAME_TAKEN'],
    [{ username: 'admin@example.com', password: 'secret-1' }, 'USERNAME_TAKEN'],
    [{ username: 'fresh_name', password: 'secret-1', email: 'admin@EXAMPLE.com' }, 'EMAIL_TAKEN'],
    [{ username: 'admin_one', password: 'secret-1', email: 'admin@example.com' }, 'USERNAME_OR_EMAIL_TAKEN'],
  ])('refuses %j with 409 %s and lists no accounts outside desktop mode', async (body, code) => {
    const before = countRows('users');
    const answer = await call(base, 'POST', '/api/auth/register', { body });
    expect([answer.status, answer.body.error]).toEqual([409, code]);
    expect(answer.body.existingUsers).toBeUndefined();
    expect(countRows('users')).toBe(before);
  });
});

describe('login', () => {
  let alice: Account;
  beforeAll(async () => {
    alice = await account('alice', 'alice-password', { email: 'alice@example.com' });
  });

  it('signs in with the plain body, by user name or e-mail address', async () => {
    for (const username of ['alice', 'ALICE', 'alice@example.com', ' alice ']) {
      const answer = await login({ username, password: 'alice-password' });
      expect(answer.status).toBe(200);
      expect(answer.body.user).toMatchObject({ id: alice.user.id, username: 'alice' });
      expect((await call(base, 'GET', '/api/users/me', { token: answer.body.access_token })).body.id).toBe(alice.user.id);
    }
  });

  it.each([
    [{ username: 'alice', password: 'wrong-password' }],
    [{ username: 'nobody_here', password: 'alice-password' }],
  ])('refuses %j with 401 INVALID_CREDENTIALS and starts no session', async (body) => {
    const before = countRows('sessions');
    const answer = await login(body);
    expect(answer.body).toEqual({ error: 'INVALID_CREDENTIALS', message: 'Wrong username or password' });
    expect(answer.status).toBe(401);
    expect(countRows('sessions')).toBe(before);
  });

  it('signs in with the encrypted body made by the web client libraries', async () => {
    const { challenge_id, public_key } = await challenge(base);
    expect(Buffer.from(public_key, 'base64')).toHaveLength(32);
    const answer = await login({ username: 'alice', challenge_id, enc: encryptPassword(public_key, 'alice-password') });
    expect(answer.status).toBe(200);
    expect(answer.body.user.username).toBe('alice');
  });

  it('answers a replayed sign-in with CHALLENGE_INVALID', async () => {
    const { challenge_id, public_key } = await challenge(base);
    const body = { username: 'alice', challenge_id, enc: encryptPassword(public_key, 'alice-password') };
    expect((await login(body)).status).toBe(200);
    const before = countRows('sessions');
    const replay = await login(body);
    expect([replay.status, replay.body.error]).toEqual([400, 'CHALLENGE_INVALID']);
    const unknown = await login({ ...body, challenge_id: 'f'.repeat(32) });
    expect([unknown.status, unknown.body.error]).toEqual([400, 'CHALLENGE_INVALID']);
    expect(countRows('sessions')).toBe(before);
  });

  const flipLastByte = (b64: string): string => {
    const bytes = Buffer.from(b64, 'base64');
    bytes[bytes.length - 1]! ^= 0x01;
    return bytes.toString('base64');
  };

  it.each([
    ['a ciphertext for another server key', async (_pk: string) => encryptPassword((await challenge(base)).public_key, 'alice-password'), 401, 'INVALID_CREDENTIALS'],
    ['a tampered ciphertext', async (pk: string) => {
      const enc = encryptPassword(pk, 'alice-password');
      return { ...enc, ciphertext: flipLastByte(enc.ciphertext) };
    }, 401, 'INVALID_CREDENTIALS'],
    ['a tampered iv', async (pk: string) => {
      const enc = encryptPassword(pk, 'alice-password');
      return { ...enc, iv: flipLastByte(enc.iv) };
    }, 401, 'INVALID_CREDENTIALS'],
    ['a low-order client key', async (pk: string) => ({ ...encryptPassword(pk, 'alice-password'), client_public_key: Buffer.alloc(32).toString('base64') }), 401, 'INVALID_CREDENTIALS'],
    ['a short iv', async (pk: string) => ({ ...encryptPassword(pk, 'alice-password'), iv: Buffer.alloc(8).toString('base64') }), 400, 'INVALID_BODY'],
    ['a key that is not Base64', async (pk: string) => ({ ...encryptPassword(pk, 'alice-password'), client_public_key: '!!!not base64!!!' }), 400, 'INVALID_BODY'],
  ] as const)('refuses %s and uses the challenge up', async (name, makeEnc, status, code) => {
    // Its own user each: failures count towards the captcha per user name.
    const username = `enc_${name.replace(/[^a-z]/g, '_')}`.slice(0, 32);
    await account(username, 'alice-password');
    const { challenge_id, public_key } = await challenge(base);
    const enc = await makeEnc(public_key);
    const before = countRows('sessions');
    const answer = await login({ username, challenge_id, enc });
    expect([answer.status, answer.body.error]).toEqual([status, code]);
    expect(countRows('sessions')).toBe(before);
    // Even a correct answer cannot use that challenge any more.
    const retry = await login({ username, challenge_id, enc: encryptPassword(public_key, 'alice-password') });
    expect(retry.body.error).toBe('CHALLENGE_INVALID');
  });

  it('asks for a captcha after three failures, checks it once, and forgets the failures after a success', async () => {
    await account('captcha_user', 'captcha-password');
    for (let i = 0; i < 3; i++) expect((await login({ username: 'captcha_user', password: `wrong-${i}` })).status).toBe(401);
    const required = await login({ username: 'captcha_user', password: 'captcha-password' });
    expect([required.status, required.body.error]).toEqual([400, 'CAPTCHA_REQUIRED']);

    const wrong = (await call(base, 'GET', '/api/auth/captcha')).body;
    expect(wrong).toEqual({ id: expect.any(String), question: expect.stringMatching(/= \?$/) });
    const badAnswer = await login({ username: 'captcha_user', password: 'captcha-password', captchaId: wrong.id, captchaAnswer: solveCaptcha(wrong.question) + 1 });
    expect(badAnswer.body.error).toBe('CAPTCHA_INVALID');
    const nullAnswer = await login({ username: 'captcha_user', password: 'captcha-password', captchaId: wrong.id, captchaAnswer: null });
    expect(nullAnswer.body.error).toBe('CAPTCHA_INVALID');

    const captcha = (await call(base, 'GET', '/api/auth/captcha')).body;
    const answer = solveCaptcha(captcha.question);
    const wrongPassword = await login({ username: 'captcha_user', password: 'nope-nope', captchaId: captcha.id, captchaAnswer: answer });
    expect(wrongPassword.body.error).toBe('INVALID_CREDENTIALS');
    // A captcha answers once.
    const reused = await login({ username: 'captcha_user', password: 'captcha-password', captchaId: captcha.id, captchaAnswer: answer });
    expect(reused.body.error).toBe('CAPTCHA_INVALID');

    const fresh = (await call(base, 'GET', '/api/auth/captcha')).body;
    const { challenge_id, public_key } = await challenge(base);
    const ok = await login({
      username: 'captcha_user',
      challenge_id,
      enc: encryptPassword(public_key, 'captcha-password'),
      captchaId: fresh.id,
      captchaAnswer: solveCaptcha(fresh.question),
    });
    expect(ok.status).toBe(200);
    expect((await login({ username: 'captcha_user', password: 'captcha-password' })).status).toBe(200);
  });
});

describe('tokens', () => {
  let bob: Account;
  beforeAll(async () => {
    bob = await account('bob');
  });

  it('answers /users/me with the profile', async () => {
    const answer = await call(base, 'GET', '/api/users/me', { token: bob.access_token });
    expect(answer.status).toBe(200);
    expect(answer.body).toMatchObject({ id: bob.user.id, username: 'bob', email: null, role: 'user', notebook_max_depth: 5, language: 'en-US' });
  });

  it('answers 401 for a missing, forged or expired access token', async () => {
    const db = new BetterSqlite3(join(dataDir, 'tavrin.db'), { readonly: true });
    const sealed = (db.prepare("SELECT value FROM server_meta WHERE key = 'token_secret'").get() as { value: string }).value;
    db.close();
    const secret = new Sealer(Buffer.from(KEY, 'hex')).open('token-secret', sealed)!;
    const [header, payload, signature] = bob.access_token.split('.') as [string, string, string];
    const claims = JSON.parse(Buffer.from(payload, 'base64url').toString());
    const now = Math.floor(Date.now() / 1000);
    const otherPayload = Buffer.from(JSON.stringify({ ...claims, sub: 1 })).toString('base64url');
    const noneHeader = Buffer.from(JSON.stringify({ alg: 'none', typ: 'JWT' })).toString('base64url');
    const cases: [string | undefined, string][] = [
      [undefined, 'UNAUTHORIZED'],
      ['', 'UNAUTHORIZED'],
      ['not-a-jwt', 'INVALID_TOKEN'],
      [`${header}.${payload}.${signature.slice(0, -2)}AA`, 'INVALID_TOKEN'],
      [`${header}.${otherPayload}.${signature}`, 'INVALID_TOKEN'],
      [`${noneHeader}.${payload}.`, 'INVALID_TOKEN'],
      [signAccessToken(Buffer.alloc(32, 7), claims), 'INVALID_TOKEN'],
      [signAccessToken(secret, { ...claims, iat: now - 7200, exp: now - 3600 }), 'TOKEN_EXPIRED'],
      [signAccessToken(secret, { ...claims, sid: 'no-such-session' }), 'INVALID_TOKEN'],
    ];
    for (const [token, code] of cases) {
      const answer = await call(base, 'GET', '/api/users/me', token === undefined ? {} : { headers: { Authorization: `Bearer ${token}` } });
      expect([token, answer.status, answer.body.error]).toEqual([token, 401, code]);
    }
    // The real secret does sign valid tokens: the forgery cases fail for the reason tested.
    const valid = await call(base, 'GET', '/api/users/me', { token: signAccessToken(secret, { ...claims, exp: now + 60 }) });
    expect(valid.status).toBe(200);
  });

  it('updates the profile and refuses read-only or invalid fields', async () => {
    const patched = await call(base, 'PATCH', '/api/users/me', {
      token: bob.access_token,
      body: { language: 'de-DE', notebook_max_depth: 3, email: 'bob@example.com', task_report_enabled: true },
    });
    expect(patched.status).toBe(200);
    expect(patched.body).toMatchObject({ language: 'de-DE', notebook_max_depth: 3, email: 'bob@example.com', task_report_enabled: true });
    expect((await call(base, 'GET', '/api/users/me', { token: bob.access_token })).body).toMatchObject({ language: 'de-DE', task_report_enabled: true });
    for (const body of [{ role: 'admin' }, { id: 1 }, { notebook_max_depth: 6 }, { notebook_max_depth: 2.5 }, { language: 5 }, { 'Bad-Key': 1 }]) {
      const answer = await call(base, 'PATCH', '/api/users/me', { token: bob.access_token, body });
      expect([answer.status, answer.body.error]).toEqual([400, 'INVALID_BODY']);
    }
    const taken = await call(base, 'PATCH', '/api/users/me', { token: bob.access_token, body: { email: 'alice@example.com' } });
    expect([taken.status, taken.body.error]).toEqual([409, 'EMAIL_TAKEN']);
    expect((await call(base, 'GET', '/api/users/me', { token: bob.access_token })).body).toMatchObject({ role: 'user', notebook_max_depth: 3, email: 'bob@example.com' });
  });

  it('gives two parallel refreshes of one token the same new pair', async () => {
    const carol = await account('carol');
    const [a, b] = await Promise.all([
      call(base, 'POST', '/api/auth/refresh', { body: { refresh_token: carol.refresh_token } }),
      call(base, 'POST', '/api/auth/refresh', { body: { refresh_token: carol.refresh_token } }),
    ]);
    expect([a.status, b.status]).toEqual([200, 200]);
    expect(a.body).toEqual(b.body);
    expect(Object.keys(a.body).sort()).toEqual(['access_token', 'refresh_token']);
    expect(a.body.refresh_token).not.toBe(carol.refresh_token);
    expect((await call(base, 'GET', '/api/users/me', { token: a.body.access_token })).body.username).toBe('carol');
    const next = await call(base, 'POST', '/api/auth/refresh', { body: { refresh_token: a.body.refresh_token } });
    expect(next.status).toBe(200);
    expect(next.body.refresh_token).not.toBe(a.body.refresh_token);
  });

  it.each([
    [{}, 400, 'INVALID_BODY'],
    [{ refresh_token: 7 }, 400, 'INVALID_BODY'],
    [{ refresh_token: 'unknown-token' }, 401, 'INVALID_REFRESH_TOKEN'],
  ])('refuses refresh body %j', async (body, status, code) => {
    const answer = await call(base, 'POST', '/api/auth/refresh', { body });
    expect([answer.status, answer.body.error]).toEqual([status, code]);
  });

  it('ends the session at logout: its refresh and access tokens stop working, others do not', async () => {
    const dave = await account('dave');
    const other = (await login({ username: 'dave', password: dave.password })).body;
    expect((await call(base, 'POST', '/api/auth/logout', { body: { refresh_token: dave.refresh_token }, token: dave.access_token })).status).toBe(204);
    expect((await call(base, 'POST', '/api/auth/refresh', { body: { refresh_token: dave.refresh_token } })).status).toBe(401);
    expect((await call(base, 'GET', '/api/users/me', { token: dave.access_token })).status).toBe(401);
    expect((await call(base, 'GET', '/api/users/me', { token: other.access_token })).status).toBe(200);
    expect((await call(base, 'POST', '/api/auth/refresh', { body: { refresh_token: other.refresh_token } })).status).toBe(200);
    // Logging out twice, or with an unknown token, is harmless.
    expect((await call(base, 'POST', '/api/auth/logout', { body: { refresh_token: dave.refresh_token } })).status).toBe(204);
  });

  it('changes the password, ending the other sessions but not this one', async () => {
    const erin = await account('erin', 'erin-old-password');
    const other = (await login({ username: 'erin', password: 'erin-old-password' })).body;
    const change = (body: Record<string, unknown>) => {
      for (const value of Object.values(body)) if (typeof value === 'string') passwordsUsed.add(value);
      return call(base, 'POST', '/api/auth/password', { token: erin.access_token, body });
    };
    const wrong = await change({ old_password: 'not-it-at-all', new_password: 'erin-new-password' });
    expect([wrong.status, wrong.body.error]).toEqual([400, 'INVALID_CREDENTIALS']);
    const short = await change({ old_password: 'erin-old-password', new_password: '12345' });
    expect([short.status, short.body.error]).toEqual([400, 'INVALID_BODY']);
    const missing = await change({ old_password: 'erin-old-password' });
    expect([missing.status, missing.body.error]).toEqual([400, 'INVALID_BODY']);
    const anonymous = await call(base, 'POST', '/api/auth/password', { body: { old_password: 'erin-old-password', new_password: 'erin-new-password' } });
    expect(anonymous.status).toBe(401);

    expect((await change({ old_password: 'erin-old-password', new_password: 'erin-new-password' })).status).toBe(204);
    expect((await login({ username: 'erin', password: 'erin-old-password' })).status).toBe(401);
    expect((await login({ username: 'erin', password: 'erin-new-password' })).status).toBe(200);
    expect((await call(base, 'GET', '/api/users/me', { token: erin.access_token })).status).toBe(200);
    expect((await call(base, 'POST', '/api/auth/refresh', { body: { refresh_token: erin.refresh_token } })).status).toBe(200);
    expect((await call(base, 'GET', '/api/users/me', { token: other.access_token })).status).toBe(401);
    expect((await call(base, 'POST', '/api/auth/refresh', { body: { refresh_token: other.refresh_token } })).status).toBe(401);
  });
});

describe('socket tickets', () => {
  let frank: Account;
  beforeAll(async () => {
    frank = await account('frank');
  });

  const wsBase = () => base.replace(/^http/, 'ws');

  /** Opens a socket and reports how it went: "open", a close code, or an HTTP status. */
  function connect(path: string): Promise<{ socket: WebSocket; event: 'open' | number | string }> {
    return new Promise((resolve) => {
      const socket = new WebSocket(`${wsBase()}${path}`, { origin: 'tavrin://localhost' });
      let opened = false;
      socket.once('open', () => {
        opened = true;
        // A refused ticket is closed right after the handshake: wait a moment for it.
        setTimeout(() => resolve({ socket, event: 'open' }), 100);
      });
      socket.once('close', (code) => resolve({ socket, event: opened ? code : code }));
      socket.once('unexpected-response', (_req, res) => resolve({ socket, event: `http ${res.statusCode}` }));
      socket.once('error', () => {});
    });
  }

  it('issues single-use tickets for the caller and scope', async () => {
    const noToken = await call(base, 'POST', '/api/ws-ticket', { body: { scope: 'notify' } });
    expect(noToken.status).toBe(401);
    for (const body of [{}, { scope: 'other' }, { scope: 1 }]) {
      const answer = await call(base, 'POST', '/api/ws-ticket', { token: frank.access_token, body });
      expect([answer.status, answer.body.error]).toEqual([400, 'INVALID_BODY']);
    }
    const { ticket } = (await call(base, 'POST', '/api/ws-ticket', { token: frank.access_token, body: { scope: 'notify' } })).body;
    expect(ticket).toMatch(/^[A-Za-z0-9_-]{43}$/);

    const first = await connect(`/notifications/ws?ticket=${encodeURIComponent(ticket)}`);
    expect(first.event).toBe('open');
    first.socket.close();
    expect((await connect(`/notifications/ws?ticket=${encodeURIComponent(ticket)}`)).event).toBe(4401);
    expect((await connect('/notifications/ws')).event).toBe(4401);
    const sync = (await call(base, 'POST', '/api/ws-ticket', { token: frank.access_token, body: { scope: 'sync' } })).body.ticket;
    expect((await connect(`/notifications/ws?ticket=${encodeURIComponent(sync)}`)).event).toBe(4401);
    expect((await connect('/no-such-socket')).event).toBe('http 404');
  });
});

describe('stored secrets', () => {
  it('keeps passwords only as scrypt hashes and never logs them', async () => {
    const db = new BetterSqlite3(join(dataDir, 'tavrin.db'), { readonly: true });
    const hashes = (db.prepare('SELECT password_hash FROM users').all() as { password_hash: string }[]).map((row) => row.password_hash);
    db.close();
    expect(hashes.length).toBeGreaterThan(5);
    for (const hash of hashes) expect(hash).toMatch(/^scrypt\$32768\$8\$1\$[A-Za-z0-9+/=]+\$[A-Za-z0-9+/=]{44}$/);

    const files = ['tavrin.db', 'tavrin.db-wal'].map((name) => join(dataDir, name)).filter(existsSync);
    const stored = Buffer.concat(files.map((file) => readFileSync(file)));
    const log = server.stdout() + server.stderr();
    expect(passwordsUsed.size).toBeGreaterThan(10);
    for (const password of passwordsUsed) {
      expect(stored.includes(Buffer.from(password, 'utf8'))).toBe(false);
      expect(log).not.toContain(password);
    }
  });
});

describe('local accounts on the desktop', () => {
  it('lists the colliding accounts in desktop mode, and refuses registration when it is off', async () => {
    const desktop = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: join(tmp, 'desktop'), TAVRIN_DESKTOP_MODE: '1', ENCRYPTION_KEY: KEY, TAVRIN_WEB_DIST: '' });
    await register(desktop.baseUrl, 'local_me', 'local-password');
    const answer = await call(desktop.baseUrl, 'POST', '/api/auth/register', { body: { username: 'LOCAL_ME', password: 'secret-1' } });
    expect(answer.status).toBe(409);
    expect(answer.body).toMatchObject({ error: 'USERNAME_TAKEN', existingUsers: [{ username: 'local_me', createdAt: expect.stringMatching(/^\d{4}-\d\d-\d\dT/) }] });
    await desktop.stop();

    const closed = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: join(tmp, 'closed'), TAVRIN_ENABLE_REGISTRATION: '0', TAVRIN_WEB_DIST: '' });
    const refused = await call(closed.baseUrl, 'POST', '/api/auth/register', { body: { username: 'someone', password: 'secret-1' } });
    expect([refused.status, refused.body.error]).toEqual([403, 'REGISTRATION_DISABLED']);
    expect((await call(closed.baseUrl, 'GET', '/api/info')).body.enable_registration).toBe(false);
    await closed.stop();
  });
});
