import { ChevronRight, Folder } from 'lucide-react';
import { memo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { NotebookRecord } from '../../stores/notes/types';

export const NOTEBOOK_ROW_HEIGHT = 44;

export interface NotebookRowProps {
  notebook: NotebookRecord;
  selected: boolean;
  /** One click enters (narrow screens, native shells); otherwise a click selects and a double click enters. */
  singleClick: boolean;
  onSelect(id: string): void;
  onEnter(id: string): void;
}

function NotebookRowView({ notebook, selected, singleClick, onSelect, onEnter }: NotebookRowProps) {
  const { t } = useTranslation();
  const [hovered, setHovered] = useState(false);
  const id = String(notebook.id);
  return (
    <div
      role="listitem"
      data-child-notebook-id={id}
      aria-selected={selected}
      onClick={() => (singleClick ? onEnter(id) : onSelect(id))}
      onDoubleClick={() => {
        if (!singleClick) onEnter(id);
      }}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        height: NOTEBOOK_ROW_HEIGHT,
        boxSizing: 'border-box',
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '0 12px 0 14px',
        cursor: 'pointer',
        userSelect: 'none',
        borderBottom: '1px solid var(--divider)',
        background: selected ? 'var(--selected)' : hovered ? 'var(--hover)' : 'transparent',
      }}
    >
      <Folder size={18} color={notebook.color || 'var(--accent)'} fill={notebook.color || 'var(--accent)'} fillOpacity={0.15} style={{ flex: 'none' }} />
      <span style={{ flex: 1, minWidth: 0, fontSize: 13.5, color: 'var(--text)', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>{notebook.name}</span>
      <span style={{ fontSize: 11.5, color: 'var(--text-subtle)', flex: 'none' }}>{t('noteList.folderNoteCount', { count: Number(notebook.note_count) || 0 })}</span>
      <ChevronRight size={15} color="var(--text-subtle)" style={{ flex: 'none' }} />
    </div>
  );
}

/** A child notebook above the notes. */
export const NotebookRow = memo(NotebookRowView);
