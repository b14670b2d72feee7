import { Tag } from 'lucide-react';
import { type RefObject, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { TagRecord } from '../stores/notes/types';
import { Button } from '../ui';
import { FloatingPicker, PickerTabs } from './FloatingPicker';
import { DEFAULT_TAG_COLOUR, TAG_COLOURS, TAG_ICON_TABS } from './palettes';

export const TAG_PICKER_SIZE = { width: 264, height: 310 } as const;

export interface TagStylePickerProps {
  tag: TagRecord;
  anchorRef: RefObject<HTMLElement | null>;
  /** Saves the style; a rejection keeps the picker open. */
  onSave: (patch: { icon: string | null; color?: string }) => Promise<void>;
  onClose: () => void;
}

/** Colour and monochrome glyph of a tag, saved together with "apply". */
export function TagStylePicker({ tag, anchorRef, onSave, onClose }: TagStylePickerProps) {
  const { t } = useTranslation();
  const [colour, setColour] = useState((tag.color ?? DEFAULT_TAG_COLOUR).toUpperCase());
  const [icon, setIcon] = useState<string | null>(tag.icon ?? null);
  const [tab, setTab] = useState(0);
  const [saving, setSaving] = useState(false);

  const save = async (patch: { icon: string | null; color?: string }) => {
    if (saving) return;
    setSaving(true);
    try {
      await onSave(patch);
      onClose();
    } catch {
      setSaving(false);
    }
  };

  const glyphButton = (selected: boolean) => ({
    width: 22,
    height: 22,
    padding: 0,
    border: 'none',
    borderRadius: 4,
    cursor: 'pointer',
    fontSize: 13,
    display: 'inline-flex',
    alignItems: 'center',
    justifyContent: 'center',
    color: colour,
    background: selected ? 'var(--selected)' : 'transparent',
  });

  return (
    <FloatingPicker anchorRef={anchorRef} {...TAG_PICKER_SIZE} onClose={onClose} label={t('sidebar.changeIcon')} testId="tag-style-picker">
      <div style={{ fontSize: 11, color: 'var(--text-muted)', fontWeight: 600 }}>{t('sidebar.color')}</div>
      <div style={{ display: 'flex', gap: 6 }}>
        {TAG_COLOURS.map((value) => (
          <button
            key={value}
            type="button"
            aria-label={value}
            aria-pressed={value === colour}
            data-testid="tag-colour"
            onClick={() => setColour(value)}
            style={{
              width: 18,
              height: 18,
              padding: 0,
              border: 'none',
              borderRadius: '50%',
              cursor: 'pointer',
              background: value,
              boxShadow: value === colour ? '0 0 0 2px var(--surface), 0 0 0 4px var(--accent)' : undefined,
            }}
          />
        ))}
      </div>
      <div style={{ fontSize: 11, color: 'var(--text-muted)', fontWeight: 600 }}>{t('sidebar.monoIcon')}</div>
      <PickerTabs tabs={TAG_ICON_TABS.map((g) => t(g.label))} current={tab} onChange={setTab} />
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 2 }}>
        <button type="button" title={t('sidebar.defaultIconTitle')} aria-label={t('sidebar.defaultIconTitle')} aria-pressed={icon === null} data-testid="tag-default-icon" onClick={() => setIcon(null)} style={glyphButton(icon === null)}>
          <Tag size={13} />
        </button>
        {(TAG_ICON_TABS[tab]?.icons ?? []).map((glyph) => (
          <button key={glyph} type="button" aria-pressed={icon === glyph} data-testid="tag-glyph" onClick={() => setIcon(glyph)} style={glyphButton(icon === glyph)}>
            {glyph}
          </button>
        ))}
      </div>
      <div style={{ flex: 1 }} />
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <span
          data-testid="tag-preview"
          style={{
            display: 'inline-flex',
            alignItems: 'center',
            gap: 4,
            maxWidth: 120,
            padding: '2px 8px',
            borderRadius: 999,
            fontSize: 12,
            color: colour,
            border: `1px solid ${colour}`,
            overflow: 'hidden',
            whiteSpace: 'nowrap',
            textOverflow: 'ellipsis',
          }}
        >
          {icon ?? <Tag size={11} />}
          <span style={{ overflow: 'hidden', textOverflow: 'ellipsis' }}>{tag.name}</span>
        </span>
        <span style={{ flex: 1 }} />
        <Button size="sm" data-testid="tag-style-clear" disabled={saving} onClick={() => void save({ icon: null })}>
          {t('sidebar.clear')}
        </Button>
        <Button size="sm" variant="primary" data-testid="tag-style-apply" disabled={saving} onClick={() => void save({ icon, color: colour })}>
          {saving ? '…' : t('sidebar.apply')}
        </Button>
      </div>
    </FloatingPicker>
  );
}
