export interface DonutSegment {
  value: number;
  color: string;
}

export interface DonutArc {
  color: string;
  /** Degrees clockwise from the top. */
  start: number;
  sweep: number;
}

/**
 * The arcs of a ring starting at the top: each segment's share of the total (a total of 0
 * counts as 1) less the gap, in degrees. Negative or unreadable values count as 0.
 */
export function donutArcs(segments: readonly DonutSegment[], gap: number): DonutArc[] {
  const values = segments.map((s) => (Number.isFinite(s.value) && s.value > 0 ? s.value : 0));
  const total = values.reduce((a, b) => a + b, 0) || 1;
  const arcs: DonutArc[] = [];
  let start = 0;
  segments.forEach((segment, i) => {
    const full = ((values[i] ?? 0) / total) * 360;
    arcs.push({ color: segment.color, start, sweep: Math.max(0, full - gap) });
    start += full;
  });
  return arcs;
}

/** SVG path of an arc on a circle of radius r centred at (c, c). */
export function arcPath(c: number, r: number, start: number, sweep: number): string {
  const point = (deg: number) => {
    const rad = ((deg - 90) * Math.PI) / 180;
    return `${(c + r * Math.cos(rad)).toFixed(3)} ${(c + r * Math.sin(rad)).toFixed(3)}`;
  };
  // A full circle cannot be one arc command: stop just short of it.
  const s = Math.min(sweep, 359.999);
  return `M ${point(start)} A ${r} ${r} 0 ${s > 180 ? 1 : 0} 1 ${point(start + s)}`;
}
