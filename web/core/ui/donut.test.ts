import { describe, expect, it } from 'vitest';
import { arcPath, donutArcs } from './donut';

describe('donutArcs', () => {
  it.each([
    ['shares less the gap, starting at the top', [1, 3], 2.5, [[0, 87.5], [90, 267.5]]],
    ['a total of 0 draws nothing', [0, 0], 2.5, [[0, 0], [0, 0]]],
    ['negative and unreadable values count 0', [-5, Number.NaN, 2], 0, [[0, 0], [0, 0], [0, 360]]],
  ])('%s', (_what, values, gap, expected) => {
    const arcs = donutArcs(values.map((value) => ({ value, color: '#000' })), gap);
    expect(arcs.map((a) => [a.start, a.sweep])).toEqual(expected);
  });

  it('draws a full ring as a path that does not collapse to a point', () => {
    const d = arcPath(100, 87, 0, 360);
    const [start, end] = [d.slice(2, d.indexOf(' A')), d.slice(d.lastIndexOf(' 1 ') + 3)];
    expect(start).not.toBe(end);
    expect(d).toContain(' 0 1 1 ');
  });
});
