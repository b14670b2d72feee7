// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import type { DesktopBridge } from '../host/desktop-bridge';
import { WelcomePage } from './WelcomePage';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function render(): HTMLElement {
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  act(() => root.render(<WelcomePage />));
  return container;
}

afterEach(() => {
  delete window.__TAVRIN_DESKTOP__;
  document.body.innerHTML = '';
});

describe('WelcomePage', () => {
  it.each([
    [false, 'Running in a browser'],
    [true, 'Running in the desktop app'],
  ])('with the bridge present=%s says %j', (present, text) => {
    if (present) window.__TAVRIN_DESKTOP__ = {} as DesktopBridge;
    const page = render();
    expect(page.querySelector('h1')?.textContent).toBe('Tavrin');
    expect(page.querySelector('[data-testid="host"]')?.textContent).toBe(text);
  });
});
