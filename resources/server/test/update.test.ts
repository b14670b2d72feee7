import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { isNewer, readFeed } from '../src/routes/update';
import { call, register, type Account } from './support/api';
import { killAll, startServer, type RunningServer } from './support/server-process';

let tmp: string;
let feedFile: string;
let server: RunningServer;
let base: string;
let admin: Account;
let member: Account;

beforeAll(async () => {
  tmp = mkdtempSync(join(tmpdir(), 'tavrin-update-test-'));
  feedFile = join(tmp, 'feed.json');
  // No feed yet: the server starts knowing of nothing newer.
  server = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: join(tmp, 'data'), TAVRIN_WEB_DIST: '', TAVRIN_UPDATE_FEED: feedFile, TAVRIN_DEPLOY: 'docker' });
  base = server.baseUrl;
  admin = await register(base, 'update_admin');
  member = await register(base, 'update_member');
});

afterAll(async () => {
  await server?.stop();
  killAll();
  rmSync(tmp, { recursive: true, force: true });
});

describe('update status over HTTP', () => {
  it('needs a session', async () => {
    for (const [method, path] of [['GET', '/api/update/status'], ['POST', '/api/update/check']] as const) {
      const answer = await call(base, method, path);
      expect(answer.status, `${method} ${path}`).toBe(401);
    }
  });

  it('answers up to date without a feed, and tells an administrator from a member', async () => {
    const a = await call(base, 'GET', '/api/update/status', { token: admin.access_token });
    expect(a.status).toBe(200);
    expect(a.body).toEqual({ current: '0.1.0', latest: '0.1.0', hasUpdate: false, deploy: 'docker', viewerIsAdmin: true });
    const m = await call(base, 'GET', '/api/update/status', { token: member.access_token });
    expect(m.body.viewerIsAdmin).toBe(false);
  });

  it('reads the feed again on an explicit check', async () => {
    writeFileSync(
      feedFile,
      JSON.stringify({
        latest: 'v0.2.0',
        changelog: '<script>alert(1)</script> fixes',
        releaseUrl: 'https://example.test/r',
        upgradeHint: { kind: 'command', command: 'docker pull tavrin:0.2.0', text: 'Run this', docUrl: 'https://example.test/doc' },
      }),
    );
    // The status is the last known one until somebody checks.
    expect((await call(base, 'GET', '/api/update/status', { token: admin.access_token })).body.hasUpdate).toBe(false);
    const checked = await call(base, 'POST', '/api/update/check', { token: member.access_token, body: {} });
    expect(checked.status).toBe(200);
    expect(checked.body).toEqual({
      current: '0.1.0',
      latest: '0.2.0',
      hasUpdate: true,
      changelog: '<script>alert(1)</script> fixes',
      deploy: 'docker',
      releaseUrl: 'https://example.test/r',
      viewerIsAdmin: false,
      upgradeHint: { kind: 'command', command: 'docker pull tavrin:0.2.0', text: 'Run this', docUrl: 'https://example.test/doc' },
    });
    const after = await call(base, 'GET', '/api/update/status', { token: admin.access_token });
    expect(after.body).toMatchObject({ latest: '0.2.0', hasUpdate: true, viewerIsAdmin: true });
  });

  it('keeps answering when the feed turns unreadable', async () => {
    writeFileSync(feedFile, '{not json');
    const checked = await call(base, 'POST', '/api/update/check', { token: admin.access_token });
    expect(checked.status).toBe(200);
    expect(checked.body).toMatchObject({ latest: '0.1.0', hasUpdate: false });
    expect(server.stderr()).toContain('[update] release feed unreadable');
  });
});

describe('release feed', () => {
  it.each([
    ['1.10.0', '1.9.9', true],
    ['1.2', '1.2.0', false],
    ['0.1.0', '0.1.0', false],
    ['0.0.9', '0.1.0', false],
  ])('isNewer(%s, %s) = %s', (a, b, expected) => {
    expect(isNewer(a, b)).toBe(expected);
  });

  it.each([
    ['a list', '[1,2]', {}],
    ['a version that is no version', '{"latest":"latest-and-greatest"}', {}],
    ['texts of the wrong kind', '{"latest":"2.0.0","changelog":5,"upgradeHint":"x"}', { latest: '2.0.0' }],
  ])('ignores %s', (_what, content, expected) => {
    const file = join(tmp, `feed-${Math.random().toString(36).slice(2)}.json`);
    writeFileSync(file, content);
    expect(readFeed(file)).toEqual(expected);
  });
});
