// The toolbar's drop-down menus: font size and the colour grids.

import type { Editor } from '@tiptap/core';
import { ChevronDown } from 'lucide-react';
import { type ReactNode, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { AnchoredPopover, IconButton } from '../../ui';
import { FONT_SIZES, fontSizeLabel } from './palette';

/** A toolbar button that opens a panel below itself. */
export function DropButton({ title, label, children, testId }: { title: string; label: ReactNode; testId?: string; children: (close: () => void) => ReactNode }) {
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  return (
    <>
      <IconButton
        ref={anchor}
        title={title}
        active={open}
        aria-haspopup="menu"
        aria-expanded={open}
        data-testid={testId}
        style={{ width: 'auto', minWidth: 32, padding: '0 4px', gap: 2, flexShrink: 0 }}
        onClick={() => setOpen((v) => !v)}
      >
        {label}
        <ChevronDown size={12} />
      </IconButton>
      <AnchoredPopover open={open} anchorRef={anchor} onClose={() => setOpen(false)}>
        <div role="menu" onMouseDown={(e) => e.preventDefault()}>
          {children(() => setOpen(false))}
        </div>
      </AnchoredPopover>
    </>
  );
}

const itemStyle = (active: boolean) => ({
  display: 'block',
  width: '100%',
  padding: '5px 12px',
  border: 'none',
  borderRadius: 4,
  textAlign: 'left' as const,
  background: active ? 'var(--selected)' : 'transparent',
  color: 'var(--text)',
  cursor: 'pointer',
  fontSize: 13,
});

/** Font sizes, plus "default" (no size); shows the current size without "px". */
export function FontSizeMenu({ editor, current }: { editor: Editor; current: string | null }) {
  const { t } = useTranslation();
  const shown = fontSizeLabel(current) ?? t('editor.default');
  return (
    <DropButton title={t('editor.fontSize')} label={<span style={{ fontSize: 12, minWidth: 22 }}>{shown}</span>} testId="toolbar-font-size">
      {(close) => (
        <div style={{ padding: 4, minWidth: 90 }}>
          <button
            type="button"
            role="menuitemradio"
            aria-checked={current === null}
            style={itemStyle(current === null)}
            onClick={() => {
              editor.chain().focus().unsetFontSize().run();
              close();
            }}
          >
            {t('editor.default')}
          </button>
          {FONT_SIZES.map((size) => (
            <button
              key={size}
              type="button"
              role="menuitemradio"
              aria-checked={current === size}
              style={{ ...itemStyle(current === size), fontSize: Math.min(parseInt(size, 10), 24) }}
              onClick={() => {
                editor.chain().focus().setFontSize(size).run();
                close();
              }}
            >
              {size}
            </button>
          ))}
        </div>
      )}
    </DropButton>
  );
}

/** A grid of colours, six per row; the first entry (null, shown as "×") unsets the colour. */
export function ColorMenu({
  title,
  icon,
  colors,
  current,
  onPick,
  testId,
}: {
  title: string;
  icon: ReactNode;
  colors: readonly (string | null)[];
  current: string | null;
  onPick: (color: string | null) => void;
  testId?: string;
}) {
  const { t } = useTranslation();
  return (
    <DropButton title={title} label={icon} testId={testId}>
      {(close) => (
        <div style={{ display: 'grid', gridTemplateColumns: 'repeat(6, 24px)', gap: 6, padding: 8 }}>
          {colors.map((color) => (
            <button
              key={color ?? 'none'}
              type="button"
              role="menuitemradio"
              aria-checked={(current ?? null) === color}
              title={color ?? t('editor.noColor')}
              aria-label={color ?? t('editor.noColor')}
              onClick={() => {
                onPick(color);
                close();
              }}
              style={{
                width: 24,
                height: 24,
                padding: 0,
                borderRadius: 4,
                cursor: 'pointer',
                border: (current ?? null) === color ? '2px solid var(--accent)' : '1px solid var(--border-strong)',
                background: color ?? 'var(--surface)',
                color: 'var(--text-muted)',
                fontSize: 14,
                lineHeight: '20px',
              }}
            >
              {color === null ? '×' : null}
            </button>
          ))}
        </div>
      )}
    </DropButton>
  );
}

export interface MenuEntry {
  id: string;
  label: string;
  enabled: boolean;
  danger?: boolean;
  run: () => void;
}

/** A plain list of actions. */
export function ActionList({ entries, close }: { entries: (MenuEntry | 'separator')[]; close: () => void }) {
  return (
    <div style={{ padding: 4, minWidth: 180 }}>
      {entries.map((entry, i) =>
        entry === 'separator' ? (
          <div key={`sep-${i}`} role="separator" style={{ height: 1, background: 'var(--border)', margin: '4px 0' }} />
        ) : (
          <button
            key={entry.id}
            type="button"
            role="menuitem"
            disabled={!entry.enabled}
            onClick={() => {
              entry.run();
              close();
            }}
            style={{ ...itemStyle(false), opacity: entry.enabled ? 1 : 0.4, color: entry.danger ? 'var(--danger, #DC2626)' : 'var(--text)' }}
          >
            {entry.label}
          </button>
        ),
      )}
    </div>
  );
}
