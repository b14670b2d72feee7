import BetterSqlite3, { type Database } from 'better-sqlite3';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import type { Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createApp, type App } from '../src/app';
import { RESET_TOKEN_TTL_MS, VERIFY_TOKEN_TTL_MS } from '../src/auth/email-tokens';
import { readConfig } from '../src/config';
import { openDatabase } from '../src/db/database';
import { readPublicUrl } from '../src/mail/account-mail';
import { formatEml } from '../src/mail/outbox';
import { MAIL_INTERVAL_MS } from '../src/routes/account';
import { createServices } from '../src/services';
import { call, register } from './support/api';
import { killAll, startServer } from './support/server-process';

// The server in this process, with a clock the tests move and an outbox in a temporary directory.
let now = Date.parse('2030-01-01T00:00:00Z');
let dataDir: string;
let db: Database;
let server: Server;
let app: App;
let base: string;
let port: number;

beforeAll(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'tavrin-account-test-'));
  db = openDatabase(null);
  const config = { ...readConfig({ TAVRIN_WEB_DIST: '' }), port: 0, dataDir };
  const services = createServices({ db, config, encryptionKey: randomBytes(32), now: () => now });
  app = createApp(services);
  server = app.server;
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  port = (server.address() as AddressInfo).port;
  base = `http://127.0.0.1:${port}`;
});
afterAll(async () => {
  server.closeAllConnections();
  app.sockets.close();
  await new Promise((resolve) => server.close(resolve));
  db.close();
  rmSync(dataDir, { recursive: true, force: true });
  killAll();
});

const outboxDir = (dir = dataDir) => join(dir, 'outbox');
const outboxFiles = (dir = dataDir): string[] => {
  try {
    return readdirSync(outboxDir(dir)).sort();
  } catch {
    return [];
  }
};

/** The links of mails written since `before` (file names), optionally only to one address. */
function newMails(before: string[], to?: string, dir = dataDir): { file: string; text: string; link: string; token: string }[] {
  return outboxFiles(dir)
    .filter((file) => !before.includes(file))
    .map((file) => {
      const text = readFileSync(join(outboxDir(dir), file), 'utf8');
      const link = /^X-Tavrin-Link: (.+)$/m.exec(text)![1]!.trim();
      return { file, text, link, token: new URL(link.replace('/#/', '/')).searchParams.get('token')! };
    })
    .filter((mail) => to === undefined || mail.text.includes(`To: ${to}\r\n`));
}

let counter = 0;
const unique = (prefix: string) => `${prefix}_${++counter}`;
const confirm = (token: unknown) => call(base, 'POST', '/api/auth/verify-email/confirm', { body: { token } });
const forgot = (email: unknown) => call(base, 'POST', '/api/auth/forgot-password', { body: { email } });
const reset = (token: unknown, password: unknown) =>
  call(base, 'POST', '/api/auth/reset-password', { body: { token, new_password: password } });
const login = (username: string, password: string) => call(base, 'POST', '/api/auth/login', { body: { username, password } });

describe('e-mail verification', () => {
  it('mails a link on registration with an address; the link confirms once', async () => {
    const before = outboxFiles();
    const name = unique('verify');
    await register(base, name, 'secret-123', { email: `${name}@example.com` });
    const [mail, ...rest] = newMails(before);
    expect(rest).toEqual([]);
    expect(mail!.file).toMatch(/^\d{8}T\d{9}Z-verify-email-[0-9a-f]{12}\.eml$/);
    expect(mail!.link).toBe(`http://127.0.0.1:${port}/#/verify-email?token=${mail!.token}`);
    expect(mail!.text).toContain(`To: ${name}@example.com\r\n`);
    expect(mail!.text).toContain(mail!.link);
    expect(statSync(join(outboxDir(), mail!.file)).mode & 0o777).toBe(0o600);

    const first = await confirm(mail!.token);
    expect(first.status).toBe(200);
    expect(first.body).toMatchObject({ ok: true, email: `${name}@example.com` });
    const second = await confirm(mail!.token);
    expect([second.status, second.body.error]).toEqual([410, 'TOKEN_USED']);
  });

  it('sends nothing for an account without an address', async () => {
    const before = outboxFiles();
    await register(base, unique('noaddr'), 'secret-123');
    expect(newMails(before)).toEqual([]);
  });

  it.each([
    ['unknown token', 'x'.repeat(43), 404, 'TOKEN_NOT_FOUND'],
    ['empty token', '', 400, 'INVALID_BODY'],
    ['token not text', 42, 400, 'INVALID_BODY'],
    ['overlong token', 'a'.repeat(129), 400, 'INVALID_BODY'],
  ])('%s → %i %s', async (_case, token, status, code) => {
    const answer = await confirm(token);
    expect([answer.status, answer.body.error]).toEqual([status, code]);
  });

  it('expires after 24 hours and never stores the token itself', async () => {
    const before = outboxFiles();
    const name = unique('expire');
    await register(base, name, 'secret-123', { email: `${name}@example.com` });
    const [mail] = newMails(before);
    const stored = db.prepare('SELECT token_hash FROM email_tokens').all() as { token_hash: string }[];
    expect(stored.some((row) => row.token_hash.includes(mail!.token))).toBe(false);
    now += VERIFY_TOKEN_TTL_MS + 1;
    const answer = await confirm(mail!.token);
    expect([answer.status, answer.body.error]).toEqual([410, 'TOKEN_EXPIRED']);
  });

  it('lets a signed-in user ask again, at most once a minute, and not after confirming', async () => {
    const name = unique('again');
    const account = await register(base, name, 'secret-123', { email: `${name}@example.com` });
    const request = () => call(base, 'POST', '/api/auth/verify-email/request', { token: account.access_token, body: {} });
    expect((await request()).body.error).toBe('RESEND_TOO_SOON');
    now += MAIL_INTERVAL_MS;
    const before = outboxFiles();
    expect((await request()).status).toBe(204);
    const mails = newMails(before);
    expect(mails).toHaveLength(1);
    expect((await confirm(mails[0]!.token)).status).toBe(200);
    now += MAIL_INTERVAL_MS;
    expect((await request()).body.error).toBe('EMAIL_ALREADY_VERIFIED');
    expect((await call(base, 'POST', '/api/auth/verify-email/request', { body: {} })).status).toBe(401);
  });
});

describe('password reset', () => {
  async function accountWithMail() {
    const name = unique('reset');
    const email = `${name}@Example.com`;
    const account = await register(base, name, 'old-password', { email });
    now += MAIL_INTERVAL_MS;
    return { name, email, account };
  }

  it('answers the same for known and unknown addresses and mails only a registered one', async () => {
    const { name, email } = await accountWithMail();
    const before = outboxFiles();
    const known = await forgot(`  ${email.toLowerCase()}  `);
    const unknown = await forgot(`nobody_${name}@example.com`);
    expect(known.status).toBe(200);
    expect(unknown.status).toBe(200);
    expect(unknown.body).toEqual(known.body);
    const mails = newMails(before);
    expect(mails).toHaveLength(1);
    expect(mails[0]!.text).toContain(`To: ${email}\r\n`);
    expect(mails[0]!.link).toMatch(new RegExp(`^http://127\\.0\\.0\\.1:${port}/#/reset-password\\?token=[A-Za-z0-9_-]{43}$`));
    // A second request within the minute answers the same and sends nothing.
    const again = outboxFiles();
    expect((await forgot(email)).status).toBe(200);
    expect(newMails(again)).toEqual([]);
  });

  it.each([[''], ['   '], ['not-an-address'], [`${'a'.repeat(250)}@x.io`], [7]])('refuses the address %j with INVALID_BODY', async (email) => {
    const answer = await forgot(email);
    expect([answer.status, answer.body.error]).toEqual([400, 'INVALID_BODY']);
  });

  it('sets the new password once, signs every session out, and keeps the link on a refused password', async () => {
    const { name, email, account } = await accountWithMail();
    const before = outboxFiles();
    await forgot(email);
    const [mail] = newMails(before);

    const short = await reset(mail!.token, '12345');
    expect([short.status, short.body.error]).toEqual([400, 'INVALID_BODY']);
    const done = await reset(mail!.token, 'brand-new-pass');
    expect(done.status).toBe(200);
    const reused = await reset(mail!.token, 'another-pass');
    expect([reused.status, reused.body.error]).toEqual([410, 'TOKEN_USED']);

    expect((await login(name, 'old-password')).body.error).toBe('INVALID_CREDENTIALS');
    expect((await login(name, 'brand-new-pass')).status).toBe(200);
    expect((await call(base, 'POST', '/api/auth/refresh', { body: { refresh_token: account.refresh_token } })).status).toBe(401);
    expect((await call(base, 'GET', '/api/users/me', { token: account.access_token })).status).toBe(401);
  });

  it('retires older reset links when one is used, and a verify link never resets', async () => {
    const { name, email } = await accountWithMail();
    const before = outboxFiles();
    await forgot(email);
    now += MAIL_INTERVAL_MS;
    await forgot(email);
    const [older, newer] = newMails(before);
    expect((await reset(newer!.token, 'brand-new-pass')).status).toBe(200);
    expect((await reset(older!.token, 'other-pass-1')).body.error).toBe('TOKEN_USED');

    const verifyBefore = outboxFiles();
    await register(base, `${name}_v`, 'secret-123', { email: `${name}_v@example.com` });
    const [verify] = newMails(verifyBefore);
    expect((await reset(verify!.token, 'brand-new-pass')).body.error).toBe('TOKEN_NOT_FOUND');
  });

  it('expires after one hour', async () => {
    const { email } = await accountWithMail();
    const before = outboxFiles();
    await forgot(email);
    const [mail] = newMails(before);
    now += RESET_TOKEN_TTL_MS + 1;
    const answer = await reset(mail!.token, 'brand-new-pass');
    expect([answer.status, answer.body.error]).toEqual([410, 'TOKEN_EXPIRED']);
  });
});

describe('mail text and settings', () => {
  it('keeps line breaks out of headers and encodes non-ASCII subjects', () => {
    const eml = formatEml({ kind: 'k', to: 'a@b.c\r\nBcc: x@y.z', subject: 'Tavrin:重置密码', text: 'line\nnext', link: 'http://h/#/x' }, new Date(0), 'id');
    expect(eml).not.toMatch(/\r\nBcc:/);
    expect(eml).toContain('Subject: =?UTF-8?B?');
    expect(eml.endsWith('\r\n\r\nline\r\nnext\r\n')).toBe(true);
  });

  it.each([
    [{}, null],
    [{ TAVRIN_PUBLIC_URL: 'https://notes.example.com/' }, 'https://notes.example.com'],
    [{ TAVRIN_PUBLIC_URL: 'http://nas.lan:38080/tavrin' }, 'http://nas.lan:38080/tavrin'],
  ])('public address %j → %s', (env, expected) => {
    expect(readPublicUrl(env)).toBe(expected);
  });

  it.each([['ftp://x'], ['https://x/?a=1'], ['https://x/#/y'], ['https://u:p@x'], ['not a url']])('refuses TAVRIN_PUBLIC_URL %s', (value) => {
    expect(() => readPublicUrl({ TAVRIN_PUBLIC_URL: value })).toThrow(/TAVRIN_PUBLIC_URL/);
  });
});

describe('the built server', () => {
  it('links to TAVRIN_PUBLIC_URL, logs the file but never the link, and refuses a bad address at start', async () => {
    const tmp = mkdtempSync(join(tmpdir(), 'tavrin-account-proc-'));
    try {
      const running = await startServer({
        TAVRIN_PORT: '0',
        TAVRIN_DATA_DIR: tmp,
        ENCRYPTION_KEY: '6d'.repeat(32),
        TAVRIN_WEB_DIST: '',
        TAVRIN_PUBLIC_URL: 'https://notes.example.com',
      });
      await register(running.baseUrl, 'proc_user', 'secret-123', { email: 'proc@example.com' });
      await call(running.baseUrl, 'POST', '/api/auth/forgot-password', { body: { email: 'proc@example.com' } });
      const mails = newMails([], undefined, tmp);
      expect(mails.map((m) => m.link.split('?')[0])).toEqual([
        'https://notes.example.com/#/verify-email',
        'https://notes.example.com/#/reset-password',
      ]);
      await running.stop();
      const log = running.stdout() + running.stderr();
      expect(log).toMatch(/mail "reset-password" written to outbox\//);
      for (const mail of mails) expect(log).not.toContain(mail.token);
      const stored = new BetterSqlite3(join(tmp, 'tavrin.db'), { readonly: true });
      const hashes = stored.prepare('SELECT token_hash FROM email_tokens').all() as { token_hash: string }[];
      stored.close();
      expect(hashes).toHaveLength(2);
      for (const mail of mails) expect(hashes.some((h) => h.token_hash === mail.token)).toBe(false);

      const refused = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: tmp, ENCRYPTION_KEY: '6d'.repeat(32), TAVRIN_PUBLIC_URL: 'ftp://x' }).catch(
        (error: Error) => error,
      );
      expect(String(refused)).toMatch(/TAVRIN_PUBLIC_URL/);
    } finally {
      rmSync(tmp, { recursive: true, force: true });
    }
  });
});
