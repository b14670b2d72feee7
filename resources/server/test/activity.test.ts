import BetterSqlite3 from 'better-sqlite3';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { call, register } from './support/api';
import { killAll, startServer, type RunningServer } from './support/server-process';

let tmp: string;
let server: RunningServer;
let base: string;
let alice: { token: string; id: number };
let bob: { token: string; id: number };

const path = '/api/activity/sessions';
const HOUR = 3_600_000;
const t0 = Date.now() - 10 * HOUR;

beforeAll(async () => {
  tmp = mkdtempSync(join(tmpdir(), 'tavrin-activity-test-'));
  server = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: tmp, TAVRIN_WEB_DIST: '' });
  base = server.baseUrl;
  const [a, b] = await Promise.all([register(base, 'alice'), register(base, 'bob')]);
  alice = { token: a.access_token, id: a.user.id };
  bob = { token: b.access_token, id: b.user.id };
});
afterAll(async () => {
  await server?.stop();
  killAll();
  rmSync(tmp, { recursive: true, force: true });
});

const upload = (token: string | undefined, body: unknown) => call(base, 'POST', path, { token, body });

/** The stored rows of one user, read from the server's database file. */
function stored(userId: number): Record<string, unknown>[] {
  const db = new BetterSqlite3(join(tmp, 'tavrin.db'), { readonly: true });
  try {
    return db
      .prepare('SELECT module, note_id, started_at, ended_at, duration_ms, chars_typed, avg_wpm FROM activity_sessions WHERE user_id = ? ORDER BY started_at, module, note_id')
      .all(userId) as Record<string, unknown>[];
  } finally {
    db.close();
  }
}

/** A record as the page's tracker builds it. */
const record = (offset: number, extra: Record<string, unknown> = {}) => ({
  module: 'note', started_at: t0 + offset, ended_at: t0 + offset + 300_000, duration_ms: 240_000, ...extra,
});

describe('POST /api/activity/sessions', () => {
  it('stores every record of an upload and answers 204', async () => {
    const sessions = [
      record(0, { note_id: 'n-1', chars_typed: 1200, avg_wpm: 60 }),
      record(400_000, { module: 'mail' }),
      record(800_000, { module: 'settings', duration_ms: 7_200_000, ended_at: t0 + 800_000 + 3 * HOUR }),
    ];
    const answer = await upload(alice.token, { sessions });
    expect(answer.status).toBe(204);
    expect(answer.body).toBeNull();
    expect(stored(alice.id)).toEqual([
      { module: 'note', note_id: 'n-1', started_at: t0, ended_at: t0 + 300_000, duration_ms: 240_000, chars_typed: 1200, avg_wpm: 60 },
      { module: 'mail', note_id: null, started_at: t0 + 400_000, ended_at: t0 + 700_000, duration_ms: 240_000, chars_typed: null, avg_wpm: null },
      { module: 'settings', note_id: null, started_at: t0 + 800_000, ended_at: t0 + 800_000 + 3 * HOUR, duration_ms: 7_200_000, chars_typed: null, avg_wpm: null },
    ]);
  });

  it('keeps a resent record once, also when it comes back inside a larger upload', async () => {
    const first = record(20 * 60_000, { module: 'task', note_id: 'n-2' });
    const noNote = record(20 * 60_000, { module: 'task' });
    expect((await upload(alice.token, { sessions: [first, noNote] })).status).toBe(204);
    const before = stored(alice.id).length;
    expect((await upload(alice.token, { sessions: [first, noNote] })).status).toBe(204);
    expect(stored(alice.id)).toHaveLength(before);
    const next = record(30 * 60_000, { module: 'task' });
    expect((await upload(alice.token, { sessions: [noNote, first, next, next] })).status).toBe(204);
    const rows = stored(alice.id).filter((row) => row.module === 'task');
    expect(rows.map((row) => [row.started_at, row.note_id])).toEqual([
      [t0 + 20 * 60_000, null], [t0 + 20 * 60_000, 'n-2'], [t0 + 30 * 60_000, null],
    ]);
  });

  it('keeps each user\'s records apart: the same record from two users is stored for both', async () => {
    const shared = record(HOUR, { module: 'calendar' });
    expect((await upload(bob.token, { sessions: [shared] })).status).toBe(204);
    expect(stored(bob.id)).toEqual([{ ...shared, note_id: null, chars_typed: null, avg_wpm: null }]);
    const aliceBefore = stored(alice.id).filter((row) => row.module === 'calendar');
    expect(aliceBefore).toEqual([]);
    expect((await upload(alice.token, { sessions: [shared] })).status).toBe(204);
    expect(stored(alice.id).filter((row) => row.module === 'calendar')).toHaveLength(1);
    expect(stored(bob.id)).toHaveLength(1);
  });

  it('accepts an empty upload and stores nothing', async () => {
    const before = stored(bob.id).length;
    expect((await upload(bob.token, { sessions: [] })).status).toBe(204);
    expect(stored(bob.id)).toHaveLength(before);
  });

  it.each([
    ['no token', undefined, 'UNAUTHORIZED'],
    ['a malformed token', 'not-a-token', undefined],
  ])('refuses %s with 401 and stores nothing', async (_name, token, code) => {
    const marker = record(2 * HOUR, { module: 'attach' });
    const answer = await upload(token, { sessions: [marker] });
    expect(answer.status).toBe(401);
    if (code) expect(answer.body.error).toBe(code);
    expect(typeof answer.body.message).toBe('string');
    expect([...stored(alice.id), ...stored(bob.id)].filter((row) => row.module === 'attach')).toEqual([]);
  });

  const future = Date.now() + 2 * 86_400_000;
  it.each([
    ['no sessions field', {}],
    ['sessions not a list', { sessions: { module: 'note' } }],
    ['too many records', { sessions: Array.from({ length: 1001 }, (_, i) => record(i * 10_000)) }],
    ['a record that is not an object', { sessions: [record(0), 'note'] }],
    ['no module', { sessions: [{ ...record(0), module: undefined }] }],
    ['empty module', { sessions: [record(0, { module: '' })] }],
    ['module not text', { sessions: [record(0, { module: 7 })] }],
    ['module not an id', { sessions: [record(0, { module: 'Note; DROP TABLE users' })] }],
    ['module too long', { sessions: [record(0, { module: 'a'.repeat(33) })] }],
    ['note id not text', { sessions: [record(0, { note_id: 12 })] }],
    ['note id too long', { sessions: [record(0, { note_id: 'x'.repeat(65) })] }],
    ['no started_at', { sessions: [{ ...record(0), started_at: undefined }] }],
    ['started_at as text', { sessions: [record(0, { started_at: String(t0) })] }],
    ['started_at in seconds', { sessions: [record(0, { started_at: Math.floor(t0 / 1000) })] }],
    ['ended_at two days ahead', { sessions: [record(0, { ended_at: future })] }],
    ['ended before started', { sessions: [record(0, { ended_at: t0 - 1 })] }],
    ['fractional time', { sessions: [record(0, { started_at: t0 + 0.5 })] }],
    ['no duration', { sessions: [{ ...record(0), duration_ms: undefined }] }],
    ['negative duration', { sessions: [record(0, { duration_ms: -1 })] }],
    ['duration over the 2 h cap', { sessions: [record(0, { duration_ms: 7_200_001 })] }],
    ['duration of a year', { sessions: [record(0, { duration_ms: 31_536_000_000 })] }],
    ['negative chars', { sessions: [record(0, { chars_typed: -5 })] }],
    ['absurd chars', { sessions: [record(0, { chars_typed: 1e9 })] }],
    ['wpm as text', { sessions: [record(0, { avg_wpm: '60' })] }],
    ['absurd wpm', { sessions: [record(0, { avg_wpm: 1e12 })] }],
  ])('refuses %s with 400 INVALID_BODY and stores nothing of the upload', async (_name, body) => {
    const sessions = (body as { sessions?: unknown }).sessions;
    // A valid record sent alongside must not be kept either.
    const probe = record(5 * HOUR, { module: 'probe' });
    const sent = Array.isArray(sessions) && sessions.length <= 1000 ? { sessions: [probe, ...sessions] } : body;
    const answer = await upload(bob.token, sent);
    expect(answer.status).toBe(400);
    expect(answer.body).toMatchObject({ error: 'INVALID_BODY' });
    expect(typeof answer.body.message).toBe('string');
    expect(stored(bob.id).filter((row) => row.module === 'probe')).toEqual([]);
  });

  it('answers JSON that does not parse, and a body that is not an object, with 400', async () => {
    expect(await upload(bob.token, '{"sessions":[')).toMatchObject({ status: 400, body: { error: 'INVALID_JSON' } });
    expect(await upload(bob.token, '[]')).toMatchObject({ status: 400, body: { error: 'INVALID_BODY' } });
  });

  it('accepts null for the optional fields and the largest allowed upload', async () => {
    const answer = await upload(bob.token, { sessions: [record(6 * HOUR, { module: 'mail', note_id: null, chars_typed: null, avg_wpm: null })] });
    expect(answer.status).toBe(204);
    const many = Array.from({ length: 1000 }, (_, i) => record(7 * HOUR + i * 1000, { module: 'bulk', note_id: `n-${i}`, chars_typed: 10, avg_wpm: 3 }));
    expect((await upload(bob.token, { sessions: many })).status).toBe(204);
    expect(stored(bob.id).filter((row) => row.module === 'bulk')).toHaveLength(1000);
  });
});
