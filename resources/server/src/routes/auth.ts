import type { IncomingMessage } from 'node:http';
import { loginKey } from '../auth/failed-logins';
import { hashPassword, verifyAgainstNothing, verifyPassword } from '../auth/passwords';
import type { UserRow } from '../db/users';
import { toProfile } from '../db/users';
import { SMALL_JSON_LIMIT, readJsonObject } from '../http/body';
import { HttpError, invalidBody } from '../http/errors';
import { sendJson, sendNoContent } from '../http/respond';
import type { Router } from '../http/router';
import { USERNAME_RULE, isUsername, newPassword, optionalEmail, optionalLanguage, text } from '../http/validate';
import type { Services } from '../services';

/** The caller's address as the socket sees it (a proxy in front counts as one client). */
function clientAddress(req: IncomingMessage): string {
  return req.socket.remoteAddress ?? 'unknown';
}

function tooManyAttempts(waitMs: number): HttpError {
  const seconds = Math.max(1, Math.ceil(waitMs / 1000));
  const minutes = Math.ceil(seconds / 60);
  const wait = seconds < 60 ? `${seconds} s` : `${minutes} min`;
  return new HttpError(
    429,
    'TOO_MANY_ATTEMPTS',
    `Too many failed sign-ins: try again in ${wait}`,
    { retry_after: seconds },
    { 'Retry-After': String(seconds) },
  );
}

const invalidCredentials = (): HttpError => new HttpError(401, 'INVALID_CREDENTIALS', 'Wrong username or password');

/** The password from either body form: encrypted ({challenge_id, enc}) or plain ({password}). */
function passwordSource(body: Record<string, unknown>):
  | { kind: 'encrypted'; challengeId: string; enc: { client_public_key: string; iv: string; ciphertext: string } }
  | { kind: 'plain'; password: string } {
  if (body.challenge_id !== undefined || body.enc !== undefined) {
    const challengeId = text(body, 'challenge_id', 128);
    const enc = body.enc;
    if (enc === null || typeof enc !== 'object' || Array.isArray(enc)) throw invalidBody('"enc" must be an object');
    const fields = enc as Record<string, unknown>;
    return {
      kind: 'encrypted',
      challengeId,
      enc: {
        client_public_key: text(fields, 'client_public_key', 128),
        iv: text(fields, 'iv', 64),
        ciphertext: text(fields, 'ciphertext', 8192),
      },
    };
  }
  return { kind: 'plain', password: text(body, 'password') };
}

export function registerAuthRoutes(router: Router, services: Services): void {
  const { users, sessions, challenges, captchas, failedLogins, config, now } = services;

  router.post('/api/auth/login-challenge', ({ res }) => sendJson(res, 200, challenges.create()));

  router.get('/api/auth/captcha', ({ res }) => sendJson(res, 200, captchas.create()));

  router.post('/api/auth/login', async ({ req, res }) => {
    const body = await readJsonObject(req, SMALL_JSON_LIMIT);
    const username = text(body, 'username', 254).trim();
    const source = passwordSource(body);
    const { captchaId, captchaAnswer } = body;
    if (captchaId !== undefined && captchaId !== null && typeof captchaId !== 'string') throw invalidBody('"captchaId" must be a string');
    if (captchaAnswer !== undefined && captchaAnswer !== null && typeof captchaAnswer !== 'number') {
      throw invalidBody('"captchaAnswer" must be a number');
    }

    const user = users.findForLogin(username);
    const account = loginKey(user, username);
    const address = clientAddress(req);

    const checkCaptcha = (): void => {
      if (!failedLogins.captchaRequired(account)) return;
      if (typeof captchaId !== 'string' || captchaId === '') {
        throw new HttpError(400, 'CAPTCHA_REQUIRED', 'Too many failed attempts: answer the captcha');
      }
      if (!captchas.check(captchaId, captchaAnswer)) throw new HttpError(400, 'CAPTCHA_INVALID', 'Wrong captcha answer');
    };

    // A challenge answers once, whatever happens next. A ciphertext that does not open (tampered,
    // another key) counts as a wrong password.
    let password: string | null;
    if (source.kind === 'encrypted') {
      const result = challenges.decrypt(source.challengeId, source.enc);
      if (!result.ok && result.reason === 'challenge') {
        throw new HttpError(400, 'CHALLENGE_INVALID', 'Sign-in challenge unknown, expired or already used');
      }
      if (!result.ok && result.reason === 'malformed') throw invalidBody('"enc" fields are not valid Base64 of the expected lengths');
      password = result.ok ? result.password : null;
    } else {
      password = source.password;
    }
    // Too many failures of this account or from this address: refused before any password check,
    // so waiting is the only way on (a captcha alone is no obstacle to a script).
    const waitMs = failedLogins.waitFor(account, address);
    if (waitMs > 0) throw tooManyAttempts(waitMs);
    checkCaptcha();

    const end = failedLogins.begin(account, address);
    let ok: boolean;
    try {
      ok = password !== null && (user ? await verifyPassword(password, user.password_hash) : await verifyAgainstNothing(password));
    } finally {
      end();
    }
    if (!user || !ok) {
      failedLogins.record(account, address);
      throw invalidCredentials();
    }
    failedLogins.clear(account);
    sendJson(res, 200, { ...sessions.start(user.id), user: toProfile(user) });
  });

  router.post('/api/auth/register', async ({ req, res }) => {
    const body = await readJsonObject(req, SMALL_JSON_LIMIT);
    if (!config.enableRegistration) throw new HttpError(403, 'REGISTRATION_DISABLED', 'Registration is disabled on this server');
    const usernameValue = body.username;
    const username = typeof usernameValue === 'string' ? usernameValue.trim() : '';
    if (!isUsername(username)) throw invalidBody(`Invalid input: ${USERNAME_RULE}`);
    const password = newPassword(body, 'password');
    const email = optionalEmail(body, 'email') ?? null;
    const language = optionalLanguage(body, 'language') ?? DEFAULT_LANGUAGE;

    const passwordHash = await hashPassword(password);
    const result = users.create({ username, email, passwordHash, language, now: now() });
    if ('conflict' in result) {
      const { code, users: taken } = result.conflict;
      // On the desktop the accounts are the user's own, so the local-account page may list them.
      const extra = config.desktopMode ? { existingUsers: taken.map(existingUser) } : {};
      throw new HttpError(409, code, CONFLICT_MESSAGES[code], extra);
    }
    // A mail that cannot be written never fails the registration; the user can ask again.
    try {
      services.accountMail.sendVerification(result.user, req);
    } catch (error) {
      process.stderr.write(`[server] verification mail not sent: ${(error as Error).message}\n`);
    }
    sendJson(res, 201, { ...sessions.start(result.user.id), user: toProfile(result.user) });
  });

  router.post('/api/auth/refresh', async ({ req, res }) => {
    const body = await readJsonObject(req, SMALL_JSON_LIMIT);
    const pair = sessions.refresh(text(body, 'refresh_token', 256));
    if (pair === null) throw new HttpError(401, 'INVALID_REFRESH_TOKEN', 'Refresh token not valid: sign in again');
    sendJson(res, 200, pair);
  });

  router.post('/api/auth/logout', async ({ req, res }) => {
    const body = await readJsonObject(req, SMALL_JSON_LIMIT);
    sessions.endByRefreshToken(text(body, 'refresh_token', 256));
    sendNoContent(res);
  });

  router.post('/api/auth/password', async ({ req, res }) => {
    const { user, sessionId } = sessions.authenticate(req);
    const body = await readJsonObject(req, SMALL_JSON_LIMIT);
    const oldPassword = text(body, 'old_password');
    const password = newPassword(body, 'new_password');
    // Not 401: that would make the client refresh its token and retry.
    if (!(await verifyPassword(oldPassword, user.password_hash))) {
      throw new HttpError(400, 'INVALID_CREDENTIALS', 'Current password is wrong');
    }
    users.setPassword(user.id, await hashPassword(password), now());
    sessions.endOthers(user.id, sessionId);
    sendNoContent(res);
  });
}

export const DEFAULT_LANGUAGE = 'zh-CN';

const CONFLICT_MESSAGES = {
  USERNAME_TAKEN: 'Username already taken',
  EMAIL_TAKEN: 'Email already taken',
  USERNAME_OR_EMAIL_TAKEN: 'Username or email already taken',
} as const;

function existingUser(user: UserRow): { username: string; createdAt: string } {
  return { username: user.username, createdAt: new Date(user.created_at).toISOString() };
}
