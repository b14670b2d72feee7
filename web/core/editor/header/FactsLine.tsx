import { Fragment, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { COLLAB_MAX_CONTENT_LENGTH, isCollabSwitchedOn } from '../../collab/settings';
import { formatServerDate, formatServerDateTime, useNotesStore } from '../../stores/notes';
import type { NoteRecord } from '../../stores/notes/types';
import { useIsMobile } from '../../ui/media';
import { noteBreadcrumb } from '../conflict/breadcrumb';
import { CollabStatusBadge, type CollabStatusBadgeProps } from './CollabStatusBadge';
import { formatByteSize, sizeColor, SIZE_WARN_COLOR } from './format';

export interface FactsLineProps {
  note: Pick<NoteRecord, 'word_count' | 'created_at' | 'updated_at' | 'content' | 'notebook_id' | 'is_orphaned'>;
  /** The note's co-editing connection; without it no badge is shown. */
  collab?: CollabStatusBadgeProps | null;
}

/** Word count, times, stored size, co-editing state and notebook path of the open note. */
export function FactsLine({ note, collab }: FactsLineProps) {
  const { t, i18n } = useTranslation();
  const narrow = useIsMobile();
  const notebooks = useNotesStore((s) => s.notebooks);
  const shelves = useNotesStore((s) => s.shelves);
  const locale = i18n.language || 'zh-CN';
  const chars = typeof note.content === 'string' ? note.content.length : 0;
  const path = noteBreadcrumb(note, notebooks, shelves).full;

  const parts: { key: string; node: ReactNode }[] = [];
  parts.push({ key: 'words', node: t('editor.wordCount', { count: Number(note.word_count) || 0 }) });
  if (narrow) {
    parts.push({ key: 'updated', node: `${t('editor.updatedAt')} ${formatServerDate(note.updated_at, locale)}` });
  } else {
    parts.push({ key: 'created', node: `${t('editor.createdAt')} ${formatServerDateTime(note.created_at, locale)}` });
    parts.push({ key: 'updated', node: `${t('editor.updatedAt')} ${formatServerDateTime(note.updated_at, locale)}` });
    if (chars > 0) {
      parts.push({
        key: 'size',
        node: (
          <span data-testid="note-size" title={t('editor.sizeHint')} style={{ color: sizeColor(chars) }}>
            {formatByteSize(chars)}
          </span>
        ),
      });
    }
    if (collab && collab.status !== 'idle') parts.push({ key: 'collab', node: <CollabStatusBadge {...collab} /> });
  }
  if (isCollabSwitchedOn() && chars > COLLAB_MAX_CONTENT_LENGTH) {
    parts.push({
      key: 'degraded',
      node: (
        <span data-testid="collab-degraded" title={t('editor.collabDegradedHint')} style={{ color: SIZE_WARN_COLOR }}>
          {t('editor.collabDegraded')}
        </span>
      ),
    });
  }

  return (
    <div data-testid="facts-line" style={{ display: 'flex', alignItems: 'center', gap: 6, flexWrap: 'wrap', fontSize: 12, color: 'var(--text-muted)', minWidth: 0 }}>
      {parts.map((part, index) => (
        <Fragment key={part.key}>
          {index > 0 ? <span aria-hidden>·</span> : null}
          <span style={{ display: 'inline-flex', alignItems: 'center', whiteSpace: 'nowrap' }}>{part.node}</span>
        </Fragment>
      ))}
      {path !== '' && narrow && parts.length > 0 ? <span aria-hidden>·</span> : null}
      {path !== '' ? (
        <span
          data-testid="notebook-path"
          title={path}
          style={{ marginLeft: narrow ? 0 : 'auto', maxWidth: 280, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
        >
          {path}
        </span>
      ) : null}
    </div>
  );
}
