// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { useLocation } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, i18nReady } from '../i18n';
import { useServerInfoStore } from '../stores/server-info';
import { useAuthStore } from '../stores/session';
import { AppRoot, parseMeetingPopoutHash, startupHash } from './AppRoot';

// The update notice asks the server; these tests are about routing only.
vi.mock('../update/UpdateBanner', () => ({ UpdateBanner: () => null }));
import { ErrorBoundary } from './ErrorBoundary';
import { ERROR_LOG_KEY } from './error-log';
import { type PageName, registerEntryRules, registerPages, registerSignedInPlaceholder, registerSignedInService, resetPages } from './pages';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('start-up hash', () => {
  it.each([
    ['#/login', '/', '#/'],
    ['#/start/local-account', '/', '#/'],
    ['#/register', '/', '#/'],
    ['#/settings', '/', null],
    ['#/settings', '/start', '#/start'],
    ['#/start/server', '/start', null],
    ['', '/start/local-account', '#/start/local-account'],
    ['#/', '/login', '#/login'],
    ['#/p/abc', '/start', null],
    ['#/embed/editor', '/login', null],
    ['#/setup', '/start', null],
    ['#/verify-email?token=1', '/start', null],
    ['#/reset-password?token=1', '/login', null],
    ['#/forgot-password', '/login', null],
  ])('%j with the entry route %s → %j', (hash, entry, next) => {
    expect(startupHash(hash, entry)).toBe(next);
  });

  it.each([
    ['#/meeting/n1?popout=1', 'n1'],
    ['#/meeting/n1?x=2&popout=1', 'n1'],
    ['#/meeting/n1', null],
    ['#/meeting/n1?popout=0', null],
    ['#/popout/n1?popout=1', null],
  ])('meeting window hash %j → %j', (hash, noteId) => {
    expect(parseMeetingPopoutHash(hash)).toBe(noteId);
  });
});

let root: Root | undefined;
let container: HTMLElement;

function Where({ name }: { name: string }) {
  const location = useLocation();
  return <p data-testid="where" data-page={name} data-next={(location.state as { next?: string } | null)?.next ?? ''} />;
}

const NAMES: PageName[] = ['start', 'startLocalAccount', 'login', 'register', 'home', 'settings', 'verifyEmail'];

async function mount(hash: string) {
  window.location.hash = hash;
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () => {
    root?.render(
      <I18nextProvider i18n={i18n}>
        <AppRoot />
      </I18nextProvider>,
    );
    await new Promise((r) => setTimeout(r, 0));
  });
}

const where = () => container.querySelector('[data-testid="where"]');
const page = () => where()?.getAttribute('data-page') ?? null;

const { init: realInit } = useAuthStore.getState();
let entry = '/start';

beforeEach(async () => {
  await i18nReady;
  resetPages();
  const pages = Object.fromEntries(NAMES.map((name) => [name, () => <Where name={name} />]));
  registerPages(pages);
  entry = '/start';
  registerEntryRules({ resolveEntryRoute: () => entry, isLocalMode: () => entry === '/start/local-account' });
  useServerInfoStore.setState({ refresh: vi.fn(async () => undefined) });
  useAuthStore.setState({ user: null, initialized: true, init: vi.fn(async () => undefined) });
});

afterEach(() => {
  act(() => root?.unmount());
  document.body.innerHTML = '';
  window.location.hash = '';
  delete window.__TAVRIN_MOBILE_MODE__;
  localStorage.clear();
  useAuthStore.setState({ init: realInit });
});

describe('routes and guards', () => {
  it('starts the session and server info and sends a signed-out user to the entry route with next', async () => {
    entry = '/login';
    await mount('#/settings');
    expect(useAuthStore.getState().init).toHaveBeenCalled();
    expect(useServerInfoStore.getState().refresh).toHaveBeenCalled();
    // Start-up moved the hash itself; a guard that still saw /settings passes it as `next`.
    expect(page()).toBe('login');
  });

  it('RequireAuth redirects to the entry route carrying the guarded path', async () => {
    entry = '/login';
    await mount('#/p/x');
    await act(async () => {
      window.location.hash = '#/settings?tab=a';
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(page()).toBe('login');
    expect(where()?.getAttribute('data-next')).toBe('/settings?tab=a');
  });

  it('shows the loading text while the session is not initialised', async () => {
    useAuthStore.setState({ initialized: false });
    await mount('#/');
    expect(container.querySelector('[data-testid="guard-loading"]')?.textContent).toBe('加载中…');
  });

  it('shows signed-in pages with a user and sends the guest pages to the frame', async () => {
    useAuthStore.setState({ user: { id: 7, username: 'ann' } });
    entry = '/';
    await mount('#/login');
    expect(page()).toBe('home');
    await act(async () => {
      window.location.hash = '#/register';
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(page()).toBe('home');
    await act(async () => {
      window.location.hash = '#/settings';
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(page()).toBe('settings');
  });

  it('sends an unknown path to "/"', async () => {
    useAuthStore.setState({ user: { id: 7, username: 'ann' } });
    entry = '/';
    await mount('#/no/such/page');
    expect(window.location.hash).toBe('#/');
    expect(page()).toBe('home');
  });

  it('turns /login into the entry route in local mode', async () => {
    entry = '/start/local-account';
    await mount('#/verify-email');
    await act(async () => {
      window.location.hash = '#/login';
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(page()).toBe('startLocalAccount');
  });

  it.each([
    ['#/', 'page-unavailable-setup'],
    ['#/login', 'page-unavailable-setup'],
    ['#/settings', 'page-unavailable-setup'],
  ])('in a mobile shell without a server %s goes to /setup', async (hash, testId) => {
    window.__TAVRIN_MOBILE_MODE__ = true;
    await mount('#/verify-email');
    await act(async () => {
      window.location.hash = hash;
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(container.querySelector(`[data-testid="${testId}"]`)).not.toBeNull();
  });

  it('in a mobile shell without a server /start stays', async () => {
    window.__TAVRIN_MOBILE_MODE__ = true;
    await mount('#/start');
    expect(page()).toBe('start');
  });

  it('renders only the meeting window for a meeting popout hash', async () => {
    await mount('#/meeting/n9?popout=1');
    expect(container.querySelector('[data-testid="meeting-window"]')?.getAttribute('data-note-id')).toBe('n9');
    expect(useAuthStore.getState().init).not.toHaveBeenCalled();
  });

  it('puts the language names off screen, each in its own language', async () => {
    await mount('#/start');
    const span = container.querySelector('span[lang="ja-JP"]');
    expect(span?.textContent).toBe('日本語');
    expect(span?.parentElement?.getAttribute('aria-hidden')).toBe('true');
  });

  it('starts the signed-in services with a user in the main window, not in a popout', async () => {
    const service = { start: vi.fn(), stop: vi.fn() };
    registerSignedInService(service);
    useAuthStore.setState({ user: { id: 5, username: 'bo' } });
    entry = '/';
    await mount('#/popout/n1');
    expect(service.start).not.toHaveBeenCalled();
    act(() => root?.unmount());
    root = undefined;
    await mount('#/');
    expect(service.start).toHaveBeenCalledWith(5);
    entry = '/start';
    await act(async () => useAuthStore.setState({ user: null }));
    expect(service.stop).toHaveBeenCalled();
  });

  it.each([
    ['#/calendar', 'calendar'],
    ['#/meeting/n1', 'meeting'],
  ])('signed in, %s (not built yet) shows the registered frame placeholder, with its name', async (hash, name) => {
    useAuthStore.setState({ user: { id: 7, username: 'ann' } });
    entry = '/';
    registerSignedInPlaceholder(({ name: shown }) => <p data-testid="framed-placeholder" data-name={shown} />);
    await mount(hash);
    expect(container.querySelector('[data-testid="framed-placeholder"]')?.getAttribute('data-name')).toBe(name);
  });

  it('signed out in the desktop shell, the window no longer carries the last note’s title', async () => {
    const titles: unknown[] = [];
    window.__TAVRIN_DESKTOP__ = {
      invoke: async (cmd: string, args: unknown) => {
        if (cmd === 'set_window_title') titles.push(args);
        return null;
      },
    } as unknown as NonNullable<typeof window.__TAVRIN_DESKTOP__>;
    try {
      useAuthStore.setState({ user: null });
      await mount('#/login');
      await act(async () => {
        await new Promise((r) => setTimeout(r, 0));
      });
      expect(titles).toEqual([{ title: '' }]);
    } finally {
      delete window.__TAVRIN_DESKTOP__;
    }
  });

  it.each(['tavrin:auth-cleared', 'tavrin:api-base-changed'])('refreshes the server information on %s', async (name) => {
    await mount('#/start');
    const refresh = useServerInfoStore.getState().refresh as ReturnType<typeof vi.fn>;
    const before = refresh.mock.calls.length;
    act(() => void window.dispatchEvent(new CustomEvent(name)));
    expect(refresh.mock.calls.length).toBe(before + 1);
  });
});

describe('error screen', () => {
  it('records a render error and shows the details', async () => {
    const Boom = () => {
      throw new Error('render failed');
    };
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    container = document.createElement('div');
    document.body.append(container);
    root = createRoot(container);
    await act(async () => {
      root?.render(
        <ErrorBoundary>
          <Boom />
        </ErrorBoundary>,
      );
    });
    expect(container.textContent).toContain('界面出错了 / Something went wrong');
    expect(container.querySelector('[data-testid="error-details"]')?.textContent).toContain('render failed');
    const log = JSON.parse(localStorage.getItem(ERROR_LOG_KEY) ?? '[]') as Array<{ kind: string; message: string; componentStack?: string }>;
    expect(log[0]).toMatchObject({ kind: 'react', message: 'render failed' });
    expect(log[0]?.componentStack).toContain('Boom');
    vi.restoreAllMocks();
  });
});
