import { ArchiveRestore, Copy, Trash2, X } from 'lucide-react';
import { type ReactNode, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { MenuItem } from '../../ui/controls';
import { placePopover } from '../../ui/popover-placement';
import type { MenuPoint } from './NoteListItem';
import type { RowMenuAction, RowMenuEntry } from './row-menu-entries';

const ICONS: Record<RowMenuAction, ReactNode> = {
  duplicate: <Copy size={14} />,
  moveToTrash: <Trash2 size={14} />,
  restore: <ArchiveRestore size={14} />,
  permanentDelete: <X size={14} />,
};

export interface RowMenuProps {
  at: MenuPoint;
  entries: readonly RowMenuEntry[];
  onAction(action: RowMenuAction): void;
  onClose(): void;
}

/** A note row's menu at the pointer; the next press outside it or Escape closes it. */
export function RowMenu({ at, entries, onAction, onClose }: RowMenuProps) {
  const { t } = useTranslation();
  const panel = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: at.x, top: at.y });
  const close = useRef(onClose);
  close.current = onClose;

  useLayoutEffect(() => {
    const node = panel.current;
    if (!node) return;
    const viewport = { width: window.innerWidth, height: window.innerHeight };
    setPos(placePopover({ left: at.x, top: at.y, bottom: at.y }, { width: node.offsetWidth, height: node.offsetHeight }, viewport, 0));
  }, [at]);

  useEffect(() => {
    const onPointer = (e: Event) => {
      if (!panel.current?.contains(e.target as Node | null)) close.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close.current();
    };
    document.addEventListener('pointerdown', onPointer, true);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPointer, true);
      document.removeEventListener('keydown', onKey);
    };
  }, []);

  const labels: Record<RowMenuAction, string> = {
    duplicate: t('noteList.duplicate'),
    moveToTrash: t('noteList.moveToTrash'),
    restore: t('noteList.restore'),
    permanentDelete: t('noteList.permanentDelete'),
  };

  return createPortal(
    <div
      ref={panel}
      role="menu"
      onContextMenu={(e) => e.preventDefault()}
      style={{
        position: 'fixed',
        left: pos.left,
        top: pos.top,
        minWidth: 160,
        background: 'var(--surface)',
        border: '1px solid var(--border)',
        borderRadius: 8,
        boxShadow: '0 6px 24px rgba(0, 0, 0, 0.12)',
        padding: 4,
        zIndex: 1100,
      }}
    >
      {entries.map((entry) => (
        <MenuItem
          key={entry.action}
          label={labels[entry.action]}
          icon={ICONS[entry.action]}
          danger={entry.danger}
          onClick={() => {
            onClose();
            onAction(entry.action);
          }}
        />
      ))}
    </div>,
    document.body,
  );
}
