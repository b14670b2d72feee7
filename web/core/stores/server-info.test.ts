// @vitest-environment jsdom
import type { AxiosAdapter } from 'axios';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { api } from '../api/http';
import { fakeAdapter, type Reply } from '../api/test-adapter';
import {
  DEFAULT_SERVER_INFO,
  SERVER_INFO_ERROR,
  isCloudDeployment,
  isIcloudDeployment,
  isLocalDeployment,
  isSelfHostedDeployment,
  useServerInfoStore,
} from './server-info';

const originalAdapter = api.defaults.adapter;
const serve = (reply: () => Reply) => {
  const fake = fakeAdapter(reply);
  api.defaults.adapter = fake.adapter as AxiosAdapter;
  return fake.seen;
};

beforeEach(() => useServerInfoStore.setState({ info: null, loading: false, error: null }));
afterEach(() => {
  api.defaults.adapter = originalAdapter;
});

describe('server info store', () => {
  it('takes the answer of /info, filling what an older server leaves out', async () => {
    const seen = serve(() => ({ status: 200, body: { version: '2.1', deployment_mode: 'local', enable_registration: false, features: { ai_enabled: true } } }));
    const pending = useServerInfoStore.getState().refresh();
    expect(useServerInfoStore.getState().loading).toBe(true);
    await pending;
    expect(seen.map((r) => `${r.method} ${r.url}`)).toEqual(['GET /info']);
    expect(useServerInfoStore.getState()).toMatchObject({
      loading: false,
      error: null,
      info: { version: '2.1', deployment_mode: 'local', enable_registration: false, brand_name: 'Tavrin', lan_addrs: [], features: { ai_enabled: true, oauth_google: false } },
    });
  });

  it.each<[string, Reply, string]>([
    ['with a message', { status: 500, body: { message: 'database is locked' } }, 'database is locked'],
    ['without an answer', 'network', 'Network Error'],
    ['answering a page instead of JSON', { status: 200, body: '<html></html>' }, 'unexpected answer from GET /info: not a JSON object'],
  ])('a failed refresh %s keeps the defaults and the error text', async (_name, reply, error) => {
    serve(() => reply);
    await useServerInfoStore.getState().refresh();
    const state = useServerInfoStore.getState();
    expect(state).toMatchObject({ loading: false, error, info: { deployment_mode: 'self-hosted', enable_registration: true } });
    expect(state.info).toEqual(DEFAULT_SERVER_INFO);
  });

  it('an error without any text uses the fixed text', async () => {
    api.defaults.adapter = async () => Promise.reject(new Error(''));
    await useServerInfoStore.getState().refresh();
    expect(useServerInfoStore.getState().error).toBe(SERVER_INFO_ERROR);
  });

  it.each<[string | undefined, [boolean, boolean, boolean, boolean]]>([
    ['cloud', [true, false, false, false]],
    ['local', [false, true, false, false]],
    ['self-hosted', [false, false, true, false]],
    ['icloud', [false, false, false, true]],
    [undefined, [false, false, true, false]],
  ])('deployment mode %j', (mode, expected) => {
    const info = mode === undefined ? {} : { deployment_mode: mode };
    expect([isCloudDeployment(info as never), isLocalDeployment(info as never), isSelfHostedDeployment(info as never), isIcloudDeployment(info as never)]).toEqual(expected);
  });
});
