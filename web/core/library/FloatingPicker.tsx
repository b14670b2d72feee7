import { type ReactNode, type RefObject, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { placePicker } from './sidebar-model';

export interface FloatingPickerProps {
  anchorRef: RefObject<HTMLElement | null>;
  width: number;
  height: number;
  onClose: () => void;
  label: string;
  testId?: string;
  children?: ReactNode;
}

function viewport(): { width: number; height: number } {
  return { width: window.innerWidth, height: window.innerHeight };
}

/**
 * A panel of fixed size beside the button that opened it. A press outside both (or Escape)
 * closes it.
 */
export function FloatingPicker({ anchorRef, width, height, onClose, label, testId, children }: FloatingPickerProps) {
  const panel = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState<{ left: number; top: number } | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useLayoutEffect(() => {
    const place = () => {
      const r = anchorRef.current?.getBoundingClientRect();
      if (r) setAt(placePicker({ top: r.top, right: r.right }, { width, height }, viewport()));
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [anchorRef, width, height]);

  useEffect(() => {
    const onPointer = (e: Event) => {
      const target = e.target as Node | null;
      if (target && (panel.current?.contains(target) || anchorRef.current?.contains(target))) return;
      closeRef.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeRef.current();
    };
    document.addEventListener('pointerdown', onPointer, true);
    document.addEventListener('mousedown', onPointer, true);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPointer, true);
      document.removeEventListener('mousedown', onPointer, true);
      document.removeEventListener('keydown', onKey);
    };
  }, [anchorRef]);

  return createPortal(
    <div
      ref={panel}
      role="dialog"
      aria-label={label}
      data-testid={testId}
      onClick={(e) => e.stopPropagation()}
      style={{
        position: 'fixed',
        left: at?.left ?? -10000,
        top: at?.top ?? -10000,
        width,
        height,
        boxSizing: 'border-box',
        display: 'flex',
        flexDirection: 'column',
        gap: 8,
        padding: 12,
        background: 'var(--surface)',
        color: 'var(--text)',
        border: '1px solid var(--border)',
        borderRadius: 10,
        boxShadow: '0 10px 32px rgba(0, 0, 0, 0.22)',
        zIndex: 1100,
        overflow: 'hidden',
      }}
    >
      {children}
    </div>,
    document.body,
  );
}

/** A row of tabs over an icon grid. */
export function PickerTabs({ tabs, current, onChange }: { tabs: readonly string[]; current: number; onChange: (index: number) => void }) {
  return (
    <div role="tablist" style={{ display: 'flex', flexWrap: 'wrap', gap: 4 }}>
      {tabs.map((label, index) => (
        <button
          key={label}
          type="button"
          role="tab"
          aria-selected={index === current}
          onClick={() => onChange(index)}
          style={{
            border: 'none',
            borderRadius: 5,
            padding: '2px 7px',
            fontSize: 11,
            cursor: 'pointer',
            background: index === current ? 'var(--selected)' : 'transparent',
            color: index === current ? 'var(--text)' : 'var(--text-muted)',
            fontWeight: index === current ? 600 : 400,
          }}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
