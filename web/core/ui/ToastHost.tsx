import type { ReactNode } from 'react';
import { type ToastKind, useToastStore } from './toast';
import { DANGER_STRONG, SUCCESS } from './tokens';

const ICON_COLOUR: Record<ToastKind, string> = { success: SUCCESS, error: DANGER_STRONG, info: 'var(--accent)' };

function KindIcon({ kind }: { kind: ToastKind }): ReactNode {
  const colour = ICON_COLOUR[kind];
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke={colour} strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" style={{ flex: 'none' }}>
      <circle cx="12" cy="12" r="10" />
      {kind === 'success' ? <path d="M8 12.5l2.7 2.7L16 10" /> : null}
      {kind === 'error' ? <path d="M12 7.5v5.5M12 16.5v.01" /> : null}
      {kind === 'info' ? <path d="M12 11v5.5M12 7.5v.01" /> : null}
    </svg>
  );
}

/** Renders the toasts of this window. */
export function ToastHost() {
  const toasts = useToastStore((s) => s.toasts);
  const dismiss = useToastStore((s) => s.dismiss);
  const runAction = useToastStore((s) => s.runAction);
  if (toasts.length === 0) return null;
  return (
    <div
      aria-live="polite"
      style={{
        position: 'fixed',
        left: 0,
        right: 0,
        bottom: 32,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        gap: 8,
        zIndex: 2147483600,
        pointerEvents: 'none',
      }}
    >
      {toasts.map((t) => (
        <div
          key={t.id}
          role={t.kind === 'error' ? 'alert' : 'status'}
          data-kind={t.kind}
          onClick={() => dismiss(t.id)}
          style={{
            pointerEvents: 'auto',
            display: 'flex',
            alignItems: 'center',
            gap: 8,
            maxWidth: 'calc(100vw - 48px)',
            padding: '8px 16px',
            borderRadius: 999,
            fontSize: 13,
            fontWeight: 600,
            background: 'var(--surface)',
            color: 'var(--text)',
            border: '1px solid var(--border)',
            boxShadow: '0 6px 24px rgba(0, 0, 0, 0.14)',
            cursor: 'pointer',
            animation: 'slideUpIn 240ms ease-out',
            boxSizing: 'border-box',
          }}
        >
          <KindIcon kind={t.kind} />
          <span style={{ minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{t.message}</span>
          {t.action ? (
            <button
              type="button"
              onClick={(e) => {
                e.stopPropagation();
                runAction(t.id);
              }}
              style={{
                flex: 'none',
                padding: '2px 10px',
                fontSize: 12,
                fontWeight: 600,
                borderRadius: 999,
                border: '1px solid var(--accent)',
                background: 'transparent',
                color: 'var(--accent)',
                cursor: 'pointer',
              }}
            >
              {t.action.label}
            </button>
          ) : null}
        </div>
      ))}
    </div>
  );
}
