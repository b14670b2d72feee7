import { beforeEach, describe, expect, it } from 'vitest';
import { authApi } from '../core/api/clients/auth';
import { getErrorStatus } from '../core/api/errors';
import { setTokens } from '../core/api/tokens';
import { hasUndismissedUpdate, useUpdateStore } from '../core/update/store';
import { resetPage, uniqueName } from './session';

beforeEach(() => {
  resetPage();
  useUpdateStore.setState({ status: null, loading: true, loaded: false, dismissedVersion: null });
});

async function signIn(): Promise<void> {
  const answer = await authApi.register({ username: uniqueName('update'), password: 'secret-pass-1' });
  setTokens(answer.access_token, answer.refresh_token);
}

describe('update status against the stand-in server', () => {
  it('loads the status of the running server for a signed-in user', async () => {
    await signIn();
    await useUpdateStore.getState().load();
    const { status, loading, loaded } = useUpdateStore.getState();
    expect({ loading, loaded }).toEqual({ loading: false, loaded: true });
    expect(status).toMatchObject({ current: expect.any(String), hasUpdate: false, deploy: expect.any(String), viewerIsAdmin: expect.any(Boolean) });
    expect(hasUndismissedUpdate(status, null)).toBe(false);
  });

  it('takes the answer of an explicit check', async () => {
    await signIn();
    const answer = await useUpdateStore.getState().check();
    expect(useUpdateStore.getState().status).toEqual(answer);
    expect(answer.latest).toBe(answer.current);
  });

  it('hides everything when the server refuses, and tries again later', async () => {
    await useUpdateStore.getState().load();
    expect(useUpdateStore.getState()).toMatchObject({ status: null, loading: false, loaded: false });
    const failure = await useUpdateStore.getState().check().catch((error: unknown) => error);
    expect(getErrorStatus(failure)).toBe(401);
    await signIn();
    await useUpdateStore.getState().load();
    expect(useUpdateStore.getState().status).not.toBeNull();
  });
});
