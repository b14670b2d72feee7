// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { authApi, setCloudToken } from '../../core/api';
import { SERVER_CHANGED_EVENT } from '../../core/platform/events';
import { useAuthStore } from '../../core/stores';
import { SERVER_CONFIG_KEY } from '../../core/api/base-url';
import { readServerConfig } from '../connection';
import { httpFailure } from '../auth/forms.test';
import { en, renderAt } from '../auth/test-support';
import { type CloudDeps, CloudAccountPage } from './CloudAccountPage';
import { LocalAccountPage } from './LocalAccountPage';
import { ServerConnectPage } from './ServerConnectPage';
import { StartPage, chooseLocalMode } from './StartPage';
import { checkCloudSubmit, cloudFailure, parseCloudMode, showsChannelSwitch } from './cloud-form';

beforeEach(() => {
  localStorage.clear();
  useAuthStore.setState({ user: null, loading: false });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const input = (id: string) => screen.getByTestId(id) as HTMLInputElement;
const type = (id: string, value: string) => fireEvent.change(input(id), { target: { value } });
const click = (id: string) => fireEvent.click(screen.getByTestId(id));
const disabled = (id: string) => (screen.getByTestId(id) as HTMLButtonElement).disabled;

describe('choosing local mode', () => {
  it('stores a first choice silently and offers the cloud step', () => {
    const heard = vi.fn();
    window.addEventListener(SERVER_CHANGED_EVENT, heard);
    expect(chooseLocalMode()).toBe('/start/cloud');
    window.removeEventListener(SERVER_CHANGED_EVENT, heard);
    expect(readServerConfig()).toEqual({ mode: 'local', baseUrl: '' });
    expect(heard).not.toHaveBeenCalled();
  });

  it('leaving a self-hosted server announces the change; a cloud token skips to the entry route', () => {
    localStorage.setItem(SERVER_CONFIG_KEY, JSON.stringify({ mode: 'self-hosted', baseUrl: 'https://nas.lan' }));
    setCloudToken('cloud-token');
    const heard = vi.fn();
    window.addEventListener(SERVER_CHANGED_EVENT, heard);
    expect(chooseLocalMode()).toBe('/start/local-account');
    window.removeEventListener(SERVER_CHANGED_EVENT, heard);
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it('the start page goes on to the server page; the cloud card is disabled', async () => {
    await renderAt('/start', <StartPage />);
    expect(disabled('start-mode-cloud')).toBe(true);
    click('start-mode-server');
    expect(screen.getByTestId('where').textContent).toBe('/start/server');
  });
});

describe('server connect page', () => {
  it('cannot test the bare default, reports a failure as text and adopts a passed address', async () => {
    const test = vi.fn().mockResolvedValueOnce({ ok: false, error: '<b>HTTP 502</b>' }).mockResolvedValueOnce({ ok: true, info: { ok: true } });
    await renderAt('/start/server', <ServerConnectPage test={test} />);
    expect(disabled('server-test')).toBe(true);
    type('server-address', 'nas.lan:38080/');
    click('server-test');
    expect((await screen.findByTestId('server-test-error')).textContent).toBe(`${en('auth.connectFailed')}: <b>HTTP 502</b>`);
    expect(input('server-address').value).toBe('nas.lan:38080/');
    click('server-test');
    await screen.findByTestId('server-test-ok');
    click('server-adopt');
    expect(readServerConfig()).toEqual({ mode: 'self-hosted', baseUrl: 'https://nas.lan:38080/' });
    expect(screen.getByTestId('where').textContent).toBe('/');
  });

  it('editing during a test drops its late result', async () => {
    let finish!: (value: unknown) => void;
    const test = vi.fn(() => new Promise((resolve) => (finish = resolve)));
    await renderAt('/start/server', <ServerConnectPage test={test as never} />);
    type('server-address', 'https://a.example');
    click('server-test');
    type('server-address', 'https://b.example');
    await act(async () => finish({ ok: true, info: {} }));
    expect(screen.queryByTestId('server-adopt')).toBeNull();
    expect(disabled('server-test')).toBe(false);
  });
});

describe('local account page', () => {
  it('refuses a 5-character password on create, lists existing accounts on a conflict and keeps the fields', async () => {
    const register = vi.fn().mockRejectedValue(
      httpFailure(409, { error: 'USERNAME_TAKEN', message: 'taken', existingUsers: [{ username: '<i>amy</i>', createdAt: '2030-01-02T03:04:05.000Z' }] }),
    );
    useAuthStore.setState({ register });
    await renderAt('/start/local-account', <LocalAccountPage />);
    click('local-tab-create');
    expect(disabled('local-submit')).toBe(true);
    type('local-username', '  amy ');
    type('local-password', '12345');
    click('local-submit');
    expect(screen.getByTestId('local-error').textContent).toBe(en('auth.localPasswordTooShort'));
    expect(register).not.toHaveBeenCalled();
    type('local-password', '123456');
    type('local-email', ' ');
    click('local-submit');
    await waitFor(() => expect(screen.getByTestId('local-error').textContent).toBe(en('auth.usernameTaken')));
    expect(register).toHaveBeenCalledWith({ username: 'amy', password: '123456', language: 'en-US' });
    expect(screen.getByTestId('local-existing-users').textContent).toContain('<i>amy</i>');
    expect(input('local-username').value).toBe('  amy ');
    click('local-tab-login');
    expect(screen.queryByTestId('local-existing-users')).toBeNull();
    expect(screen.queryByTestId('local-error')).toBeNull();
  });

  it('sign-in has no length rule; CAPTCHA_INVALID loads a new question', async () => {
    vi.spyOn(authApi, 'getCaptcha').mockResolvedValue({ id: 'c9', question: '1 + 1 = ?' });
    const login = vi.fn().mockRejectedValue(httpFailure(400, { error: 'CAPTCHA_INVALID', message: 'x' }));
    useAuthStore.setState({ login });
    await renderAt('/start/local-account', <LocalAccountPage />);
    type('local-username', 'amy');
    type('local-password', '1');
    click('local-submit');
    await screen.findByTestId('captcha-question');
    expect(screen.getByTestId('local-error').textContent).toBe(en('auth.captchaInvalid'));
    type('captcha-answer', 'two');
    click('local-submit');
    await waitFor(() => expect(login).toHaveBeenLastCalledWith('amy', '1', { id: 'c9', answer: Number.NaN }));
  });
});

describe('cloud account rules', () => {
  it.each([
    [null, 'password'],
    ['bogus', 'password'],
    ['reset', 'reset'],
    ['code', 'code'],
  ])('mode %j → %s', (query, mode) => {
    expect(parseCloudMode(query)).toBe(mode);
  });

  it('offers the phone channel only in Chinese and never for reset', () => {
    expect(showsChannelSwitch('zh-CN', 'password')).toBe(true);
    expect(showsChannelSwitch('zh-CN', 'reset')).toBe(false);
    expect(showsChannelSwitch('zh-TW', 'password')).toBe(false);
  });

  it.each([
    [{ mode: 'password', identity: 'a@b.co', code: '', password: 'x', agreed: false }, { key: 'auth.agreeRequired' }],
    [{ mode: 'code', identity: 'a@b.co', code: '', password: '', agreed: true }, 'silent'],
    [{ mode: 'register', identity: 'a@b.co', code: '123', password: '1234567', agreed: true }, { key: 'auth.errPasswordTooShort' }],
    [{ mode: 'password', identity: 'a@b.co', code: '', password: 'short', agreed: true }, null],
  ] as const)('submit check %#', (fields, expected) => {
    expect(checkCloudSubmit({ ...fields })).toEqual(expected);
  });

  it.each([
    [httpFailure(400, { error: 'CODE_EXPIRED' }), 'auth.errCodeInvalid'],
    [httpFailure(503, { error: 'CLOUD_UNAVAILABLE' }), 'auth.errNetwork'],
    [httpFailure(404, { error: 'Not Found' }), 'auth.errSendFailed'],
    [httpFailure(403, { error: 'ORIGIN_NOT_ALLOWED', message: 'Pages of x may not call this server' }), 'auth.originNotAllowed'],
    [httpFailure(403, { error: 'HOST_NOT_ALLOWED', message: 'not reached under that name' }), 'auth.hostNotAllowed'],
  ])('cloud failure %# → %s', (error, key) => {
    expect(cloudFailure(error)).toEqual({ key });
  });
});

describe('cloud account page', () => {
  function deps(overrides: Partial<CloudDeps['client']> = {}): CloudDeps {
    const client = {
      regionHint: vi.fn().mockRejectedValue(new Error('x')),
      passwordLogin: vi.fn(),
      sendOtp: vi.fn(),
      ...overrides,
    } as unknown as CloudDeps['client'];
    return { client, retry: (call) => call(), finish: vi.fn() };
  }

  it('a relay that answers 503 shows the network text, keeps the form, and the local account stays one click away', async () => {
    const passwordLogin = vi.fn().mockRejectedValue(httpFailure(503, { error: 'CLOUD_UNAVAILABLE', message: 'x' }));
    await renderAt('/start/cloud', <CloudAccountPage deps={deps({ passwordLogin })} />);
    expect(screen.queryByTestId('cloud-channel-switch')).toBeNull();
    type('cloud-identity', 'amy@example.com');
    type('cloud-password', 'pw');
    expect(disabled('cloud-submit')).toBe(true);
    click('auth-agree');
    click('cloud-submit');
    await waitFor(() => expect(screen.getByTestId('cloud-error').textContent).toBe(en('auth.errNetwork')));
    expect(passwordLogin).toHaveBeenCalledWith('email', 'amy@example.com', 'pw');
    expect([input('cloud-identity').value, input('cloud-password').value]).toEqual(['amy@example.com', 'pw']);
    expect(disabled('cloud-submit')).toBe(false);
    click('cloud-skip');
    expect(screen.getByTestId('where').textContent).toBe('/start/local-account');
  });

  it('a sent code starts the 60-second countdown; an empty address stops first', async () => {
    const sendOtp = vi.fn().mockResolvedValue(undefined);
    await renderAt('/start/cloud?mode=code', <CloudAccountPage deps={deps({ sendOtp })} />);
    click('cloud-send-code');
    expect(screen.getByTestId('cloud-error').textContent).toBe(en('auth.errInvalidEmail'));
    vi.useFakeTimers();
    type('cloud-identity', ' amy@example.com ');
    click('cloud-send-code');
    await act(async () => undefined);
    expect(sendOtp).toHaveBeenCalledWith('email', 'amy@example.com');
    expect(screen.getByTestId('cloud-send-code').textContent).toBe(en('auth.resendIn', { n: 60 }));
    for (let i = 0; i < 60; i += 1) await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.getByTestId('cloud-send-code').textContent).toBe(en('auth.getOtp'));
  });

  it('a successful sign-in keeps the token through finishAuth and goes on to the local account in local mode', async () => {
    const passwordLogin = vi.fn().mockResolvedValue({ token: 'tok' });
    const d = deps({ passwordLogin });
    await renderAt('/start/cloud', <CloudAccountPage deps={d} />);
    type('cloud-identity', 'amy@example.com');
    type('cloud-password', 'pw');
    click('auth-agree');
    click('cloud-submit');
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe('/start/local-account'));
    expect(d.finish).toHaveBeenCalledWith('tok');
    expect(readServerConfig()).toEqual({ mode: 'local', baseUrl: '' });
  });
});
