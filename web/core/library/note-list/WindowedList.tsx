import { type CSSProperties, type ReactNode, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';

// A scrolling list that mounts only the rows near the visible part. Every row has a known
// height (from its kind), so positions are prefix sums and the visible range a binary search:
// a list of many thousands of notes costs the same as one screenful.

/** Rows mounted beyond each edge of the visible part, in pixels. */
export const OVERSCAN_PX = 480;
/** The height assumed before the scroller could be measured (and where it cannot be, e.g. in tests). */
export const FALLBACK_VIEWPORT_PX = 800;

export interface WindowRange {
  start: number;
  end: number;
}

/** Start offsets of each row plus the total height at the end (length n + 1). */
export function rowOffsets(heights: readonly number[]): Float64Array {
  const offsets = new Float64Array(heights.length + 1);
  for (let i = 0; i < heights.length; i += 1) offsets[i + 1] = (offsets[i] as number) + (heights[i] as number);
  return offsets;
}

/** The first row whose bottom is below `y`. */
function rowAt(offsets: Float64Array, y: number): number {
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if ((offsets[mid + 1] as number) <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The rows to mount for a scroll position: the visible ones and `overscan` pixels around them. */
export function visibleRange(offsets: Float64Array, scrollTop: number, viewport: number, overscan = OVERSCAN_PX): WindowRange {
  const count = offsets.length - 1;
  if (count <= 0) return { start: 0, end: 0 };
  // A position beyond the end (the list just got shorter) counts as the end.
  const top = Math.max(0, Math.min(scrollTop, (offsets[count] as number) - viewport));
  const start = rowAt(offsets, Math.max(0, top - overscan));
  const end = Math.min(count, rowAt(offsets, top + viewport + overscan) + 1);
  return { start, end };
}

export interface WindowedListProps<T> {
  items: readonly T[];
  heightOf: (item: T) => number;
  keyOf: (item: T) => string;
  renderItem: (item: T) => ReactNode;
  /** Scrolls back to the top whenever this changes (another view, another filter). */
  resetKey?: string;
  style?: CSSProperties;
  'aria-label'?: string;
}

export function WindowedList<T>({ items, heightOf, keyOf, renderItem, resetKey, style, 'aria-label': label }: WindowedListProps<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const offsets = useMemo(() => rowOffsets(items.map(heightOf)), [items, heightOf]);
  const viewport = useRef(FALLBACK_VIEWPORT_PX);
  const [range, setRange] = useState<WindowRange>(() => visibleRange(offsets, 0, FALLBACK_VIEWPORT_PX));

  // Re-renders only when the mounted range changes, not on every scrolled pixel.
  const update = useCallback(() => {
    const node = scroller.current;
    const next = visibleRange(offsets, node?.scrollTop ?? 0, viewport.current);
    setRange((current) => (current.start === next.start && current.end === next.end ? current : next));
  }, [offsets]);

  // Rows for a new scroll position go into the page during the scroll event, so the frame that
  // shows the position already shows them (no blank frame on a fast fling).
  const onScroll = useCallback(() => flushSync(update), [update]);

  useLayoutEffect(() => {
    const node = scroller.current;
    if (node && node.clientHeight > 0) viewport.current = node.clientHeight;
    update();
  }, [update]);

  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [resetKey]);

  useEffect(() => {
    const node = scroller.current;
    if (!node || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (node.clientHeight > 0 && node.clientHeight !== viewport.current) {
        viewport.current = node.clientHeight;
        update();
      }
    });
    observer.observe(node);
    return () => observer.disconnect();
  }, [update]);

  const rows: ReactNode[] = [];
  for (let i = range.start; i < Math.min(range.end, items.length); i += 1) {
    const item = items[i] as T;
    rows.push(
      <div key={keyOf(item)} data-row-index={i} style={{ position: 'absolute', top: offsets[i], left: 0, right: 0, height: heightOf(item) }}>
        {renderItem(item)}
      </div>,
    );
  }

  return (
    <div ref={scroller} role="list" aria-label={label} onScroll={onScroll} style={{ overflowY: 'auto', position: 'relative', ...style }}>
      <div style={{ position: 'relative', height: offsets[offsets.length - 1], width: '100%' }}>{rows}</div>
    </div>
  );
}
