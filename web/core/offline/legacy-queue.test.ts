// @vitest-environment jsdom
import type { AxiosAdapter } from 'axios';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api/http';
import { fakeAdapter, type Reply } from '../api/test-adapter';
import { hasLegacyQueue, LEGACY_QUEUE_KEY, LEGACY_REFUSED_KEY, replayLegacyOfflineQueue } from './legacy-queue';

const originalAdapter = api.defaults.adapter;
const stored = (key = LEGACY_QUEUE_KEY): unknown => JSON.parse(localStorage.getItem(key) ?? 'null');

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  api.defaults.adapter = originalAdapter;
  vi.restoreAllMocks();
});

function serve(replies: Record<string, Reply>) {
  const fake = fakeAdapter((request) => replies[request.url] ?? { status: 200, body: {} });
  api.defaults.adapter = fake.adapter as AxiosAdapter;
  return fake.seen;
}

describe('replaying the queue older versions kept in local storage', () => {
  it.each<[string, 'sent' | 'kept' | 'set aside', Reply]>([
    ['accepted', 'sent', { status: 200, body: {} }],
    ['no network', 'kept', 'network'],
    ['a time-out', 'kept', 'timeout'],
    ['a server error', 'kept', { status: 503 }],
    ['too many requests', 'kept', { status: 429 }],
    ['a request time-out', 'kept', { status: 408 }],
    ['signed out meanwhile (401)', 'kept', { status: 401 }],
    ['a note gone (404)', 'set aside', { status: 404 }],
    ['a note of another account (403)', 'set aside', { status: 403 }],
    ['a refused body (400)', 'set aside', { status: 400 }],
  ])('an entry answered %s is %s', async (_what, outcome, reply) => {
    const entry = { noteId: 'n1', data: { content: 'old words' } };
    localStorage.setItem(LEGACY_QUEUE_KEY, JSON.stringify([entry]));
    const seen = serve({ '/notes/n1': reply });
    await replayLegacyOfflineQueue();
    expect(seen.map((r) => `${r.method} ${r.url}`)).toEqual(['PATCH /notes/n1']);
    expect(seen[0]?.body).toMatchObject({ content: 'old words' });
    expect(stored()).toEqual(outcome === 'kept' ? [entry] : []);
    // Refused entries never go out again, but their words stay on the device.
    expect(stored(LEGACY_REFUSED_KEY)).toEqual(outcome === 'set aside' ? [entry] : null);
    expect(hasLegacyQueue()).toBe(outcome === 'kept');
  });

  it('sends entries in order, keeps unreadable ones as they are, and a second run sends only what is left', async () => {
    const broken = [null, { noteId: 'x' }, { data: { title: 'no id' } }, 'text'];
    localStorage.setItem(LEGACY_QUEUE_KEY, JSON.stringify([{ noteId: 'a', data: { title: 'A' } }, ...broken, { noteId: 7, data: { title: 'B' } }, { noteId: 'c', data: { title: 'C' } }]));
    const seen = serve({ '/notes/c': { status: 500 } });
    await replayLegacyOfflineQueue();
    expect(seen.map((r) => r.url)).toEqual(['/notes/a', '/notes/7', '/notes/c']);
    expect(stored()).toEqual([...broken, { noteId: 'c', data: { title: 'C' } }]);
    const again = serve({});
    await replayLegacyOfflineQueue();
    expect(again.map((r) => r.url)).toEqual(['/notes/c']);
    expect(stored()).toEqual(broken);
  });

  it.each([
    ['nothing stored', null],
    ['damaged JSON', '{not json'],
    ['not a list', '{"noteId":"a"}'],
  ])('%s: nothing is sent', async (_what, raw) => {
    if (raw !== null) localStorage.setItem(LEGACY_QUEUE_KEY, raw);
    const seen = serve({});
    await replayLegacyOfflineQueue();
    expect(seen).toEqual([]);
    expect(hasLegacyQueue()).toBe(false);
  });
});
