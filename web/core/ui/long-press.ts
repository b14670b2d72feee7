import { type MouseEvent, type TouchEvent, useCallback, useEffect, useMemo, useRef } from 'react';

export interface LongPressOptions {
  delayMs?: number;
  moveTolerancePx?: number;
}

export const LONG_PRESS_MS = 500;
export const LONG_PRESS_TOLERANCE_PX = 10;

export interface LongPressHandlers {
  onTouchStart: (e: TouchEvent) => void;
  onTouchMove: (e: TouchEvent) => void;
  onTouchEnd: () => void;
  onTouchCancel: () => void;
  onClickCapture: (e: MouseEvent) => void;
}

/** Touch handlers that call back after a held press; the click that follows it is swallowed. */
export function useLongPress(callback: () => void, options: LongPressOptions = {}): LongPressHandlers {
  const delayMs = options.delayMs ?? LONG_PRESS_MS;
  const tolerance = options.moveTolerancePx ?? LONG_PRESS_TOLERANCE_PX;
  const latest = useRef(callback);
  latest.current = callback;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const start = useRef<{ x: number; y: number } | null>(null);
  const fired = useRef(false);

  const cancel = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);

  useEffect(() => cancel, [cancel]);

  return useMemo<LongPressHandlers>(
    () => ({
      onTouchStart(e) {
        const touch = e.touches[0];
        if (!touch) return;
        start.current = { x: touch.clientX, y: touch.clientY };
        fired.current = false;
        cancel();
        timer.current = setTimeout(() => {
          timer.current = null;
          fired.current = true;
          latest.current();
        }, delayMs);
      },
      onTouchMove(e) {
        const touch = e.touches[0];
        const from = start.current;
        if (!touch || !from) return;
        if (Math.hypot(touch.clientX - from.x, touch.clientY - from.y) > tolerance) cancel();
      },
      onTouchEnd() {
        cancel();
        start.current = null;
      },
      onTouchCancel() {
        cancel();
        start.current = null;
      },
      onClickCapture(e) {
        if (!fired.current) return;
        fired.current = false;
        e.preventDefault();
        e.stopPropagation();
      },
    }),
    [cancel, delayMs, tolerance],
  );
}
