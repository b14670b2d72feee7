import { CheckCheck, FolderInput, Tag, Trash2, X } from 'lucide-react';
import { type ReactNode, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { flattenNotebookTree } from '../../content/notebook-tree';
import type { NotebookRecord, TagRecord } from '../../stores/notes/types';
import { AnchoredPopover } from '../../ui/AnchoredPopover';
import { MenuItem } from '../../ui/controls';
import { safeCssColour } from '../../schema/color';

export interface BatchActionBarProps {
  count: number;
  notebooks: readonly NotebookRecord[];
  tags: readonly TagRecord[];
  onSelectAll(): void;
  onMove(notebookId: string): void;
  onAddTag(tagId: string): void;
  onTrash(): void;
  onExit(): void;
}

function BarButton({ label, onClick, disabled = false, children, buttonRef }: { label: string; onClick: () => void; disabled?: boolean; children: ReactNode; buttonRef?: React.Ref<HTMLButtonElement> }) {
  return (
    <button
      ref={buttonRef}
      type="button"
      title={label}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 4,
        border: 'none',
        borderRadius: 6,
        padding: '5px 7px',
        background: 'transparent',
        color: 'var(--nav-text)',
        fontSize: 12,
        cursor: disabled ? 'not-allowed' : 'pointer',
        opacity: disabled ? 0.4 : 1,
      }}
    >
      {children}
    </button>
  );
}

const empty = (text: string) => <div style={{ padding: '6px 10px', fontSize: 12.5, color: 'var(--text-subtle)' }}>{text}</div>;

/** The selection bar at the bottom of the list in select mode. */
export function BatchActionBar({ count, notebooks, tags, onSelectAll, onMove, onAddTag, onTrash, onExit }: BatchActionBarProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState<'move' | 'tag' | null>(null);
  const moveButton = useRef<HTMLButtonElement>(null);
  const tagButton = useRef<HTMLButtonElement>(null);
  const flat = useMemo(() => flattenNotebookTree(notebooks), [notebooks]);
  const none = count === 0;
  const toggle = (which: 'move' | 'tag') => setOpen((current) => (current === which ? null : which));

  return (
    <div
      role="toolbar"
      aria-label={t('noteList.selectedCount', { count })}
      style={{ flex: 'none', display: 'flex', alignItems: 'center', gap: 2, padding: '6px 8px', background: 'var(--nav-active)', color: 'var(--nav-text)' }}
    >
      <span style={{ flex: 1, minWidth: 0, fontSize: 12.5, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>{t('noteList.selectedCount', { count })}</span>
      <BarButton label={t('noteList.selectAll')} onClick={onSelectAll}>
        <CheckCheck size={15} />
      </BarButton>
      <BarButton label={t('noteList.moveToNotebook')} disabled={none} onClick={() => toggle('move')} buttonRef={moveButton}>
        <FolderInput size={15} />
      </BarButton>
      <BarButton label={t('noteList.addTag')} disabled={none} onClick={() => toggle('tag')} buttonRef={tagButton}>
        <Tag size={15} />
      </BarButton>
      <BarButton label={t('noteList.moveToTrash')} disabled={none} onClick={onTrash}>
        <Trash2 size={15} />
      </BarButton>
      <BarButton label={t('noteList.exitSelectMode')} onClick={onExit}>
        <X size={15} />
      </BarButton>
      <AnchoredPopover open={open === 'move'} anchorRef={moveButton} onClose={() => setOpen(null)}>
        <div role="menu" style={{ minWidth: 180 }}>
          {flat.length === 0
            ? empty(t('noteList.noNotebooks'))
            : flat.map(({ notebook, depth }) => (
                <MenuItem
                  key={String(notebook.id)}
                  label={<span style={{ paddingLeft: depth * 12 }}>{notebook.name}</span>}
                  onClick={() => {
                    setOpen(null);
                    onMove(String(notebook.id));
                  }}
                />
              ))}
        </div>
      </AnchoredPopover>
      <AnchoredPopover open={open === 'tag'} anchorRef={tagButton} onClose={() => setOpen(null)}>
        <div role="menu" style={{ minWidth: 160 }}>
          {tags.length === 0
            ? empty(t('noteList.noTags'))
            : tags.map((tag) => (
                <MenuItem
                  key={String(tag.id)}
                  icon={<span aria-hidden style={{ width: 8, height: 8, borderRadius: '50%', background: safeCssColour(tag.color) ?? 'var(--text-subtle)', flex: 'none' }} />}
                  label={tag.name}
                  onClick={() => {
                    setOpen(null);
                    onAddTag(String(tag.id));
                  }}
                />
              ))}
        </div>
      </AnchoredPopover>
    </div>
  );
}
