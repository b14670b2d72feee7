import { RESET_TOKEN_TTL_MS } from '../auth/email-tokens';
import { loginKey } from '../auth/failed-logins';
import { hashPassword } from '../auth/passwords';
import { SMALL_JSON_LIMIT, readJsonObject } from '../http/body';
import { HttpError, invalidBody } from '../http/errors';
import { sendJson, sendNoContent } from '../http/respond';
import type { Router } from '../http/router';
import { isEmail, newPassword, text } from '../http/validate';
import type { Services } from '../services';
import type { UserRow } from '../db/users';

/** At most one mail of a kind per address in this time. */
export const MAIL_INTERVAL_MS = 60 * 1000;

const TOKEN_MAX = 128;

const TOKEN_ERRORS = {
  TOKEN_NOT_FOUND: new HttpError(404, 'TOKEN_NOT_FOUND', 'This link is not valid'),
  TOKEN_EXPIRED: new HttpError(410, 'TOKEN_EXPIRED', 'This link has expired'),
  TOKEN_USED: new HttpError(410, 'TOKEN_USED', 'This link has already been used'),
} as const;

const tokenError = (reason: keyof typeof TOKEN_ERRORS): HttpError => {
  const { status, code, message } = TOKEN_ERRORS[reason];
  return new HttpError(status, code, message);
};

/** Whether the user's current address has been confirmed through a mailed link. */
export function isEmailVerified(services: Services, user: UserRow): boolean {
  if (!user.email) return false;
  const row = services.db
    .prepare('SELECT 1 FROM email_verifications WHERE user_id = ? AND email = ? COLLATE NOCASE')
    .get(user.id, user.email);
  return row !== undefined;
}

/** E-mail verification and password reset through mailed links. All anonymous except the resend. */
export function registerAccountRoutes(router: Router, services: Services): void {
  const { db, users, sessions, emailTokens, accountMail, failedLogins, now } = services;

  const recentlyMailed = (purpose: 'verify' | 'reset', email: string): boolean => {
    const last = emailTokens.lastIssued(purpose, email);
    return last !== null && now() - last < MAIL_INTERVAL_MS;
  };

  router.post('/api/auth/verify-email/confirm', async ({ req, res }) => {
    const body = await readJsonObject(req, SMALL_JSON_LIMIT);
    const token = text(body, 'token', TOKEN_MAX);
    const result = emailTokens.consume('verify', token, (userId, email) => {
      const user = users.get(userId);
      // The address changed since the link was sent: it proves nothing about the current one.
      if (!user || !user.email || user.email.toLowerCase() !== email.toLowerCase()) throw tokenError('TOKEN_EXPIRED');
      db.prepare('INSERT OR REPLACE INTO email_verifications (user_id, email, verified_at) VALUES (?, ?, ?)').run(userId, user.email, now());
      return user;
    });
    if (!result.ok) throw tokenError(result.reason);
    sendJson(res, 200, { ok: true, email: result.value.email });
  });

  router.post('/api/auth/verify-email/request', async ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    await readJsonObject(req, SMALL_JSON_LIMIT);
    if (!user.email) throw new HttpError(400, 'NO_EMAIL', 'This account has no email address');
    if (isEmailVerified(services, user)) throw new HttpError(409, 'EMAIL_ALREADY_VERIFIED', 'This email address is already verified');
    if (recentlyMailed('verify', user.email)) throw new HttpError(429, 'RESEND_TOO_SOON', 'A message was sent a moment ago; try again later');
    accountMail.sendVerification(user, req);
    sendNoContent(res);
  });

  router.post('/api/auth/forgot-password', async ({ req, res }) => {
    const body = await readJsonObject(req, SMALL_JSON_LIMIT);
    const email = text(body, 'email', 254).trim();
    if (!isEmail(email)) throw invalidBody('"email" is not a valid email address');
    // The same answer whether or not the address is known, and whether or not a mail went out.
    const user = users.findForLogin(email);
    if (user && user.email && user.email.toLowerCase() === email.toLowerCase() && !recentlyMailed('reset', user.email)) {
      accountMail.sendReset(user, user.email, req);
    }
    sendJson(res, 200, { ok: true, expires_in: RESET_TOKEN_TTL_MS / 1000 });
  });

  router.post('/api/auth/reset-password', async ({ req, res }) => {
    const body = await readJsonObject(req, SMALL_JSON_LIMIT);
    const token = text(body, 'token', TOKEN_MAX);
    // A refused password never uses the link up.
    const password = newPassword(body, 'new_password');
    const passwordHash = await hashPassword(password);
    const result = emailTokens.consume('reset', token, (userId, email) => {
      const user = users.get(userId);
      if (!user) throw tokenError('TOKEN_NOT_FOUND');
      users.setPassword(userId, passwordHash, now());
      // Following the link proves the address.
      if (user.email && user.email.toLowerCase() === email.toLowerCase()) {
        db.prepare('INSERT OR REPLACE INTO email_verifications (user_id, email, verified_at) VALUES (?, ?, ?)').run(userId, user.email, now());
      }
      emailTokens.retire('reset', userId);
      return user;
    });
    if (!result.ok) throw tokenError(result.reason);
    // Whoever knew the old password is signed out everywhere.
    sessions.endOthers(result.value.id, '');
    failedLogins.clear(loginKey(result.value, result.value.username));
    sendJson(res, 200, { ok: true });
  });
}
