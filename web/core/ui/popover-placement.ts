export const POPOVER_MARGIN = 4;

export interface AnchorRect {
  left: number;
  top: number;
  bottom: number;
}

export interface Viewport {
  width: number;
  height: number;
}

/**
 * Where a popover goes: below the anchor's left edge, pulled left to stay inside the viewport,
 * and above the anchor when it does not fit below. Unknown (zero) sizes are not corrected.
 */
export function placePopover(
  anchor: AnchorRect,
  size: { width: number; height: number },
  viewport: Viewport,
  m: number = POPOVER_MARGIN,
): { left: number; top: number } {
  let left = anchor.left;
  if (size.width > 0 && left + size.width > viewport.width - m) left = Math.max(m, viewport.width - size.width - m);
  let top = anchor.bottom + m;
  if (top + size.height > viewport.height - m) top = Math.max(m, anchor.top - size.height - m);
  return { left, top };
}
