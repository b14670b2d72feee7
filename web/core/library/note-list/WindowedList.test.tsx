// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { FALLBACK_VIEWPORT_PX, OVERSCAN_PX, WindowedList, rowOffsets, visibleRange } from './WindowedList';

afterEach(cleanup);

describe('visibleRange', () => {
  const offsets = rowOffsets(Array.from({ length: 100 }, () => 100));
  it.each<[string, number, number, { start: number; end: number }]>([
    ['at the top', 0, 500, { start: 0, end: 10 }],
    ['in the middle', 5_000, 500, { start: 46, end: 60 }],
    ['at the bottom', 9_500, 500, { start: 91, end: 100 }],
    ['beyond the end (the list just got shorter)', 20_000, 500, { start: 91, end: 100 }],
  ])('%s', (_what, top, viewport, expected) => {
    expect(visibleRange(offsets, top, viewport, 400)).toEqual(expected);
  });

  it('rows of different heights', () => {
    const mixed = rowOffsets([44, 44, 96, 96, 96]);
    expect(Array.from(mixed)).toEqual([0, 44, 88, 184, 280, 376]);
    expect(visibleRange(mixed, 90, 100, 0)).toEqual({ start: 2, end: 4 });
  });

  it('an empty list', () => {
    expect(visibleRange(rowOffsets([]), 0, 500)).toEqual({ start: 0, end: 0 });
  });
});

describe('WindowedList', () => {
  const items = Array.from({ length: 10_000 }, (_, i) => i);
  const view = () =>
    render(<WindowedList items={items} heightOf={() => 96} keyOf={(i) => String(i)} renderItem={(i) => <span data-testid="row">row {i}</span>} style={{ height: 600 }} />);

  it('of 10,000 rows mounts only those around the visible part', () => {
    const { getAllByTestId, container } = view();
    const mounted = getAllByTestId('row');
    const expected = Math.ceil((FALLBACK_VIEWPORT_PX + OVERSCAN_PX) / 96) + 1;
    expect(mounted.length).toBeLessThanOrEqual(expected);
    expect(mounted[0]?.textContent).toBe('row 0');
    // The spacer still has the height of all rows, so the scroll bar is right.
    expect((container.querySelector('[role="list"] > div') as HTMLElement).style.height).toBe(`${10_000 * 96}px`);
  });

  it('scrolling mounts the rows at the new place and drops the old ones', () => {
    const { getAllByTestId, container } = view();
    const scroller = container.querySelector('[role="list"]') as HTMLElement;
    act(() => {
      scroller.scrollTop = 500_000;
      fireEvent.scroll(scroller);
    });
    const texts = getAllByTestId('row').map((row) => row.textContent);
    expect(texts).toContain(`row ${Math.floor(500_000 / 96)}`);
    expect(texts).not.toContain('row 0');
    expect(texts.length).toBeLessThan(30);
    const first = container.querySelector('[data-row-index]') as HTMLElement;
    expect(Number(first.style.top.replace('px', ''))).toBe(Number(first.dataset.rowIndex) * 96);
  });

  it('goes back to the top when the reset key changes', () => {
    const { container, rerender } = view();
    const scroller = container.querySelector('[role="list"]') as HTMLElement;
    act(() => {
      scroller.scrollTop = 9_600;
      fireEvent.scroll(scroller);
    });
    rerender(<WindowedList items={items} heightOf={() => 96} keyOf={(i) => String(i)} renderItem={(i) => <span>row {i}</span>} resetKey="other view" />);
    expect(scroller.scrollTop).toBe(0);
  });
});
