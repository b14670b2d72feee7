import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNotesStore } from '../../stores/notes';

/** Typing pauses this long before the title is saved. */
export const TITLE_SAVE_DELAY_MS = 600;

export interface TitleFieldProps {
  noteId: string;
  title: string;
}

/** The note's title: shown at once while typing, saved after a pause (and when the note changes). */
export function TitleField({ noteId, title }: TitleFieldProps) {
  const { t } = useTranslation();
  const updateNote = useNotesStore((s) => s.updateNote);
  const [value, setValue] = useState(title);
  const pending = useRef<{ noteId: string; title: string; timer: ReturnType<typeof setTimeout> } | null>(null);

  const flush = (): void => {
    const waiting = pending.current;
    if (!waiting) return;
    clearTimeout(waiting.timer);
    pending.current = null;
    updateNote(waiting.noteId, { title: waiting.title }).catch((error: unknown) => console.warn('[TitleField] title save failed', error));
  };

  // Another note (or a title changed elsewhere while nothing is typed here) replaces the field;
  // a title still waiting for its pause is saved to its own note first.
  useEffect(() => {
    if (pending.current && pending.current.noteId !== noteId) flush();
    if (!pending.current) setValue(title);
  }, [noteId, title]);

  useEffect(() => () => flush(), []);

  const onChange = (next: string): void => {
    setValue(next);
    if (pending.current) clearTimeout(pending.current.timer);
    const entry = { noteId, title: next, timer: setTimeout(flush, TITLE_SAVE_DELAY_MS) };
    pending.current = entry;
  };

  return (
    <input
      data-testid="note-title"
      value={value}
      placeholder={t('editor.titlePlaceholder')}
      aria-label={t('editor.titlePlaceholder')}
      onChange={(e) => onChange(e.target.value)}
      onBlur={flush}
      style={{
        width: '100%',
        boxSizing: 'border-box',
        border: 'none',
        outline: 'none',
        background: 'transparent',
        color: 'var(--text)',
        fontSize: 24,
        fontWeight: 700,
        padding: 0,
        lineHeight: 1.3,
      }}
    />
  );
}
