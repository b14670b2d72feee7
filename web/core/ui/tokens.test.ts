// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { DARK_TOKENS, LIGHT_TOKENS, MODULE_TOKENS, globalStyleSheet, hexToRgba, installGlobalStyles } from './tokens';

describe('colour tokens', () => {
  it('define the same names in both themes, except the accent that dark keeps', () => {
    expect(Object.keys(DARK_TOKENS).sort()).toEqual(Object.keys(LIGHT_TOKENS).filter((k) => k !== '--accent').sort());
  });

  it('give every module colour a soft companion at 12 % (light) and 14 % (dark)', () => {
    const css = globalStyleSheet();
    const [light, dark] = css.split(':root.dark, body.dark');
    for (const name of MODULE_TOKENS) {
      expect(light).toContain(`${name}-soft: ${hexToRgba(LIGHT_TOKENS[name] as string, 0.12)};`);
      expect(dark).toContain(`${name}-soft: ${hexToRgba(DARK_TOKENS[name] as string, 0.14)};`);
    }
    expect(light).toContain('--m-note-soft: rgba(10, 110, 138, 0.12);');
  });

  it('use no CSS the desktop engine lacks', () => {
    expect(globalStyleSheet()).not.toMatch(/color-mix|:has\(|@container|\bdvh\b|&/);
  });

  it('switch the animation classes off for reduced motion', () => {
    expect(globalStyleSheet()).toMatch(/@media \(prefers-reduced-motion: reduce\) \{ \.animate-fade-in, \.animate-scale-in \{ animation: none; \} \}/);
  });

  it('install once and apply to the root', () => {
    installGlobalStyles();
    installGlobalStyles();
    expect(document.querySelectorAll('style#tavrin-ui-tokens')).toHaveLength(1);
    expect(getComputedStyle(document.documentElement).getPropertyValue('--app-bg').trim()).toBe('#F5F3EE');
  });

  it('refuse a colour that is not #RRGGBB', () => {
    expect(() => hexToRgba('red', 0.1)).toThrow();
  });
});
