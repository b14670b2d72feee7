import { ArchiveRestore, Star, Trash2, X } from 'lucide-react';
import { type DragEvent, type MouseEvent, type TouchEvent, memo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { NoteRecord } from '../../stores/notes/types';
import { useLongPress } from '../../ui/long-press';
import { DANGER } from '../../ui/tokens';
import { relativeTime } from './view-helpers';
import { safeCssColour } from '../../schema/color';

/** Every note row has this height; the windowed list relies on it. */
export const NOTE_ROW_HEIGHT = 96;
export const STAR_COLOUR = '#EAB308';

export interface MenuPoint {
  x: number;
  y: number;
}

/** What a row can ask of its list; the list keeps this object the same across renders. */
export interface NoteRowHandlers {
  open(note: NoteRecord): void;
  toggleSelect(id: string): void;
  toggleStar(note: NoteRecord): void;
  moveToTrash(note: NoteRecord): void;
  restore(note: NoteRecord): void;
  deleteForGood(note: NoteRecord): void;
  openMenu(note: NoteRecord, at: MenuPoint): void;
  dragStart(note: NoteRecord, event: DragEvent<HTMLElement>): void;
}

export interface NoteListItemProps {
  note: NoteRecord;
  active: boolean;
  trash: boolean;
  selectMode: boolean;
  selected: boolean;
  handlers: NoteRowHandlers;
}

function RowButton({ label, onClick, colour, children }: { label: string; onClick: () => void; colour?: string; children: React.ReactNode }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
      onDoubleClick={(e) => e.stopPropagation()}
      style={{
        width: 24,
        height: 24,
        flex: 'none',
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        border: 'none',
        borderRadius: 6,
        padding: 0,
        background: 'transparent',
        color: colour ?? 'var(--text-muted)',
        cursor: 'pointer',
      }}
    >
      {children}
    </button>
  );
}

function NoteListItemView({ note, active, trash, selectMode, selected, handlers }: NoteListItemProps) {
  // The label colour comes from the server: only a colour reaches the style.
  const labelColour = safeCssColour(note.color);
  const { t, i18n } = useTranslation();
  const [hovered, setHovered] = useState(false);
  const touchPoint = useRef<MenuPoint>({ x: 0, y: 0 });
  const longPress = useLongPress(() => handlers.openMenu(note, touchPoint.current));
  const starred = Number(note.starred) === 1;
  const title = note.title || t('noteList.untitled');
  const highlighted = active || selected;

  const onTouchStart = (e: TouchEvent) => {
    const touch = e.touches[0];
    if (touch) touchPoint.current = { x: touch.clientX, y: touch.clientY };
    longPress.onTouchStart(e);
  };
  const onContextMenu = (e: MouseEvent) => {
    if (selectMode) return;
    e.preventDefault();
    handlers.openMenu(note, { x: e.clientX, y: e.clientY });
  };

  return (
    <div
      role="listitem"
      aria-current={active || undefined}
      aria-selected={selectMode ? selected : undefined}
      data-note-id={note.id}
      draggable
      onDragStart={(e) => handlers.dragStart(note, e)}
      onClick={() => (selectMode ? handlers.toggleSelect(note.id) : handlers.open(note))}
      onContextMenu={onContextMenu}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onTouchStart={onTouchStart}
      onTouchMove={longPress.onTouchMove}
      onTouchEnd={longPress.onTouchEnd}
      onTouchCancel={longPress.onTouchCancel}
      onClickCapture={longPress.onClickCapture}
      style={{
        position: 'relative',
        boxSizing: 'border-box',
        height: NOTE_ROW_HEIGHT,
        padding: '9px 12px 9px 14px',
        display: 'flex',
        gap: 8,
        overflow: 'hidden',
        cursor: 'pointer',
        userSelect: 'none',
        borderBottom: '1px solid var(--divider)',
        background: highlighted ? 'var(--selected)' : hovered ? 'var(--hover)' : 'transparent',
      }}
    >
      {highlighted ? <span aria-hidden style={{ position: 'absolute', left: 0, top: 0, bottom: 0, width: 3, background: 'var(--accent)' }} /> : null}
      {selectMode ? (
        <input
          type="checkbox"
          checked={selected}
          aria-label={title}
          onChange={() => handlers.toggleSelect(note.id)}
          onClick={(e) => e.stopPropagation()}
          style={{ margin: '5px 0 0', flex: 'none', alignSelf: 'flex-start', accentColor: 'var(--accent)' }}
        />
      ) : null}
      <div style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 3 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 6, height: 24 }}>
          {Number(note.pinned) === 1 ? <span aria-hidden style={{ fontSize: 12, flex: 'none' }}>📌</span> : null}
          {labelColour ? <span aria-hidden style={{ width: 4, height: 14, borderRadius: 2, background: labelColour, flex: 'none' }} /> : null}
          <span
            style={{
              flex: 1,
              minWidth: 0,
              fontSize: 13.5,
              fontWeight: 600,
              color: note.title ? 'var(--text)' : 'var(--text-muted)',
              whiteSpace: 'nowrap',
              overflow: 'hidden',
              textOverflow: 'ellipsis',
            }}
          >
            {title}
          </span>
          {!trash && (starred || hovered) ? (
            <RowButton label={starred ? t('noteList.unstar') : t('noteList.star')} colour={starred ? STAR_COLOUR : undefined} onClick={() => handlers.toggleStar(note)}>
              <Star size={14} fill={starred ? STAR_COLOUR : 'none'} />
            </RowButton>
          ) : null}
          {trash ? (
            <>
              <RowButton label={t('noteList.restore')} onClick={() => handlers.restore(note)}>
                <ArchiveRestore size={14} />
              </RowButton>
              <RowButton label={t('noteList.permanentDelete')} colour={DANGER} onClick={() => handlers.deleteForGood(note)}>
                <X size={14} />
              </RowButton>
            </>
          ) : hovered && !selectMode ? (
            <RowButton label={t('noteList.moveToTrash')} onClick={() => handlers.moveToTrash(note)}>
              <Trash2 size={14} />
            </RowButton>
          ) : null}
        </div>
        <div
          style={{
            fontSize: 12.5,
            lineHeight: '17px',
            height: 34,
            color: 'var(--text-muted)',
            overflow: 'hidden',
            display: '-webkit-box',
            WebkitLineClamp: 2,
            WebkitBoxOrient: 'vertical',
            wordBreak: 'break-word',
          }}
        >
          {note.preview || t('noteList.noContent')}
        </div>
        <div style={{ fontSize: 11, lineHeight: '15px', color: 'var(--text-subtle)', whiteSpace: 'nowrap', overflow: 'hidden' }}>
          {relativeTime(Number(note.updated_at) || 0, Date.now(), t, i18n.language)} · {t('noteList.wordCount', { count: Number(note.word_count) || 0 })}
        </div>
      </div>
    </div>
  );
}

/** One note row; re-renders only when its note or its own state changes. */
export const NoteListItem = memo(NoteListItemView);
