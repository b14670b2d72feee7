// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useLongPress } from './long-press';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function Target({ onLong, onClick }: { onLong: () => void; onClick: () => void }) {
  const handlers = useLongPress(onLong);
  return (
    <div {...handlers}>
      <button onClick={onClick}>Item</button>
    </div>
  );
}

const at = (x: number, y: number) => ({ touches: [{ clientX: x, clientY: y }] });

function setup() {
  const onLong = vi.fn();
  const onClick = vi.fn();
  const view = render(<Target onLong={onLong} onClick={onClick} />);
  return { onLong, onClick, item: screen.getByText('Item'), view };
}

describe('useLongPress', () => {
  it.each([
    ['held still for 500 ms', 0, 500, 1],
    ['released before 500 ms', 0, 499, 0],
    ['moved 10 px (inside the tolerance)', 10, 500, 1],
    ['moved 11 px', 11, 500, 0],
  ])('%s', (_what, moved, heldMs, calls) => {
    const { onLong, item } = setup();
    fireEvent.touchStart(item, at(100, 100));
    if (moved) fireEvent.touchMove(item, at(100 + moved, 100));
    vi.advanceTimersByTime(heldMs);
    fireEvent.touchEnd(item);
    vi.advanceTimersByTime(1000);
    expect(onLong).toHaveBeenCalledTimes(calls);
  });

  it('swallows only the click that follows a fired press', () => {
    const { onClick, item } = setup();
    fireEvent.touchStart(item, at(0, 0));
    vi.advanceTimersByTime(500);
    fireEvent.touchEnd(item);
    fireEvent.click(item);
    expect(onClick).not.toHaveBeenCalled();
    fireEvent.click(item);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it('cancels the timer on unmount', () => {
    const { onLong, item, view } = setup();
    fireEvent.touchStart(item, at(0, 0));
    view.unmount();
    vi.advanceTimersByTime(1000);
    expect(onLong).not.toHaveBeenCalled();
  });
});
