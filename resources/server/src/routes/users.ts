import { toProfile } from '../db/users';
import { SMALL_JSON_LIMIT, readJsonObject } from '../http/body';
import { HttpError, invalidBody } from '../http/errors';
import { sendJson, sendNoContent } from '../http/respond';
import type { Router } from '../http/router';
import { USERNAME_RULE, isUsername, optionalEmail, optionalLanguage } from '../http/validate';
import type { Services } from '../services';

const READ_ONLY = new Set(['id', 'role', 'created_at', 'updated_at', 'password', 'password_hash']);
const SETTING_NAME = /^[a-z][a-z0-9_]{0,63}$/;

export function registerUserRoutes(router: Router, { sessions, users, db, now }: Services): void {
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
      if (key === 'username' || key === 'email' || key === 'language' || key === 'notebook_max_depth') continue;
      if (key === NOTIFICATION_KEY) throw invalidBody(`"${key}" is kept by /notifications/prefs`);
      if (!SETTING_NAME.test(key)) throw invalidBody(`"${key}" is not a profile field`);
      settings[key] = value;
    }
    const depth = body.notebook_max_depth;
    if (depth !== undefined && !(Number.isInteger(depth) && (depth as number) >= 1 && (depth as number) <= 5)) {
      throw invalidBody('"notebook_max_depth" must be an integer from 1 to 5');
    }
    let username: string | undefined;
    if (body.username !== undefined) {
      username = typeof body.username === 'string' ? body.username.trim() : '';
      if (!isUsername(username)) throw invalidBody(`Invalid input: ${USERNAME_RULE}`);
    }
    const changes = {
      email: optionalEmail(body, 'email'),
      language: optionalLanguage(body, 'language'),
      notebook_max_depth: depth as number | undefined,
      settings,
    };
    // One transaction: a refused part (a taken name or address) leaves the whole profile as it was.
    const result = db.transaction(() => {
      if (username !== undefined && username !== user.username) {
        const taken = users.rename(user.id, username, now());
        if (taken) throw new HttpError(409, taken, 'Username already taken');
      }
      const updated = users.update(user.id, changes, now());
      if ('conflict' in updated) throw new HttpError(409, updated.conflict, 'Email already taken');
      return updated;
    })();
    sendJson(res, 200, toProfile(result.user));
  });
}

const NOTIFICATION_KEY = 'notification_prefs';
export const PUSH_TYPES = ['todo_reminder', 'mail_new', 'ai_summary'] as const;

interface NotificationPrefs {
  types: Record<string, boolean>;
  globalMuted: boolean;
  quietStart: number | null;
  quietEnd: number | null;
  tzOffsetMin: number;
}

function minuteOfDay(value: unknown, field: string): number | null {
  if (value === null || value === undefined) return null;
  if (!Number.isInteger(value) || (value as number) < 0 || (value as number) > 1439) {
    throw invalidBody(`"${field}" must be minutes after midnight (0 to 1439) or null`);
  }
  return value as number;
}

/** Outbound push preferences; read in snake case with 0/1, written in camel case with booleans. */
export function registerNotificationPrefRoutes(router: Router, { sessions, users, db, now }: Services): void {
  const stored = (settings: string): NotificationPrefs | null => {
    const value = (JSON.parse(settings) as Record<string, unknown>)[NOTIFICATION_KEY];
    return value && typeof value === 'object' ? (value as NotificationPrefs) : null;
  };

  router.get('/api/notifications/prefs', ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    const prefs = stored(user.settings);
    sendJson(res, 200, {
      prefs: PUSH_TYPES.map((type) => ({ type, enabled: prefs?.types[type] === false ? 0 : 1 })),
      settings: prefs
        ? { global_muted: prefs.globalMuted ? 1 : 0, quiet_start: prefs.quietStart, quiet_end: prefs.quietEnd, tz_offset_min: prefs.tzOffsetMin }
        : null,
    });
  });

  router.add('PUT', '/api/notifications/prefs', async ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    const body = await readJsonObject(req, SMALL_JSON_LIMIT);
    if (!Array.isArray(body.prefs)) throw invalidBody('"prefs" must be a list');
    const types: Record<string, boolean> = {};
    for (const entry of body.prefs as unknown[]) {
      const item = entry as { type?: unknown; enabled?: unknown } | null;
      if (!item || typeof item.type !== 'string' || typeof item.enabled !== 'boolean') {
        throw invalidBody('each entry of "prefs" needs a "type" and a boolean "enabled"');
      }
      if ((PUSH_TYPES as readonly string[]).includes(item.type)) types[item.type] = item.enabled;
    }
    const settings = (body.settings ?? {}) as Record<string, unknown>;
    if (typeof settings !== 'object' || Array.isArray(settings)) throw invalidBody('"settings" must be an object');
    const quietStart = minuteOfDay(settings.quietStart, 'settings.quietStart');
    const quietEnd = minuteOfDay(settings.quietEnd, 'settings.quietEnd');
    const tz = settings.tzOffsetMin ?? 0;
    if (!Number.isInteger(tz) || Math.abs(tz as number) > 14 * 60) throw invalidBody('"settings.tzOffsetMin" must be minutes east of UTC');
    const prefs: NotificationPrefs = {
      types,
      globalMuted: settings.globalMuted === true,
      // A window needs both ends.
      quietStart: quietStart !== null && quietEnd !== null ? quietStart : null,
      quietEnd: quietStart !== null && quietEnd !== null ? quietEnd : null,
      tzOffsetMin: tz as number,
    };
    db.transaction(() => users.update(user.id, { settings: { [NOTIFICATION_KEY]: prefs } }, now()))();
    sendNoContent(res);
  });
}
