import { ChevronDown, ChevronRight, Plus, Trash2 } from 'lucide-react';
import { type CSSProperties, type DragEvent, type ReactNode, useState } from 'react';
import { InlineNameField } from './InlineNameField';

export interface RowDropHandlers {
  onDragOver?: (e: DragEvent<HTMLDivElement>) => void;
  onDragLeave?: (e: DragEvent<HTMLDivElement>) => void;
  onDrop?: (e: DragEvent<HTMLDivElement>) => void;
}

export interface SidebarRowProps {
  label: string;
  icon?: ReactNode;
  /** Shown when set: the expand control, pointing down while expanded. */
  expanded?: boolean;
  onToggle?: () => void;
  badge?: number;
  /** Monospace badge (note counts in the tree). */
  monoBadge?: boolean;
  /** The badge gives way to the hover actions (tags). */
  badgeOnlyAtRest?: boolean;
  active?: boolean;
  bold?: boolean;
  italic?: boolean;
  fontSize?: number;
  /** Left padding in px. */
  indent?: number;
  /** x of a faint vertical guide line, for nested rows. */
  guideAt?: number;
  onClick?: () => void;
  onAdd?: () => void;
  addTitle?: string;
  onDelete?: () => void;
  deleteTitle?: string;
  /** Double click renames in place. */
  onRename?: (name: string) => Promise<void> | void;
  drop?: RowDropHandlers;
  /** A note is dragged over the row. */
  dropHighlight?: boolean;
  testId?: string;
}

const actionStyle: CSSProperties = {
  width: 20,
  height: 20,
  flex: 'none',
  display: 'inline-flex',
  alignItems: 'center',
  justifyContent: 'center',
  border: 'none',
  borderRadius: 4,
  padding: 0,
  background: 'transparent',
  color: 'var(--nav-text-dim)',
  cursor: 'pointer',
};

/** One line of the sidebar: icon, optional expand control, label, badge and hover actions. */
export function SidebarRow(props: SidebarRowProps) {
  const { label, icon, expanded, onToggle, badge, active = false, bold = false, fontSize = 13, indent = 12 } = props;
  const [hovered, setHovered] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const showBadge = badge !== undefined && badge > 0 && !(props.badgeOnlyAtRest && hovered && props.onDelete);
  const background = props.dropHighlight ? 'rgba(10, 110, 138, 0.35)' : active ? 'rgba(255, 255, 255, 0.08)' : hovered ? 'var(--nav-hover)' : 'transparent';

  return (
    <div
      role="button"
      tabIndex={0}
      data-testid={props.testId}
      aria-current={active || undefined}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onFocus={() => setHovered(true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setHovered(false);
      }}
      onClick={() => {
        if (!renaming) props.onClick?.();
      }}
      onDoubleClick={() => {
        if (props.onRename) setRenaming(true);
      }}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget || renaming) return;
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          props.onClick?.();
        } else if (e.key === 'F2' && props.onRename) {
          setRenaming(true);
        }
      }}
      {...props.drop}
      style={{
        position: 'relative',
        display: 'flex',
        alignItems: 'center',
        gap: 6,
        minHeight: 28,
        padding: `0 8px 0 ${indent}px`,
        margin: '0 6px',
        borderRadius: 6,
        cursor: 'pointer',
        userSelect: 'none',
        color: 'var(--nav-text)',
        background,
        boxShadow: active ? 'inset 3px 0 0 var(--nav-accent, var(--accent))' : undefined,
        outline: props.dropHighlight ? '1px dashed var(--nav-accent, var(--accent))' : 'none',
        outlineOffset: -1,
      }}
    >
      {props.guideAt !== undefined ? (
        <span aria-hidden style={{ position: 'absolute', left: props.guideAt, top: 0, bottom: 0, width: 1, background: 'rgba(255, 255, 255, 0.08)' }} />
      ) : null}
      {expanded !== undefined ? (
        <button
          type="button"
          aria-label={label}
          aria-expanded={expanded}
          data-testid="row-toggle"
          style={{ ...actionStyle, width: 16, height: 16 }}
          onClick={(e) => {
            e.stopPropagation();
            onToggle?.();
          }}
        >
          {expanded ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        </button>
      ) : null}
      {icon}
      {renaming && props.onRename ? (
        <InlineNameField initial={label} fontSize={fontSize} onCommit={props.onRename} onClose={() => setRenaming(false)} />
      ) : (
        <span
          data-testid="row-label"
          style={{
            flex: 1,
            minWidth: 0,
            overflow: 'hidden',
            textOverflow: 'ellipsis',
            whiteSpace: 'nowrap',
            fontSize,
            fontWeight: bold ? 600 : 400,
            fontStyle: props.italic ? 'italic' : undefined,
          }}
        >
          {label}
        </span>
      )}
      {hovered && !renaming && props.onAdd ? (
        <button
          type="button"
          title={props.addTitle}
          aria-label={props.addTitle}
          data-testid="row-add"
          style={actionStyle}
          onClick={(e) => {
            e.stopPropagation();
            props.onAdd?.();
          }}
        >
          <Plus size={14} />
        </button>
      ) : null}
      {hovered && !renaming && props.onDelete ? (
        <button
          type="button"
          title={props.deleteTitle}
          aria-label={props.deleteTitle}
          data-testid="row-delete"
          style={actionStyle}
          onClick={(e) => {
            e.stopPropagation();
            props.onDelete?.();
          }}
        >
          <Trash2 size={13} />
        </button>
      ) : null}
      {showBadge ? (
        <span
          data-testid="row-badge"
          style={{
            flex: 'none',
            fontSize: 11,
            color: 'var(--nav-text-dim)',
            fontFamily: props.monoBadge ? 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace' : undefined,
          }}
        >
          {badge}
        </span>
      ) : null}
    </div>
  );
}
