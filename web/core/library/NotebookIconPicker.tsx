import { X } from 'lucide-react';
import { type RefObject, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { NotebookRecord } from '../stores/notes/types';
import { Button } from '../ui';
import { FloatingPicker, PickerTabs } from './FloatingPicker';
import { NOTEBOOK_COLOURS, NOTEBOOK_ICON_TABS } from './palettes';

export const NOTEBOOK_PICKER_SIZE = { width: 284, height: 340 } as const;

export interface NotebookIconPickerProps {
  notebook: NotebookRecord;
  anchorRef: RefObject<HTMLElement | null>;
  /** Applies a change of `icon` or `color` (null clears). */
  onChange: (patch: { icon?: string | null; color?: string | null }) => void;
  onClose: () => void;
}

/** Colour and emoji of a notebook: a colour applies at once, an emoji applies and closes. */
export function NotebookIconPicker({ notebook, anchorRef, onChange, onClose }: NotebookIconPickerProps) {
  const { t } = useTranslation();
  const [tab, setTab] = useState(0);
  const colour = notebook.color ?? null;
  const icons = NOTEBOOK_ICON_TABS[tab]?.icons ?? [];

  return (
    <FloatingPicker anchorRef={anchorRef} {...NOTEBOOK_PICKER_SIZE} onClose={onClose} label={t('sidebar.changeIcon')} testId="notebook-icon-picker">
      <div style={{ fontSize: 11, color: 'var(--text-muted)', fontWeight: 600 }}>{t('sidebar.folderColor')}</div>
      <div style={{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>
        {NOTEBOOK_COLOURS.map((choice) => {
          const current = (choice.value ?? null) === (colour === null ? null : colour.toUpperCase());
          return (
            <button
              key={choice.label}
              type="button"
              title={t(choice.label)}
              aria-label={t(choice.label)}
              aria-pressed={current}
              data-testid="notebook-colour"
              onClick={() => onChange({ color: choice.value })}
              style={{
                width: 20,
                height: 20,
                padding: 0,
                borderRadius: '50%',
                cursor: 'pointer',
                display: 'inline-flex',
                alignItems: 'center',
                justifyContent: 'center',
                background: choice.value ?? 'var(--surface-alt)',
                color: 'var(--text-muted)',
                border: choice.value ? 'none' : '1px solid var(--border-strong)',
                boxShadow: current ? '0 0 0 2px var(--surface), 0 0 0 4px var(--accent)' : undefined,
              }}
            >
              {choice.value ? null : <X size={12} />}
            </button>
          );
        })}
      </div>
      <PickerTabs tabs={NOTEBOOK_ICON_TABS.map((g) => t(g.label))} current={tab} onChange={setTab} />
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(7, 34px)', gap: 2, maxHeight: 156, overflowY: 'auto', flex: 'none' }}>
        {icons.map((icon, index) => (
          <button
            key={`${icon}-${index}`}
            type="button"
            data-testid="notebook-emoji"
            aria-pressed={notebook.icon === icon}
            onClick={() => {
              onChange({ icon });
              onClose();
            }}
            style={{
              width: 34,
              height: 34,
              fontSize: 18,
              border: 'none',
              borderRadius: 6,
              padding: 0,
              cursor: 'pointer',
              background: notebook.icon === icon ? 'var(--selected)' : 'transparent',
            }}
          >
            {icon}
          </button>
        ))}
      </div>
      <div style={{ flex: 1 }} />
      <div style={{ display: 'flex', justifyContent: 'space-between', gap: 8 }}>
        <Button
          size="sm"
          data-testid="notebook-icon-clear"
          onClick={() => {
            onChange({ icon: null });
            onClose();
          }}
        >
          {t('sidebar.clearIcon')}
        </Button>
        <Button size="sm" variant="primary" onClick={onClose}>
          {t('sidebar.done')}
        </Button>
      </div>
    </FloatingPicker>
  );
}
