// @vitest-environment jsdom
import type { AxiosAdapter } from 'axios';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { api } from '../api/http';
import { type Reply, fakeAdapter } from '../api/test-adapter';
import { DISMISSED_VERSION_KEY, hasUndismissedUpdate, useUpdateStore } from './store';
import type { UpdateStatus } from './types';

const originalAdapter = api.defaults.adapter;
let replies: Reply[];
let seen: ReturnType<typeof fakeAdapter>['seen'];

beforeEach(() => {
  localStorage.clear();
  useUpdateStore.setState({ status: null, loading: true, loaded: false, dismissedVersion: null });
  replies = [];
  const fake = fakeAdapter(() => replies.shift() ?? { status: 500, body: { error: 'NO_REPLY', message: 'no reply queued' } });
  seen = fake.seen;
  api.defaults.adapter = fake.adapter as AxiosAdapter;
});

afterEach(() => {
  api.defaults.adapter = originalAdapter;
});

const status = (over: Partial<UpdateStatus> = {}): UpdateStatus => ({
  current: '2.2.0',
  latest: '2.3.0',
  hasUpdate: true,
  deploy: 'docker',
  viewerIsAdmin: true,
  ...over,
});

describe('useUpdateStore', () => {
  it('loads once per page', async () => {
    replies.push({ status: 200, body: status() });
    const s = useUpdateStore.getState();
    await Promise.all([s.load(), s.load()]);
    await s.load();
    expect(seen.map((r) => `${r.method} ${r.url}`)).toEqual(['GET /update/status']);
    expect(useUpdateStore.getState()).toMatchObject({ status: status(), loading: false, loaded: true });
  });

  it.each<[string, Reply]>([
    ['a 5xx', { status: 503, body: { error: 'UNAVAILABLE', message: 'down' } }],
    ['no answer', 'network'],
    ['an answer that is no status', { status: 200, body: '<html>proxy error</html>' }],
  ])('after %s ends loading, keeps no status and tries again on the next call', async (_what, reply) => {
    replies.push(reply);
    await useUpdateStore.getState().load();
    expect(useUpdateStore.getState()).toMatchObject({ status: null, loading: false, loaded: false });
    replies.push({ status: 200, body: status() });
    await useUpdateStore.getState().load();
    expect(useUpdateStore.getState().status).toEqual(status());
    expect(seen).toHaveLength(2);
  });

  it('takes the answer of an explicit check, and lets its failure reach the caller', async () => {
    replies.push({ status: 200, body: status({ latest: '2.4.0' }) });
    await expect(useUpdateStore.getState().check()).resolves.toMatchObject({ latest: '2.4.0' });
    expect(seen[0]?.method).toBe('POST');
    expect(useUpdateStore.getState().status?.latest).toBe('2.4.0');
    replies.push({ status: 500, body: { error: 'FEED', message: 'feed down' } });
    await expect(useUpdateStore.getState().check()).rejects.toThrow();
    expect(useUpdateStore.getState().status?.latest).toBe('2.4.0');
  });

  it('dismisses the latest version across page loads until a newer one is reported', async () => {
    replies.push({ status: 200, body: status() });
    await useUpdateStore.getState().load();
    expect(hasUndismissedUpdate(useUpdateStore.getState().status, useUpdateStore.getState().dismissedVersion)).toBe(true);
    useUpdateStore.getState().dismiss();
    expect(localStorage.getItem(DISMISSED_VERSION_KEY)).toBe('2.3.0');
    expect(hasUndismissedUpdate(useUpdateStore.getState().status, useUpdateStore.getState().dismissedVersion)).toBe(false);
    replies.push({ status: 200, body: status({ latest: '2.3.1' }) });
    await useUpdateStore.getState().check();
    expect(hasUndismissedUpdate(useUpdateStore.getState().status, useUpdateStore.getState().dismissedVersion)).toBe(true);
  });

  it('dismisses nothing without a latest version', () => {
    useUpdateStore.setState({ status: status({ latest: undefined }) });
    useUpdateStore.getState().dismiss();
    expect(useUpdateStore.getState().dismissedVersion).toBeNull();
    expect(localStorage.getItem(DISMISSED_VERSION_KEY)).toBeNull();
  });
});

describe('hasUndismissedUpdate', () => {
  it.each<[string, UpdateStatus | null, string | null, boolean]>([
    ['no status', null, null, false],
    ['no update', status({ hasUpdate: false }), null, false],
    ['no latest', status({ latest: undefined }), null, false],
    ['latest dismissed', status(), '2.3.0', false],
    ['an older version dismissed', status(), '2.2.5', true],
    ['a non-administrator still gets the dot', status({ viewerIsAdmin: false }), null, true],
  ])('%s', (_what, s, dismissed, expected) => {
    expect(hasUndismissedUpdate(s, dismissed)).toBe(expected);
  });
});
