// A pane of a given width with a drag handle straddling its right edge.
import { type ReactNode, useEffect, useRef, useState } from 'react';

export const HANDLE_WIDTH_PX = 6;

export function clampWidth(width: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, width));
}

export interface ResizablePaneProps {
  width: number;
  min: number;
  max: number;
  onResize(width: number): void;
  testId?: string;
  children?: ReactNode;
}

export function ResizablePane({ width, min, max, onResize, testId, children }: ResizablePaneProps) {
  const [hover, setHover] = useState(false);
  const [dragging, setDragging] = useState(false);
  const stop = useRef<(() => void) | null>(null);
  useEffect(() => () => stop.current?.(), []);

  const start = (event: React.MouseEvent): void => {
    if (event.button !== 0) return;
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = width;
    const move = (e: MouseEvent): void => onResize(clampWidth(startWidth + e.clientX - startX, min, max));
    const up = (): void => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      document.body.style.userSelect = '';
      stop.current = null;
      setDragging(false);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    document.body.style.userSelect = 'none';
    stop.current = up;
    setDragging(true);
  };

  return (
    <div data-testid={testId} style={{ position: 'relative', width, flexShrink: 0, display: 'flex', flexDirection: 'column', minHeight: 0 }}>
      {children}
      <div
        data-testid={testId ? `${testId}-handle` : undefined}
        role="separator"
        aria-orientation="vertical"
        aria-valuenow={width}
        aria-valuemin={min}
        aria-valuemax={max}
        onMouseDown={start}
        onMouseEnter={() => setHover(true)}
        onMouseLeave={() => setHover(false)}
        style={{
          position: 'absolute',
          top: 0,
          bottom: 0,
          right: -HANDLE_WIDTH_PX / 2,
          width: HANDLE_WIDTH_PX,
          cursor: 'col-resize',
          zIndex: 5,
          background: hover || dragging ? 'var(--accent)' : 'transparent',
          opacity: hover || dragging ? 0.3 : 1,
        }}
      />
    </div>
  );
}
