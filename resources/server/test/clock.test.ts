import type { Database } from 'better-sqlite3';
import { randomBytes } from 'node:crypto';
import type { Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { createApp, type App } from '../src/app';
import { REFRESH_GRACE_MS } from '../src/auth/sessions';
import { SESSION_GAP_MS } from '../src/domain/notes';
import { readConfig } from '../src/config';
import { openDatabase } from '../src/db/database';
import { createServices, type Services } from '../src/services';
import { call, challenge, encryptPassword, register, solveCaptcha } from './support/api';
import { ACCOUNT_FAILURE_LIMIT, ADDRESS_FAILURE_LIMIT, CAPTCHA_AFTER_FAILURES, FAILURE_WINDOW_MS } from '../src/auth/failed-logins';

// The server in this process, with a clock the tests move.
let now = Date.parse('2030-01-01T00:00:00Z');
let db: Database;
let server: Server;
let app: App;
let base: string;
let services: Services;

beforeAll(async () => {
  db = openDatabase(null);
  const config = { ...readConfig({ TAVRIN_WEB_DIST: '' }), port: 0 };
  services = createServices({ db, config, encryptionKey: randomBytes(32), now: () => now });
  app = createApp(services);
  server = app.server;
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(async () => {
  server.closeAllConnections();
  app.sockets.close();
  await new Promise((resolve) => server.close(resolve));
  db.close();
});

const refresh = (token: string) => call(base, 'POST', '/api/auth/refresh', { body: { refresh_token: token } });

describe('time limits', () => {
  it('answers a rotated refresh token with the same pair for 60 s, then refuses it', async () => {
    const user = await register(base, 'grace_user');
    const first = await refresh(user.refresh_token);
    expect(first.status).toBe(200);
    now += REFRESH_GRACE_MS - 1000;
    const late = await refresh(user.refresh_token);
    expect([late.status, late.body]).toEqual([200, first.body]);
    now += 2000;
    const tooLate = await refresh(user.refresh_token);
    expect([tooLate.status, tooLate.body.error]).toEqual([401, 'INVALID_REFRESH_TOKEN']);
    // The pair from the rotation lives on.
    expect((await refresh(first.body.refresh_token)).status).toBe(200);
  });

  it('expires access tokens after an hour, refresh tokens after 30 days', async () => {
    const user = await register(base, 'expiry_user');
    now += 59 * 60 * 1000;
    expect((await call(base, 'GET', '/api/users/me', { token: user.access_token })).status).toBe(200);
    now += 2 * 60 * 1000;
    const expired = await call(base, 'GET', '/api/users/me', { token: user.access_token });
    expect([expired.status, expired.body.error]).toEqual([401, 'TOKEN_EXPIRED']);
    const renewed = await refresh(user.refresh_token);
    expect((await call(base, 'GET', '/api/users/me', { token: renewed.body.access_token })).status).toBe(200);
    now += 31 * 24 * 60 * 60 * 1000;
    expect((await refresh(renewed.body.refresh_token)).status).toBe(401);
  });

  it('lets a sign-in challenge expire after 5 minutes', async () => {
    await register(base, 'challenge_user', 'challenge-pass');
    const fresh = await challenge(base);
    const stale = await challenge(base);
    now += 5 * 60 * 1000 + 1;
    const late = await call(base, 'POST', '/api/auth/login', {
      body: { username: 'challenge_user', challenge_id: stale.challenge_id, enc: encryptPassword(stale.public_key, 'challenge-pass') },
    });
    expect([late.status, late.body.error]).toEqual([400, 'CHALLENGE_INVALID']);
    const alsoLate = await call(base, 'POST', '/api/auth/login', {
      body: { username: 'challenge_user', challenge_id: fresh.challenge_id, enc: encryptPassword(fresh.public_key, 'challenge-pass') },
    });
    expect(alsoLate.body.error).toBe('CHALLENGE_INVALID');
    const current = await challenge(base);
    const ok = await call(base, 'POST', '/api/auth/login', {
      body: { username: 'challenge_user', challenge_id: current.challenge_id, enc: encryptPassword(current.public_key, 'challenge-pass') },
    });
    expect(ok.status).toBe(200);
  });

  it('lets a socket ticket expire after 60 s', async () => {
    const user = await register(base, 'ticket_user');
    const ticket = (await call(base, 'POST', '/api/ws-ticket', { token: user.access_token, body: { scope: 'notify' } })).body.ticket;
    now += 61 * 1000;
    const code = await new Promise<number>((resolve) => {
      const socket = new WebSocket(`${base.replace('http', 'ws')}/notifications/ws?ticket=${ticket}`);
      socket.once('close', resolve);
      socket.once('error', () => {});
    });
    expect(code).toBe(4401);
  });
});

describe('notification sockets', () => {
  it('delivers what the server sends a user to each of that user\'s sockets, until they close', async () => {
    const user = await register(base, 'notified_user');
    const open = async (): Promise<{ socket: WebSocket; messages: unknown[] }> => {
      const ticket = (await call(base, 'POST', '/api/ws-ticket', { token: user.access_token, body: { scope: 'notify' } })).body.ticket;
      const socket = new WebSocket(`${base.replace('http', 'ws')}/notifications/ws?ticket=${encodeURIComponent(ticket)}`, {
        origin: 'tavrin://localhost',
      });
      const messages: unknown[] = [];
      socket.on('message', (data) => messages.push(JSON.parse(String(data))));
      await new Promise((resolve) => socket.once('open', resolve));
      return { socket, messages };
    };
    const a = await open();
    const b = await open();
    const message = { kind: 'notification', id: 'n1', type: 'todo_due', title: 'Due' };
    expect(services.notifications.send(user.user.id, message)).toBe(2);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(a.messages).toEqual([message]);
    expect(b.messages).toEqual([message]);
    a.socket.close();
    await new Promise((resolve) => a.socket.once('close', resolve));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(services.notifications.connections(user.user.id)).toBe(1);
    b.socket.close();
  });
});

describe('note versions over time', () => {
  it('keeps the content a save replaces when the last content save is older than the session gap', async () => {
    const { access_token: token } = await register(base, 'session_user');
    const as = (method: string, path: string, body?: unknown) => call(base, method, path, { token, body });
    const notebookId = (await as('GET', '/api/notebooks')).body.items[0].id;
    const note = (await as('POST', '/api/notes', { notebook_id: notebookId, content: 'draft', client_id: 'c-1' })).body;
    const save = async (content: string, rev: number): Promise<void> => {
      expect((await as('PATCH', `/api/notes/${note.id}`, { content, base_rev: rev, client_id: 'c-1' })).body.rev).toBe(rev + 1);
    };
    const versions = async (): Promise<[string, number][]> =>
      (await as('GET', `/api/notes/${note.id}/versions`)).body.items.map((v: { comment: string; rev: number }) => [v.comment, v.rev]);

    // Content never saved through a save yet: its time is unknown, so it is kept.
    await save('first', 1);
    expect(await versions()).toEqual([['snapshot: rev 1 before a new editing session', 1]]);
    now += SESSION_GAP_MS - 1000;
    await save('second', 2);
    expect(await versions()).toHaveLength(1);
    now += SESSION_GAP_MS;
    await save('third', 3);
    expect((await versions())[0]).toEqual(['snapshot: rev 3 before a new editing session', 3]);
    expect((await as('GET', `/api/notes/${note.id}/versions`)).body.items[0].created_at).toBe(now);
  });
});

describe('sign-in limits', () => {
  const login = (body: Record<string, unknown>) => call(base, 'POST', '/api/auth/login', { body });
  /** A sign-in with a fresh, correctly answered captcha. */
  const loginWithCaptcha = async (username: string, password: string) => {
    const captcha = (await call(base, 'GET', '/api/auth/captcha')).body;
    return login({ username, password, captchaId: captcha.id, captchaAnswer: solveCaptcha(captcha.question) });
  };
  const expectWait = (answer: { status: number; body: any; headers: Headers }, seconds: number) => {
    expect([answer.status, answer.body.error]).toEqual([429, 'TOO_MANY_ATTEMPTS']);
    expect(answer.body.retry_after).toBe(seconds);
    expect(answer.headers.get('retry-after')).toBe(String(seconds));
    expect(answer.body.message).toMatch(/try again in/);
  };

  it('makes an account wait once it has too many failures, whichever spelling is typed, captcha or not', async () => {
    await register(base, 'Limited_User', 'limited-password', { email: 'limited@example.com' });
    const other = await register(base, 'unlimited_user', 'other-password');
    for (let i = 0; i < ACCOUNT_FAILURE_LIMIT; i++) {
      // Name, address and case all count for the one account; the captcha is answered from the 4th on.
      const typed = ['limited_user', 'LIMITED@example.com', 'Limited_User'][i % 3]!;
      const answer = i < CAPTCHA_AFTER_FAILURES ? await login({ username: typed, password: `wrong-${i}` }) : await loginWithCaptcha(typed, `wrong-${i}`);
      expect([i, answer.body.error]).toEqual([i, 'INVALID_CREDENTIALS']);
    }
    now += 60_000;
    // Even the right password and a right captcha wait now, for the rest of the 15 minutes.
    expectWait(await loginWithCaptcha('limited_user', 'limited-password'), 14 * 60);
    expectWait(await login({ username: 'limited@example.com', password: 'limited-password' }), 14 * 60);
    // Another account from the same address is not held up.
    expect((await login({ username: other.username, password: 'other-password' })).status).toBe(200);

    now += 14 * 60 * 1000;
    expect((await login({ username: 'limited_user', password: 'limited-password' })).status).toBe(200);
  });

  it('counts parallel guesses that are still being checked', async () => {
    await register(base, 'burst_user', 'burst-password');
    // A burst: every request passes the limit check before the first password check ends.
    const answers = await Promise.all(Array.from({ length: 3 * ACCOUNT_FAILURE_LIMIT }, (_, i) => loginWithCaptcha('burst_user', `guess-${i}`)));
    const statuses = answers.map((a) => a.status);
    // At most the limit is checked at all; the captcha kicks in for the later ones of the first wave.
    expect(statuses.filter((s) => s === 401 || s === 400).length).toBeLessThanOrEqual(ACCOUNT_FAILURE_LIMIT);
    expect(statuses.filter((s) => s === 429).length).toBeGreaterThanOrEqual(2 * ACCOUNT_FAILURE_LIMIT);
    now += FAILURE_WINDOW_MS;
  });

  it('makes an address wait once it has too many failures over any names, and a success does not reset that', async () => {
    await register(base, 'address_user', 'address-password');
    const guesses = await Promise.all(Array.from({ length: ADDRESS_FAILURE_LIMIT - 1 }, (_, i) => login({ username: `nobody_${i}`, password: 'guess' })));
    expect(new Set(guesses.map((g) => g.body.error))).toEqual(new Set(['INVALID_CREDENTIALS']));
    // Signing in to one's own account in between does not wipe the guesses at others.
    expect((await login({ username: 'address_user', password: 'address-password' })).status).toBe(200);
    expect((await login({ username: 'nobody_last', password: 'guess' })).body.error).toBe('INVALID_CREDENTIALS');
    expectWait(await login({ username: 'address_user', password: 'address-password' }), 15 * 60);
    expectWait(await login({ username: 'nobody_new', password: 'guess' }), 15 * 60);
    now += FAILURE_WINDOW_MS;
    expect((await login({ username: 'address_user', password: 'address-password' })).status).toBe(200);
  });
});
