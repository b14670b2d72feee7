// @vitest-environment jsdom
// The desktop server's start-failure notice and the share links of deep links.
import 'fake-indexeddb/auto';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { i18n, i18nReady } from '../i18n';
import { shareTokenOf } from './DeepLinkListener';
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

beforeEach(async () => {
  await i18nReady;
  await i18n.changeLanguage('en-US');
});

afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  delete window.__TAVRIN_SIDECAR_FAILED__;
  sessionStorage.clear();
  document.body.innerHTML = '';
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
