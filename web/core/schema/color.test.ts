import { describe, expect, it } from 'vitest';
import { normalizeColor } from './color';

describe('normalizeColor', () => {
  it.each([
    ['#FF0000', '#ff0000'],
    ['  #AbC  ', '#aabbcc'],
    ['#abcdef', '#abcdef'],
    ['RED', '#ff0000'],
    ['Gray', '#808080'],
    ['aqua', '#00ffff'],
    ['fuchsia', '#ff00ff'],
    ['rgb(255, 0, 0)', '#ff0000'],
    ['rgb(1 2 3)', '#010203'],
    ['rgb(10 20 30 / 0.5)', '#0a141e'],
    ['rgba(300, 0, 256, 1)', '#ff00ff'],
    ['rgba(12,34,56,0.4)', '#0c2238'],
    ['RGBA(0, 0, 0, 0)', null],
    ['rgba(10, 20, 30, 0.0)', null],
    ['rgb(10 20 30 / 0)', null],
    ['', null],
    ['   ', null],
    ['transparent', null],
    ['None', null],
    ['inherit', null],
    ['initial', null],
    ['orange', null],
    ['#abcd', null],
    ['#ggg', null],
    ['rgb(1, 2)', null],
    ['rgb(-1, 2, 3)', null],
    ['rgb(10%, 20%, 30%)', null],
    ['hsl(0, 100%, 50%)', null],
    [undefined, null],
    [42, null],
  ])('%j gives %j', (input, expected) => {
    expect(normalizeColor(input)).toBe(expected);
  });
});
