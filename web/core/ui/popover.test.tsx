// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AnchoredPopover } from './AnchoredPopover';
import { placePopover } from './popover-placement';

afterEach(cleanup);

describe('placePopover', () => {
  const viewport = { width: 800, height: 600 };
  it.each([
    ['below the anchor, left-aligned', { left: 100, top: 50, bottom: 80 }, { width: 200, height: 100 }, { left: 100, top: 84 }],
    ['pulled left at the right edge, 4 px inside', { left: 700, top: 50, bottom: 80 }, { width: 200, height: 100 }, { left: 596, top: 84 }],
    ['never past the left margin when wider than the viewport', { left: 10, top: 50, bottom: 80 }, { width: 900, height: 100 }, { left: 4, top: 84 }],
    ['above the anchor when it does not fit below', { left: 100, top: 500, bottom: 530 }, { width: 200, height: 100 }, { left: 100, top: 396 }],
    ['at the top margin when it fits neither way', { left: 100, top: 60, bottom: 90 }, { width: 200, height: 580 }, { left: 100, top: 4 }],
    ['unmeasured width is not corrected', { left: 790, top: 50, bottom: 80 }, { width: 0, height: 0 }, { left: 790, top: 84 }],
  ])('%s', (_what, anchor, size, expected) => {
    expect(placePopover(anchor, size, viewport)).toEqual(expected);
  });
});

function Harness({ onClose }: { onClose: () => void }) {
  const anchor = useRef<HTMLButtonElement>(null);
  return (
    <>
      <button ref={anchor}>Anchor</button>
      <p>Outside</p>
      <AnchoredPopover open anchorRef={anchor} onClose={onClose}>
        <span>Menu</span>
      </AnchoredPopover>
    </>
  );
}

describe('AnchoredPopover', () => {
  it('closes on a press outside and on Escape, not on presses in it or on the anchor', () => {
    const onClose = vi.fn();
    render(<Harness onClose={onClose} />);
    fireEvent.pointerDown(screen.getByText('Menu'));
    fireEvent.pointerDown(screen.getByText('Anchor'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.pointerDown(screen.getByText('Outside'));
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('is rendered at the end of the body and placed under its anchor', () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ left: 30, top: 10, bottom: 40, right: 90, width: 60, height: 30, x: 30, y: 10, toJSON: () => ({}) });
    render(<Harness onClose={() => {}} />);
    const panel = screen.getByText('Menu').parentElement as HTMLElement;
    expect(document.body.lastElementChild).toBe(panel);
    act(() => {
      window.dispatchEvent(new Event('resize'));
    });
    expect([panel.style.left, panel.style.top]).toEqual(['30px', '44px']);
    vi.restoreAllMocks();
  });
});
