import { describe, expect, it } from 'vitest';
import { isNewerVersion, parseVersion } from './version';

describe('parseVersion', () => {
  it.each([
    ['1.2.3', [1, 2, 3]],
    [' v1.10.0 ', [1, 10, 0]],
    ['V2', [2, 0, 0]],
    ['1.2.x', [1, 2, 0]],
    ['1.2.3-beta.1', [1, 2, 0]],
    ['vv1.0.0', [0, 0, 0]],
    ['', [0, 0, 0]],
  ])('%j', (text, expected) => {
    expect(parseVersion(text)).toEqual(expected);
  });
});

describe('isNewerVersion', () => {
  it.each([
    ['v1.10.0', '1.9.9', true],
    ['1.9.9', 'v1.10.0', false],
    ['1.2', '1.2.0', false],
    ['1.2.x', '1.2.0', false],
    ['2.3.1', '2.3.0', true],
    ['2.0.0', '10.0.0', false],
    ['1.0.0', '1.0.0', false],
  ])('%s against %s is %s', (a, b, expected) => {
    expect(isNewerVersion(a, b)).toBe(expected);
  });
});
