import { type ReactNode, useEffect, useId, useRef } from 'react';
import { createPortal } from 'react-dom';

export const MODAL_WIDTH = 480;

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  title?: ReactNode;
  width?: number | string;
  footer?: ReactNode;
  children?: ReactNode;
}

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * A dialog over the whole window. A click on the backdrop or Escape closes it; focus moves into
 * the panel while it is open and goes back to where it was afterwards.
 */
export function Modal({ open, onClose, title, width = MODAL_WIDTH, footer, children }: ModalProps) {
  const panel = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    if (!open) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const node = panel.current;
    if (node && !node.contains(document.activeElement)) {
      (node.querySelector<HTMLElement>(FOCUSABLE) ?? node).focus();
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      closeRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      if (before?.isConnected) before.focus();
    };
  }, [open]);

  if (!open || typeof document === 'undefined') return null;
  return createPortal(
    <div
      className="animate-fade-in"
      onClick={() => onClose()}
      style={{
        position: 'fixed',
        inset: 0,
        background: 'rgba(0, 0, 0, 0.5)',
        padding: 20,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        zIndex: 1000,
        boxSizing: 'border-box',
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={title ? titleId : undefined}
        tabIndex={-1}
        className="animate-scale-in"
        onClick={(e) => e.stopPropagation()}
        style={{
          width,
          maxWidth: '100%',
          maxHeight: '90vh',
          display: 'flex',
          flexDirection: 'column',
          background: 'var(--surface)',
          color: 'var(--text)',
          borderRadius: 12,
          boxShadow: '0 12px 40px rgba(0, 0, 0, 0.2)',
          outline: 'none',
          overflow: 'hidden',
        }}
      >
        {title ? (
          <div id={titleId} style={{ padding: '14px 18px', fontSize: 14, fontWeight: 600, borderBottom: '1px solid var(--border)' }}>
            {title}
          </div>
        ) : null}
        <div style={{ padding: 18, overflowY: 'auto', flex: '1 1 auto' }}>{children}</div>
        {footer ? (
          <div style={{ padding: '12px 18px', display: 'flex', justifyContent: 'flex-end', gap: 8, borderTop: '1px solid var(--border)' }}>
            {footer}
          </div>
        ) : null}
      </div>
    </div>,
    document.body,
  );
}
