// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { applySidebarSkin, applySkinMotion, applyThemeMode } from './theme';

const root = document.documentElement;
const isDark = (): [boolean, boolean] => [root.classList.contains('dark'), document.body.classList.contains('dark')];

function prefersDark(matches: boolean | 'missing'): void {
  if (matches === 'missing') {
    vi.stubGlobal('matchMedia', undefined);
    return;
  }
  vi.stubGlobal('matchMedia', (query: string) => ({ matches: query === '(prefers-color-scheme: dark)' && matches }));
}

afterEach(() => {
  vi.unstubAllGlobals();
  root.className = '';
  document.body.className = '';
  root.removeAttribute('data-skin');
  root.removeAttribute('data-skin-motion');
});

describe('applyThemeMode', () => {
  it.each<[string, boolean | 'missing', boolean]>([
    ['dark', false, true],
    ['light', true, false],
    ['system', true, true],
    ['system', false, false],
    ['system', 'missing', false],
    ['anything else', true, true],
  ])('%s with the platform dark=%s is dark=%s on root and body', (mode, platform, dark) => {
    prefersDark(platform);
    applyThemeMode(mode === 'anything else' ? 'sepia' : mode);
    expect(isDark()).toEqual([dark, dark]);
    applyThemeMode('light');
    expect(isDark()).toEqual([false, false]);
  });
});

describe('applySidebarSkin', () => {
  it.each<[string, string | null]>([
    ['ink', 'ink'],
    ['winter', 'winter'],
    ['default', null],
    ['neon', null],
    ['', null],
  ])('%j sets data-skin to %j', (skin, expected) => {
    root.setAttribute('data-skin', 'spring');
    applySidebarSkin(skin);
    expect(root.getAttribute('data-skin')).toBe(expected);
  });
});

describe('applySkinMotion', () => {
  it('off sets data-skin-motion, on removes it', () => {
    applySkinMotion(false);
    expect(root.getAttribute('data-skin-motion')).toBe('off');
    applySkinMotion(true);
    expect(root.hasAttribute('data-skin-motion')).toBe(false);
  });
});
