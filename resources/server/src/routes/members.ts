import { unlink } from 'node:fs/promises';
import { hashPassword } from '../auth/passwords';
import type { UserRow } from '../db/users';
import { SMALL_JSON_LIMIT, readJsonObject } from '../http/body';
import { HttpError, invalidBody } from '../http/errors';
import { sendJson, sendNoContent } from '../http/respond';
import { resourceRoutes } from '../http/resource-routes';
import type { RequestContext, Router } from '../http/router';
import { USERNAME_RULE, isUsername, newPassword, optionalEmail } from '../http/validate';
import type { Services } from '../services';

const ROLES = new Set(['admin', 'user']);

const CONFLICT_MESSAGES = {
  USERNAME_TAKEN: 'Username already taken',
  EMAIL_TAKEN: 'Email already taken',
  USERNAME_OR_EMAIL_TAKEN: 'Username or email already taken',
} as const;

function memberRecord(user: UserRow) {
  return {
    id: user.id,
    username: user.username,
    email: user.email ?? '',
    role: user.role,
    created_at: new Date(user.created_at).toISOString(),
  };
}

function memberId(raw: string): number {
  const id = Number(raw);
  if (!Number.isSafeInteger(id) || id <= 0) throw new HttpError(404, 'USER_NOT_FOUND', 'No such member');
  return id;
}

/**
 * Member administration, for administrators only. The caller's role is read again inside each
 * change's transaction: a request that waited for its body must not act on a role taken away
 * meanwhile, and the server never ends up without an administrator.
 */
export function registerMemberRoutes(router: Router, services: Services): void {
  const { users, sessions, attachments, db, now } = services;

  const requireAdmin = (userId: number): void => {
    if (users.get(userId)?.role !== 'admin') throw new HttpError(403, 'FORBIDDEN', 'Administrators only');
  };

  router.get('/api/admin/users', ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    requireAdmin(user.id);
    sendJson(res, 200, { users: users.list().map(memberRecord) });
  });

  router.post('/api/admin/users', async ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    requireAdmin(user.id);
    const body = await readJsonObject(req, SMALL_JSON_LIMIT);
    const username = typeof body.username === 'string' ? body.username.trim() : '';
    if (!isUsername(username)) throw invalidBody(`Invalid input: ${USERNAME_RULE}`);
    const password = newPassword(body, 'password');
    const email = optionalEmail(body, 'email') ?? null;
    const passwordHash = await hashPassword(password);
    const result = db.transaction(() => {
      requireAdmin(user.id);
      return users.create({ username, email, passwordHash, language: user.language, now: now(), role: 'user' });
    })();
    if ('conflict' in result) {
      const { code } = result.conflict;
      throw new HttpError(409, code, CONFLICT_MESSAGES[code]);
    }
    sendJson(res, 201, { user: memberRecord(result.user) });
  });

  const resetPassword = async ({ req, res }: RequestContext, [raw]: string[]): Promise<void> => {
    const { user } = sessions.authenticate(req);
    requireAdmin(user.id);
    const id = memberId(raw!);
    const body = await readJsonObject(req, SMALL_JSON_LIMIT);
    const passwordHash = await hashPassword(newPassword(body, 'password'));
    db.transaction(() => {
      requireAdmin(user.id);
      if (!users.get(id)) throw new HttpError(404, 'USER_NOT_FOUND', 'No such member');
      users.setPassword(id, passwordHash, now());
      // Whoever knew the old password is signed out everywhere.
      if (id !== user.id) sessions.endAll(id);
    })();
    sendNoContent(res);
  };

  // Promotes or demotes a member. The last administrator can never be demoted.
  const setRole = async ({ req, res }: RequestContext, [raw]: string[]): Promise<void> => {
    const { user } = sessions.authenticate(req);
    requireAdmin(user.id);
    const id = memberId(raw!);
    const body = await readJsonObject(req, SMALL_JSON_LIMIT);
    const role = body.role;
    if (typeof role !== 'string' || !ROLES.has(role)) throw invalidBody('"role" must be "admin" or "user"');
    const updated = db.transaction(() => {
      requireAdmin(user.id);
      const target = users.get(id);
      if (!target) throw new HttpError(404, 'USER_NOT_FOUND', 'No such member');
      if (target.role === 'admin' && role !== 'admin' && users.adminCount() <= 1) {
        throw new HttpError(409, 'LAST_ADMIN', 'The last administrator cannot be demoted');
      }
      users.setRole(id, role, now());
      return users.get(id)!;
    })();
    sendJson(res, 200, { user: memberRecord(updated) });
  };

  // Removes a member with everything they own (database rows cascade; stored files go after).
  const remove = async ({ req, res }: RequestContext, [raw]: string[]): Promise<void> => {
    const { user } = sessions.authenticate(req);
    const id = memberId(raw!);
    const files = db.transaction(() => {
      requireAdmin(user.id);
      const target = users.get(id);
      if (!target) throw new HttpError(404, 'USER_NOT_FOUND', 'No such member');
      if (target.role === 'admin') throw new HttpError(409, 'CANNOT_REMOVE_ADMIN', 'Cannot remove an admin');
      const paths = attachments.filesOf(id);
      users.remove(id);
      return paths;
    })();
    for (const path of files) {
      await unlink(path).catch((error: NodeJS.ErrnoException) => {
        if (error.code !== 'ENOENT') process.stderr.write(`[server] member file not removed: ${error.message}\n`);
      });
    }
    sendNoContent(res);
  };

  resourceRoutes(router, '/api/admin/users/', [
    ['POST', ':id/reset-password', resetPassword],
    ['PATCH', ':id', setRole],
    ['DELETE', ':id', remove],
  ]);
}
