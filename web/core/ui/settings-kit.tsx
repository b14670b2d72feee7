import type { CSSProperties, ReactNode } from 'react';
import { type DonutSegment, arcPath, donutArcs } from './donut';

export type NoticeTone = 'accent' | 'info' | 'neutral';

const TONE_RGB: Record<NoticeTone, string> = { accent: '10, 110, 138', info: '59, 130, 246', neutral: '120, 113, 108' };

export function Notice({ icon, action, tone = 'accent', children }: { icon?: ReactNode; action?: ReactNode; tone?: NoticeTone; children?: ReactNode }) {
  const rgb = TONE_RGB[tone];
  return (
    <div
      role="note"
      style={{
        display: 'flex',
        alignItems: 'flex-start',
        gap: 10,
        padding: '12px 16px',
        borderRadius: 14,
        background: `rgba(${rgb}, 0.08)`,
        border: `1px solid rgba(${rgb}, 0.16)`,
        color: 'var(--text)',
        fontSize: 13,
      }}
    >
      {icon ? <span style={{ color: `rgb(${rgb})`, flex: 'none' }}>{icon}</span> : null}
      <div style={{ flex: 1, minWidth: 0 }}>{children}</div>
      {action ? <div style={{ flex: 'none' }}>{action}</div> : null}
    </div>
  );
}

export function DonutChart({
  segments,
  size = 200,
  thickness = 26,
  gap = 2.5,
  children,
}: {
  segments: readonly DonutSegment[];
  size?: number;
  thickness?: number;
  gap?: number;
  children?: ReactNode;
}) {
  const c = size / 2;
  const r = c - thickness / 2;
  return (
    <div style={{ position: 'relative', width: size, height: size }}>
      <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden="true">
        <circle cx={c} cy={c} r={r} fill="none" stroke="var(--surface-sunk)" strokeWidth={thickness} />
        {donutArcs(segments, gap)
          .filter((a) => a.sweep > 0)
          .map((a, i) => (
            <path key={i} d={arcPath(c, r, a.start, a.sweep)} fill="none" stroke={a.color} strokeWidth={thickness} strokeLinecap="round" />
          ))}
      </svg>
      <div style={{ position: 'absolute', inset: 0, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center' }}>
        {children}
      </div>
    </div>
  );
}

export function PageHeader({ title, subtitle }: { title: ReactNode; subtitle?: ReactNode }) {
  return (
    <div style={{ marginBottom: 20 }}>
      <h1 style={{ margin: 0, fontSize: 28, fontWeight: 800, color: 'var(--text)' }}>{title}</h1>
      {subtitle ? <p style={{ margin: '6px 0 0', fontSize: 15, color: 'var(--text-muted)' }}>{subtitle}</p> : null}
    </div>
  );
}

export function SectionLabel({ icon, children }: { icon?: ReactNode; children?: ReactNode }) {
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 6,
        fontSize: 12.5,
        fontWeight: 600,
        textTransform: 'uppercase',
        letterSpacing: '0.04em',
        color: 'var(--text-muted)',
        margin: '20px 0 8px',
      }}
    >
      {icon}
      {children}
    </div>
  );
}

export function Card({ children, style }: { children?: ReactNode; style?: CSSProperties }) {
  return <div style={{ background: 'var(--surface)', border: '1px solid var(--border)', borderRadius: 18, overflow: 'hidden', ...style }}>{children}</div>;
}

export function SettingRow({
  label,
  hint,
  last = false,
  align = 'center',
  children,
}: {
  label: ReactNode;
  hint?: ReactNode;
  last?: boolean;
  align?: CSSProperties['alignItems'];
  children?: ReactNode;
}) {
  return (
    <div
      style={{
        display: 'flex',
        alignItems: align,
        justifyContent: 'space-between',
        gap: 16,
        padding: '17px 22px',
        borderBottom: last ? 'none' : '1px solid var(--divider)',
      }}
    >
      <div style={{ minWidth: 0 }}>
        <div style={{ fontSize: 14, color: 'var(--text)' }}>{label}</div>
        {hint ? <div style={{ fontSize: 12.5, color: 'var(--text-muted)', marginTop: 3 }}>{hint}</div> : null}
      </div>
      <div style={{ flex: 'none' }}>{children}</div>
    </div>
  );
}

export function Toggle({
  checked,
  onChange,
  disabled = false,
  label,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  label?: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      style={{
        position: 'relative',
        width: 44,
        height: 26,
        flex: 'none',
        borderRadius: 13,
        border: 'none',
        padding: 0,
        background: checked ? 'var(--accent)' : 'var(--border-strong)',
        opacity: disabled ? 0.5 : 1,
        cursor: disabled ? 'not-allowed' : 'pointer',
        transition: 'background 140ms',
      }}
    >
      <span
        style={{
          position: 'absolute',
          top: 3,
          left: checked ? 21 : 3,
          width: 20,
          height: 20,
          borderRadius: '50%',
          background: '#FFFFFF',
          boxShadow: '0 1px 3px rgba(0, 0, 0, 0.2)',
          transition: 'left 140ms',
        }}
      />
    </button>
  );
}

export interface SegmentOption<T extends string> {
  value: T;
  label: ReactNode;
}

export function SegmentedControl<T extends string>({
  options,
  value,
  onChange,
}: {
  options: readonly SegmentOption<T>[];
  value: T;
  onChange: (value: T) => void;
}) {
  return (
    <div role="radiogroup" style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
      {options.map((o) => {
        const selected = o.value === value;
        return (
          <button
            key={o.value}
            type="button"
            role="radio"
            aria-checked={selected}
            onClick={() => onChange(o.value)}
            style={{
              padding: '6px 12px',
              borderRadius: 8,
              fontSize: 13,
              cursor: 'pointer',
              border: `1px solid ${selected ? 'var(--accent)' : 'var(--border)'}`,
              background: selected ? 'var(--accent)' : 'var(--surface)',
              color: selected ? '#FFFFFF' : 'var(--text)',
              fontWeight: selected ? 600 : 400,
            }}
          >
            {o.label}
          </button>
        );
      })}
    </div>
  );
}

export function StatRow({ label, value, valueColor }: { label: ReactNode; value: ReactNode; valueColor?: string }) {
  return (
    <div style={{ display: 'flex', gap: 12, fontSize: 13, padding: '4px 0' }}>
      <div style={{ minWidth: 96, color: 'var(--text-muted)' }}>{label}</div>
      <div style={{ color: valueColor ?? 'var(--text)', minWidth: 0, overflowWrap: 'anywhere' }}>{value}</div>
    </div>
  );
}

export function LabeledField({ label, children }: { label: ReactNode; children?: ReactNode }) {
  return (
    <label style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
      <span style={{ fontSize: 12, color: 'var(--text-muted)' }}>{label}</span>
      {children}
    </label>
  );
}
