// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { DARK_TOKENS, LIGHT_TOKENS, LINK_COLOURS, MODULE_TOKENS, globalStyleSheet, hexToRgba, installGlobalStyles } from './tokens';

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

  /** WCAG contrast ratio of two "#RRGGBB" colours. */
  function contrast(a: string, b: string): number {
    const luminance = (hex: string): number => {
      const [r, g, bl] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
      return 0.2126 * (r as number) + 0.7152 * (g as number) + 0.0722 * (bl as number);
    };
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return ((hi as number) + 0.05) / ((lo as number) + 0.05);
  }

  it.each([
    ['light', LIGHT_TOKENS, LINK_COLOURS.light],
    ['dark', DARK_TOKENS, LINK_COLOURS.dark],
  ] as const)('in the %s theme links are readable text (at least 4.5:1) on every surface', (_theme, tokens, link) => {
    for (const surface of ['--app-bg', '--surface', '--surface-alt', '--surface-sunk', '--hover', '--selected']) {
      expect(contrast(link, tokens[surface] as string), `${link} on ${surface}`).toBeGreaterThanOrEqual(4.5);
    }
  });

  it('tell the engine which theme is shown, so that scroll bars and controls follow it, and colour links by theme', () => {
    const [light, dark] = globalStyleSheet().split(':root.dark, body.dark');
    expect(light).toContain('color-scheme: light;');
    expect(light).toContain(`--link: ${LINK_COLOURS.light};`);
    expect(dark).toContain('color-scheme: dark;');
    expect(dark).toContain(`--link: ${LINK_COLOURS.dark};`);
    expect(globalStyleSheet()).toContain('a, a:visited { color: var(--link); }');
  });

  it('refuse a colour that is not #RRGGBB', () => {
    expect(() => hexToRgba('red', 0.1)).toThrow();
  });
});
