import { X } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { TagRecord } from '../../stores/notes/types';
import { hexToRgba } from '../../ui/tokens';
import { tagColor, tagIcon } from './format';

export interface TagChipProps {
  tag: Pick<TagRecord, 'name' | 'color' | 'icon'> & { id?: string };
  /** Without it the chip has no remove button (e.g. the preview of a tag being created). */
  onRemove?: () => void;
}

/** A tag in its colour, its icon before its name; a small remove button while hovered. */
export function TagChip({ tag, onRemove }: TagChipProps) {
  const { t } = useTranslation();
  const [hover, setHover] = useState(false);
  const color = tagColor(tag.color);
  const icon = tagIcon(tag.icon);
  return (
    <span
      data-testid="tag-chip"
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onFocus={() => setHover(true)}
      onBlur={() => setHover(false)}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 4,
        height: 22,
        padding: '0 8px',
        borderRadius: 11,
        fontSize: 12,
        lineHeight: '20px',
        color,
        background: hexToRgba(color, 0.1),
        border: `1px solid ${hexToRgba(color, 0.35)}`,
        boxSizing: 'border-box',
        maxWidth: 200,
        whiteSpace: 'nowrap',
      }}
    >
      {icon ? <span aria-hidden>{icon}</span> : null}
      <span style={{ overflow: 'hidden', textOverflow: 'ellipsis' }}>{tag.name}</span>
      {onRemove ? (
        <button
          type="button"
          aria-label={t('editor.removeTag')}
          title={t('editor.removeTag')}
          onClick={onRemove}
          style={{
            display: 'inline-flex',
            alignItems: 'center',
            justifyContent: 'center',
            width: 14,
            height: 14,
            padding: 0,
            border: 'none',
            borderRadius: '50%',
            background: 'transparent',
            color,
            cursor: 'pointer',
            opacity: hover ? 1 : 0,
          }}
        >
          <X size={12} />
        </button>
      ) : null}
    </span>
  );
}
