import { type ReactNode, type RefObject, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { type Viewport, placePopover } from './popover-placement';

export interface AnchoredPopoverProps {
  open: boolean;
  anchorRef: RefObject<HTMLElement | null>;
  onClose: () => void;
  children?: ReactNode;
}

function viewport(): Viewport {
  const vv = window.visualViewport;
  return vv ? { width: vv.width, height: vv.height } : { width: window.innerWidth, height: window.innerHeight };
}

const OFF_SCREEN = { left: -10000, top: -10000 };

/** A floating panel attached below an element; closes on an outside press or Escape. */
export function AnchoredPopover({ open, anchorRef, onClose, children }: AnchoredPopoverProps) {
  const panel = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useLayoutEffect(() => {
    if (!open) {
      setPos(null);
      return;
    }
    const place = () => {
      const anchor = anchorRef.current;
      const node = panel.current;
      if (!anchor || !node) return;
      const r = anchor.getBoundingClientRect();
      setPos(placePopover(r, { width: node.offsetWidth, height: node.offsetHeight }, viewport()));
    };
    place();
    const vv = window.visualViewport;
    window.addEventListener('scroll', place, true);
    window.addEventListener('resize', place);
    vv?.addEventListener('resize', place);
    vv?.addEventListener('scroll', place);
    return () => {
      window.removeEventListener('scroll', place, true);
      window.removeEventListener('resize', place);
      vv?.removeEventListener('resize', place);
      vv?.removeEventListener('scroll', place);
    };
  }, [open, anchorRef]);

  useEffect(() => {
    if (!open) return;
    const onPointer = (e: Event) => {
      const target = e.target as Node | null;
      if (target && (panel.current?.contains(target) || anchorRef.current?.contains(target))) return;
      closeRef.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeRef.current();
    };
    document.addEventListener('pointerdown', onPointer, true);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPointer, true);
      document.removeEventListener('keydown', onKey);
    };
  }, [open, anchorRef]);

  if (!open || typeof document === 'undefined') return null;
  const at = pos ?? OFF_SCREEN;
  return createPortal(
    <div
      ref={panel}
      style={{
        position: 'fixed',
        left: at.left,
        top: at.top,
        background: 'var(--surface)',
        border: '1px solid var(--border)',
        borderRadius: 8,
        boxShadow: '0 6px 24px rgba(0, 0, 0, 0.12)',
        padding: 4,
        maxHeight: 'calc(var(--app-vh, 100vh) - 16px)',
        overflowY: 'auto',
        zIndex: 1100,
        boxSizing: 'border-box',
      }}
    >
      {children}
    </div>,
    document.body,
  );
}
