import { readJsonObject } from '../http/body';
import { HttpError, invalidBody } from '../http/errors';
import { integer, textField } from '../http/fields';
import { sendNoContent } from '../http/respond';
import type { Router } from '../http/router';
import type { Services } from '../services';

/** The client caps each record at 2 h of active time. */
export const DURATION_MAX_MS = 7_200_000;
export const SESSIONS_MAX = 1000;
export const MODULE_MAX = 32;
export const NOTE_ID_MAX = 64;
/** Far above what hands can type in 2 h of active time (or a held key repeats). */
export const CHARS_MAX = 1_000_000;
/** chars / 5 per minute over at least the 3 s the client reports. */
export const WPM_MAX = 4_000_000;
/** 2000-01-01: earlier means a broken clock, not old activity. */
export const TIME_MIN = 946_684_800_000;
/** Clocks of other machines may run ahead of this one. */
export const FUTURE_SLACK_MS = 86_400_000;
/** 1000 records of bounded fields fit easily; keep-alive uploads are far smaller. */
const BODY_LIMIT = 512 * 1024;

const MODULE_ID = /^[a-z][a-z0-9_-]*$/;

export interface ActivitySession {
  module: string;
  note_id: string | null;
  started_at: number;
  ended_at: number;
  duration_ms: number;
  chars_typed: number | null;
  avg_wpm: number | null;
}

type Body = Record<string, unknown>;

function session(entry: unknown, index: number, now: number): ActivitySession {
  if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) throw invalidBody(`"sessions[${index}]" must be an object`);
  const body = entry as Body;
  const at = (message: string) => invalidBody(`"sessions[${index}]": ${message}`);
  const field = <T>(read: () => T): T => {
    try {
      return read();
    } catch (error) {
      throw error instanceof HttpError ? at(error.message) : error;
    }
  };
  const module = field(() => textField(body, 'module', MODULE_MAX, { nonEmpty: true }));
  if (module === undefined) throw at('"module" is required');
  if (!MODULE_ID.test(module)) throw at('"module" must be a module id (lower-case letters, digits, "-", "_")');
  const noteId = body.note_id === null ? undefined : field(() => textField(body, 'note_id', NOTE_ID_MAX, { nonEmpty: true }));
  const latest = now + FUTURE_SLACK_MS;
  const started = field(() => integer(body, 'started_at', TIME_MIN, latest));
  const ended = field(() => integer(body, 'ended_at', TIME_MIN, latest));
  const duration = field(() => integer(body, 'duration_ms', 0, DURATION_MAX_MS));
  if (started === undefined || ended === undefined || duration === undefined) throw at('"started_at", "ended_at" and "duration_ms" are required');
  if (ended < started) throw at('"ended_at" must not be before "started_at"');
  const chars = field(() => integer(body, 'chars_typed', 0, CHARS_MAX, { nullAsAbsent: true }));
  const wpm = field(() => integer(body, 'avg_wpm', 0, WPM_MAX, { nullAsAbsent: true }));
  return { module, note_id: noteId ?? null, started_at: started, ended_at: ended, duration_ms: duration, chars_typed: chars ?? null, avg_wpm: wpm ?? null };
}

/** The records of an upload; one bad record refuses the whole upload. */
export function parseSessions(body: Body, now: number): ActivitySession[] {
  const list = body.sessions;
  if (!Array.isArray(list) || list.length > SESSIONS_MAX) throw invalidBody(`"sessions" must be a list of at most ${SESSIONS_MAX} records`);
  return list.map((entry, index) => session(entry, index, now));
}

export function registerActivityRoutes(router: Router, services: Services): void {
  const { sessions, db, now } = services;
  const insert = db.prepare(`
    INSERT INTO activity_sessions (user_id, module, note_id, started_at, ended_at, duration_ms, chars_typed, avg_wpm, received_at)
    VALUES (@user_id, @module, @note_id, @started_at, @ended_at, @duration_ms, @chars_typed, @avg_wpm, @received_at)
    ON CONFLICT DO NOTHING
  `);
  const store = db.transaction((userId: number, records: ActivitySession[], receivedAt: number) => {
    for (const record of records) insert.run({ ...record, user_id: userId, received_at: receivedAt });
  });

  // The page sends this with its own fetch and never reads the answer.
  router.post('/api/activity/sessions', async ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    const at = now();
    const records = parseSessions(await readJsonObject(req, BODY_LIMIT), at);
    store(user.id, records, at);
    sendNoContent(res);
  });
}
