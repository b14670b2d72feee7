import { toProfile } from '../db/users';
import { SMALL_JSON_LIMIT, readJsonObject } from '../http/body';
import { HttpError, invalidBody } from '../http/errors';
import { sendJson } from '../http/respond';
import type { Router } from '../http/router';
import { optionalEmail, optionalLanguage } from '../http/validate';
import type { Services } from '../services';

const READ_ONLY = new Set(['id', 'username', 'role', 'created_at', 'updated_at', 'password', 'password_hash']);
const SETTING_NAME = /^[a-z][a-z0-9_]{0,63}$/;

export function registerUserRoutes(router: Router, { sessions, users, now }: Services): void {
  router.get('/api/users/me', ({ req, res }) => {
    sendJson(res, 200, toProfile(sessions.authenticate(req).user));
  });

  // Core fields are checked; any other profile setting (notification and report preferences) is kept as sent.
  router.patch('/api/users/me', async ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    const body = await readJsonObject(req, SMALL_JSON_LIMIT);
    const settings: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(body)) {
      if (READ_ONLY.has(key)) throw invalidBody(`"${key}" cannot be changed here`);
      if (key === 'email' || key === 'language' || key === 'notebook_max_depth') continue;
      if (!SETTING_NAME.test(key)) throw invalidBody(`"${key}" is not a profile field`);
      settings[key] = value;
    }
    const depth = body.notebook_max_depth;
    if (depth !== undefined && !(Number.isInteger(depth) && (depth as number) >= 1 && (depth as number) <= 5)) {
      throw invalidBody('"notebook_max_depth" must be an integer from 1 to 5');
    }
    const result = users.update(
      user.id,
      {
        email: optionalEmail(body, 'email'),
        language: optionalLanguage(body, 'language'),
        notebook_max_depth: depth as number | undefined,
        settings,
      },
      now(),
    );
    if ('conflict' in result) throw new HttpError(409, result.conflict, 'Email already taken');
    sendJson(res, 200, toProfile(result.user));
  });
}
