import { beforeEach, describe, expect, it } from 'vitest';
import { centralAuthApi, cloudErrorCode, isCloudTransportError } from '../core/api/cloud';
import { getErrorStatus } from '../core/api/errors';
import { systemApi } from '../core/api/clients/system';
import { authApi } from '../core/api/clients/auth';
import { fetchWsTicket, getNotificationsWsUrl, getSyncWsBase } from '../core/api/ws';
import { setTokens } from '../core/api/tokens';
import { resetPage, serverOrigin, uniqueName } from './session';

beforeEach(resetPage);

describe('server info', () => {
  it('health answers ok, a version and a server id', async () => {
    const health = await systemApi.health();
    expect(health).toMatchObject({ ok: true, version: expect.any(String), server_id: expect.any(String) });
  });

  it('info answers the server info record, also with a stale token', async () => {
    setTokens('stale.token.value', 'nothing');
    const info = await systemApi.info();
    expect(info).toMatchObject({ version: expect.any(String), enable_registration: true });
    expect(['self-hosted', 'local', 'cloud', 'icloud']).toContain(info.deployment_mode);
  });
});

describe('socket tickets', () => {
  it('issues a ticket for each scope once signed in', async () => {
    const answer = await authApi.register({ username: uniqueName(), password: 'secret-pass-1' });
    setTokens(answer.access_token, answer.refresh_token);
    const sync = await fetchWsTicket('sync');
    const notify = await fetchWsTicket('notify');
    expect(sync).not.toBe(notify);
    expect(getSyncWsBase()).toBe(`${serverOrigin().replace('http', 'ws')}/sync`);
    expect(getNotificationsWsUrl(notify)).toBe(`${serverOrigin().replace('http', 'ws')}/notifications/ws?ticket=${encodeURIComponent(notify)}`);
  });

  it('refuses a ticket without a session', async () => {
    const failure = await fetchWsTicket('sync').catch((error: unknown) => error);
    expect(getErrorStatus(failure)).toBe(401);
  });
});

describe('cloud relay', () => {
  it('answers a server-side failure that the cold-start retry treats as transport', async () => {
    const failure = await centralAuthApi.regionHint().catch((error: unknown) => error);
    expect(cloudErrorCode(failure)).toEqual(expect.any(String));
    expect(isCloudTransportError(failure)).toBe((getErrorStatus(failure) ?? 0) >= 500);
  });
});
