import {
  type ButtonHTMLAttributes,
  type CSSProperties,
  type InputHTMLAttributes,
  type ReactNode,
  forwardRef,
  useId,
  useState,
} from 'react';
import { createPortal } from 'react-dom';
import { DANGER, FOCUS_RING } from './tokens';

export type ButtonVariant = 'primary' | 'secondary' | 'danger' | 'ghost';
export type ButtonSize = 'sm' | 'md' | 'lg';

const BUTTON_SIZES: Record<ButtonSize, CSSProperties> = {
  sm: { padding: '4px 10px', fontSize: 12, borderRadius: 6, minHeight: 26 },
  md: { padding: '6px 14px', fontSize: 13, borderRadius: 8, minHeight: 32 },
  lg: { padding: '10px 20px', fontSize: 14, borderRadius: 10, minHeight: 40 },
};

const BUTTON_VARIANTS: Record<ButtonVariant, CSSProperties> = {
  primary: { background: 'var(--accent)', color: '#FFFFFF', border: '1px solid transparent' },
  danger: { background: DANGER, color: '#FFFFFF', border: '1px solid transparent' },
  ghost: { background: 'transparent', color: 'var(--text)', border: '1px solid transparent' },
  secondary: { background: 'var(--surface)', color: 'var(--text)', border: '1px solid var(--border)' },
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  loading?: boolean;
  icon?: ReactNode;
  iconRight?: ReactNode;
  block?: boolean;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'secondary', size = 'md', loading = false, icon, iconRight, block = false, disabled, style, children, type, ...rest },
  ref,
) {
  const inert = disabled || loading;
  return (
    <button
      ref={ref}
      type={type ?? 'button'}
      disabled={inert}
      aria-busy={loading || undefined}
      style={{
        display: block ? 'flex' : 'inline-flex',
        width: block ? '100%' : undefined,
        alignItems: 'center',
        justifyContent: 'center',
        gap: 6,
        fontWeight: 500,
        lineHeight: 1.2,
        transition: 'background 120ms, border-color 120ms, color 120ms, opacity 120ms',
        cursor: disabled ? 'not-allowed' : loading ? 'default' : 'pointer',
        opacity: disabled ? 0.5 : 1,
        pointerEvents: loading ? 'none' : undefined,
        whiteSpace: 'nowrap',
        ...BUTTON_SIZES[size],
        ...BUTTON_VARIANTS[variant],
        ...style,
      }}
      {...rest}
    >
      {loading ? <Spinner size={size === 'sm' ? 12 : 14} /> : icon}
      {children}
      {loading ? null : iconRight}
    </button>
  );
});

export interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  size?: number;
  active?: boolean;
  variant?: 'default' | 'nav';
}

/** A square icon button; with a title, hovering shows a tooltip bubble below it. */
export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { size = 32, active = false, variant = 'default', title, style, children, onMouseEnter, onMouseLeave, type, ...rest },
  ref,
) {
  const [hovered, setHovered] = useState(false);
  const [tip, setTip] = useState<{ x: number; y: number } | null>(null);
  const nav = variant === 'nav';
  const background = active ? (nav ? 'var(--nav-active)' : 'var(--selected)') : hovered ? (nav ? 'var(--nav-hover)' : 'var(--hover)') : 'transparent';
  return (
    <>
      <button
        ref={ref}
        type={type ?? 'button'}
        aria-label={title}
        aria-pressed={active || undefined}
        style={{
          width: size,
          height: size,
          display: 'inline-flex',
          alignItems: 'center',
          justifyContent: 'center',
          borderRadius: 8,
          border: 'none',
          padding: 0,
          cursor: 'pointer',
          background,
          color: active ? (nav ? 'var(--nav-text)' : 'var(--text)') : nav ? 'var(--nav-text-dim)' : 'var(--text-muted)',
          ...style,
        }}
        onMouseEnter={(e) => {
          setHovered(true);
          if (title) {
            const r = e.currentTarget.getBoundingClientRect();
            setTip({ x: r.left + r.width / 2, y: r.bottom + 6 });
          }
          onMouseEnter?.(e);
        }}
        onMouseLeave={(e) => {
          setHovered(false);
          setTip(null);
          onMouseLeave?.(e);
        }}
        {...rest}
      >
        {children}
      </button>
      {tip && title && typeof document !== 'undefined'
        ? createPortal(
            <div
              role="tooltip"
              style={{
                position: 'fixed',
                left: tip.x,
                top: tip.y,
                transform: 'translateX(-50%)',
                background: 'rgba(15, 15, 15, 0.88)',
                color: '#FFFFFF',
                fontSize: 11,
                borderRadius: 4,
                padding: '3px 7px',
                whiteSpace: 'nowrap',
                pointerEvents: 'none',
                zIndex: 2147483647,
              }}
            >
              {title}
            </div>,
            document.body,
          )
        : null}
    </>
  );
});

export function Spinner({ size = 16, color = 'currentColor' }: { size?: number; color?: string }) {
  return (
    <span
      role="progressbar"
      aria-busy="true"
      style={{
        display: 'inline-block',
        width: size,
        height: size,
        flex: 'none',
        boxSizing: 'border-box',
        borderRadius: '50%',
        border: `2px solid ${color}`,
        borderTopColor: 'transparent',
        opacity: 0.6,
        animation: 'spin 1s linear infinite',
      }}
    />
  );
}

export function Avatar({ name, src, size = 28, color = 'var(--accent)' }: { name?: string; src?: string; size?: number; color?: string }) {
  const base: CSSProperties = { width: size, height: size, borderRadius: '50%', flex: 'none', overflow: 'hidden' };
  if (src) return <img src={src} alt={name ?? ''} style={{ ...base, objectFit: 'cover' }} />;
  const initial = Array.from((name ?? '').trim())[0]?.toUpperCase() ?? '';
  return (
    <span
      aria-label={name}
      style={{
        ...base,
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: color,
        color: '#FFFFFF',
        fontSize: Math.round(size * 0.45),
        fontWeight: 600,
      }}
    >
      {initial}
    </span>
  );
}

export function Divider({ vertical = false, margin = 0 }: { vertical?: boolean; margin?: number | string }) {
  return (
    <div
      role="separator"
      aria-orientation={vertical ? 'vertical' : 'horizontal'}
      style={
        vertical
          ? { width: 1, alignSelf: 'stretch', background: 'var(--divider)', margin: `0 ${typeof margin === 'number' ? `${margin}px` : margin}` }
          : { height: 1, width: '100%', background: 'var(--divider)', margin: `${typeof margin === 'number' ? `${margin}px` : margin} 0` }
      }
    />
  );
}

export interface TextInputProps extends InputHTMLAttributes<HTMLInputElement> {
  label?: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  block?: boolean;
}

export const TextInput = forwardRef<HTMLInputElement, TextInputProps>(function TextInput(
  { label, hint, error, block = false, id, style, onFocus, onBlur, ...rest },
  ref,
) {
  const ownId = useId();
  const inputId = id ?? ownId;
  const [focused, setFocused] = useState(false);
  const below = error ?? hint;
  return (
    <div style={{ display: block ? 'flex' : 'inline-flex', flexDirection: 'column', gap: 4, width: block ? '100%' : undefined }}>
      {label ? (
        <label htmlFor={inputId} style={{ fontSize: 12, color: 'var(--text-muted)' }}>
          {label}
        </label>
      ) : null}
      <input
        ref={ref}
        id={inputId}
        aria-invalid={error ? true : undefined}
        style={{
          padding: '8px 12px',
          borderRadius: 8,
          fontSize: 14,
          color: 'var(--text)',
          background: 'var(--surface)',
          outline: 'none',
          border: `1px solid ${error ? DANGER : focused ? 'var(--accent)' : 'var(--border)'}`,
          boxShadow: focused ? FOCUS_RING : 'none',
          boxSizing: 'border-box',
          width: block ? '100%' : undefined,
          ...style,
        }}
        onFocus={(e) => {
          setFocused(true);
          onFocus?.(e);
        }}
        onBlur={(e) => {
          setFocused(false);
          onBlur?.(e);
        }}
        {...rest}
      />
      {below ? <div style={{ fontSize: 11, color: error ? DANGER : 'var(--text-muted)' }}>{below}</div> : null}
    </div>
  );
});

export interface MenuItemProps {
  label: ReactNode;
  onClick?: () => void;
  disabled?: boolean;
  danger?: boolean;
  icon?: ReactNode;
}

export function MenuItem({ label, onClick, disabled = false, danger = false, icon }: MenuItemProps) {
  const [hovered, setHovered] = useState(false);
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      onClick={disabled ? undefined : onClick}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        width: '100%',
        textAlign: 'left',
        padding: '6px 10px',
        fontSize: 12.5,
        borderRadius: 4,
        border: 'none',
        background: hovered && !disabled ? 'var(--hover)' : 'transparent',
        color: disabled ? 'var(--text-subtle)' : danger ? DANGER : 'var(--text)',
        cursor: disabled ? 'default' : 'pointer',
        pointerEvents: disabled ? 'none' : undefined,
      }}
    >
      {icon}
      {label}
    </button>
  );
}
