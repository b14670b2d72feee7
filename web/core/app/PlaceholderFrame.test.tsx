// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DesktopBridge } from '../host/desktop-bridge';
import { i18n, i18nReady } from '../i18n';
import { useAuthStore } from '../stores/session';
import { shareTokenOf } from './DeepLinkListener';
import { PlaceholderFrame } from './PlaceholderFrame';
import { SIDECAR_FAILED_KEY, SidecarFailureNotice, sidecarFailure } from './SidecarFailureNotice';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
const byTestId = (el: ParentNode, id: string) => el.querySelector<HTMLElement>(`[data-testid="${id}"]`);

async function render(node: React.ReactNode): Promise<HTMLElement> {
  const container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () => {
    root?.render(<I18nextProvider i18n={i18n}>{node}</I18nextProvider>);
    await new Promise((r) => setTimeout(r, 0));
  });
  return container;
}

const { logout: realLogout } = useAuthStore.getState();

beforeEach(async () => {
  await i18nReady;
  await i18n.changeLanguage('en-US');
  useAuthStore.setState({ user: { id: 3, username: 'carol' }, initialized: true });
  vi.stubGlobal('fetch', vi.fn(async () => new Response('{"ok":true}', { status: 200 })));
});

afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  delete window.__TAVRIN_DESKTOP__;
  delete window.__TAVRIN_SIDECAR_FAILED__;
  sessionStorage.clear();
  document.body.innerHTML = '';
  useAuthStore.setState({ user: null, logout: realLogout });
  vi.unstubAllGlobals();
});

describe('PlaceholderFrame', () => {
  it.each([
    [true, 'Running in the desktop app'],
    [false, 'Running in a browser'],
  ])('desktop=%s says where it runs', async (desktop, text) => {
    if (desktop) window.__TAVRIN_DESKTOP__ = {} as DesktopBridge;
    const page = await render(<PlaceholderFrame />);
    expect(byTestId(page, 'host')?.textContent).toBe(text);
  });

  it('shows the signed-in user in its own element and signs out', async () => {
    const logout = vi.fn(async () => undefined);
    useAuthStore.setState({ logout });
    const page = await render(<PlaceholderFrame />);
    expect(byTestId(page, 'signed-in-user')?.textContent).toBe('carol');
    expect(byTestId(page, 'signed-in-user')?.parentElement?.textContent).toBe('Signed in as carol');
    act(() => byTestId(page, 'logout')?.click());
    expect(logout).toHaveBeenCalledTimes(1);
  });

  it('shows its texts in the chosen language', async () => {
    const page = await render(<PlaceholderFrame />);
    expect(byTestId(page, 'logout')?.textContent).toBe('Sign out');
    await act(() => i18n.changeLanguage('zh-CN'));
    expect(byTestId(page, 'module-notes')?.querySelector('h2')?.textContent).toBe('笔记');
    await act(() => i18n.changeLanguage('de-DE'));
    expect(byTestId(page, 'module-notes')?.querySelector('h2')?.textContent).toBe('Notizen');
  });

  it('shows the offline banner when the server answers with a 5xx', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('down', { status: 503 })));
    const page = await render(<PlaceholderFrame />);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 10));
    });
    expect(byTestId(page, 'offline-banner')?.textContent).toBe('Offline — notes saved locally and will sync when back online');
  });
});

describe('start failure of the desktop server', () => {
  it.each([
    ['nothing', undefined, null, null],
    ['the window property', 'boom', null, 'boom'],
    ['the stored JSON text', undefined, '"内置服务器进程已提前退出"', '内置服务器进程已提前退出'],
    ['a stored plain text', undefined, 'plain', 'plain'],
  ])('is read from %s', (_name, direct, stored, expected) => {
    if (direct !== undefined) window.__TAVRIN_SIDECAR_FAILED__ = direct;
    if (stored !== null) sessionStorage.setItem(SIDECAR_FAILED_KEY, stored);
    expect(sidecarFailure()).toBe(expected);
  });

  it('appears on the failure event and goes on recovery', async () => {
    const page = await render(<SidecarFailureNotice />);
    expect(byTestId(page, 'sidecar-failed')).toBeNull();
    act(() => {
      window.__TAVRIN_SIDECAR_FAILED__ = '<b>x</b>';
      window.dispatchEvent(new CustomEvent('tavrin:sidecar-failed'));
    });
    expect(byTestId(page, 'sidecar-failed')?.textContent).toBe('<b>x</b>');
    expect(byTestId(page, 'sidecar-failed')?.querySelector('b')).toBeNull();
    act(() => {
      delete window.__TAVRIN_SIDECAR_FAILED__;
      window.dispatchEvent(new CustomEvent('tavrin:sidecar-recovered'));
    });
    expect(byTestId(page, 'sidecar-failed')).toBeNull();
  });
});

describe('share links', () => {
  it.each([
    ['tavrin://p/abc123', 'abc123'],
    ['tavrin://p/abc?x=1', 'abc'],
    ['tavrin://p/abc/more', 'abc'],
    ['tavrin://p/abc#h', 'abc'],
    ['tavrin://p/abc&y', 'abc'],
    ['tavrin://p/', null],
    ['https://x/p/abc', null],
  ])('%s → %s', (url, token) => {
    expect(shareTokenOf(url)).toBe(token);
  });
});
