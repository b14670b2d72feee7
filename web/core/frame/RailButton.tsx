import type { LucideIcon } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';

export const RAIL_TOOLTIP_DELAY_MS = 400;
const DOT_COLOUR = '#DC2626';

/** The dot's pulse: three beats of 1.6 s (dimmer and smaller at mid-beat). */
export const RAIL_STYLES = `
@keyframes rail-dot-pulse { 0%, 100% { opacity: 1; transform: scale(1); } 50% { opacity: 0.7; transform: scale(0.92); } }
@media (prefers-reduced-motion: reduce) { .rail-dot { animation: none !important; } }
`;

export interface RailButtonProps {
  icon: LucideIcon;
  label: string;
  hint?: string;
  active?: boolean;
  dot?: boolean;
  pulse?: boolean;
  /** For a button that opens a panel: whether it is open. */
  expanded?: boolean;
  testId?: string;
  onClick(): void;
}

export function RailButton({ icon: Icon, label, hint, active = false, dot = false, pulse = false, expanded, testId, onClick }: RailButtonProps) {
  const [hover, setHover] = useState(false);
  const [tooltip, setTooltip] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current !== null) clearTimeout(timer.current);
  }, []);
  const enter = (): void => {
    setHover(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => setTooltip(true), RAIL_TOOLTIP_DELAY_MS);
  };
  const leave = (): void => {
    setHover(false);
    setTooltip(false);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  return (
    <div style={{ position: 'relative', width: 48, display: 'flex', justifyContent: 'center' }}>
      {active ? (
        <span aria-hidden="true" style={{ position: 'absolute', left: 0, top: 8, width: 3, height: 20, borderRadius: '0 2px 2px 0', background: 'var(--accent)' }} />
      ) : null}
      <button
        type="button"
        data-testid={testId}
        data-active={active ? 'true' : undefined}
        aria-label={label}
        aria-pressed={expanded === undefined ? active : undefined}
        aria-expanded={expanded}
        onClick={onClick}
        onMouseEnter={enter}
        onMouseLeave={leave}
        style={{
          position: 'relative',
          width: 36,
          height: 36,
          borderRadius: 8,
          border: 'none',
          padding: 0,
          cursor: 'pointer',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          background: active ? 'var(--accent)' : hover ? 'var(--nav-hover)' : 'transparent',
          color: active ? '#FFFFFF' : 'var(--nav-text-dim)',
        }}
      >
        <Icon size={18} strokeWidth={1.8} color={active ? '#FFFFFF' : 'currentColor'} />
        {dot && !active ? (
          <span
            className="rail-dot"
            data-testid={testId ? `${testId}-dot` : undefined}
            aria-hidden="true"
            style={{
              position: 'absolute',
              top: 5,
              right: 5,
              width: 8,
              height: 8,
              borderRadius: '50%',
              background: DOT_COLOUR,
              animation: pulse ? 'rail-dot-pulse 1.6s ease-in-out 3' : 'none',
            }}
          />
        ) : null}
      </button>
      {tooltip ? (
        <div
          role="tooltip"
          style={{
            position: 'absolute',
            left: 46,
            top: '50%',
            transform: 'translateY(-50%)',
            whiteSpace: 'nowrap',
            background: 'var(--nav-bg)',
            color: 'var(--nav-text)',
            fontSize: 12,
            padding: '4px 8px',
            borderRadius: 6,
            boxShadow: '0 2px 8px rgba(0, 0, 0, 0.25)',
            zIndex: 50,
            pointerEvents: 'none',
          }}
        >
          {label}
          {hint ? <span style={{ marginLeft: 8, opacity: 0.6 }}>{hint}</span> : null}
        </div>
      ) : null}
    </div>
  );
}
