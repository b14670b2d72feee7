import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getErrorMessage } from '../../api/errors';
import { useNotesStore } from '../../stores/notes';
import { DANGER } from '../../ui/tokens';
import { currentSaveStatus, emitSaveStatus, onSaveStatus } from '../session/save-status';
import { clearTitleDraft, readTitleDraft, writeTitleDraft } from './title-draft';
import { onTitleFocusRequest, takeHeldTyping, takeTitleFocus } from './title-focus';

/** Typing pauses this long before the title is saved. */
export const TITLE_SAVE_DELAY_MS = 600;
/** The longest title the server keeps (in UTF-16 code units, as it counts). */
export const TITLE_MAX_LENGTH = 1000;

export interface TitleFieldProps {
  noteId: string;
  title: string;
}

type Translate = (key: string, options?: Record<string, unknown>) => string;

/** Why a title cannot be saved as it is, or null. */
export function titleProblem(title: string, t: Translate): string | null {
  return title.length > TITLE_MAX_LENGTH ? t('editor.titleTooLong', { max: TITLE_MAX_LENGTH, count: title.length }) : null;
}

/**
 * The note's title: shown at once while typing, saved after a pause, on Enter, on leaving the
 * field and when the note changes. A title the server would refuse is not sent, and one it did
 * refuse is not taken for saved: the field says why, the save status shows the error, and the
 * text stays on this device (also across a restart) until a title is saved.
 */
export function TitleField({ noteId, title }: TitleFieldProps) {
  const { t } = useTranslation();
  const updateNote = useNotesStore((s) => s.updateNote);
  const [value, setValue] = useState(() => readTitleDraft(noteId) ?? title);
  const [problem, setProblem] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const pending = useRef<{ noteId: string; title: string; timer: ReturnType<typeof setTimeout> } | null>(null);
  // The note whose field shows a title that is not saved (refused or too long).
  const unsaved = useRef<string | null>(null);
  const translate = useRef<Translate>(t);
  translate.current = t;
  const noteIdRef = useRef(noteId);
  noteIdRef.current = noteId;

  const refuse = (id: string, text: string, message: string): void => {
    writeTitleDraft(id, text);
    unsaved.current = id;
    if (id === noteIdRef.current) setProblem(message);
    emitSaveStatus('error', message);
  };

  const accept = (id: string): void => {
    clearTitleDraft(id);
    if (unsaved.current === id) {
      unsaved.current = null;
      if (id === noteIdRef.current) setProblem(null);
      // The error shown was this title's; nothing else is wrong now.
      if (currentSaveStatus().state === 'error') emitSaveStatus('idle');
    }
  };

  const send = (id: string, text: string): void => {
    const tooLong = titleProblem(text, translate.current);
    if (tooLong) {
      refuse(id, text, tooLong);
      return;
    }
    // A title kept aside earlier is replaced by this one while it is on its way: the field must not
    // fall back to the old one when the store shows the new title before the answer comes.
    if (readTitleDraft(id) !== null) writeTitleDraft(id, text);
    updateNote(id, { title: text })
      .then(() => accept(id))
      .catch((error: unknown) => {
        console.warn('[TitleField] title save refused', error);
        refuse(id, text, translate.current('editor.titleNotSaved', { reason: getErrorMessage(error) || translate.current('sidebar.saveFailed') }));
      });
  };

  const flush = (): void => {
    const waiting = pending.current;
    if (!waiting) return;
    clearTimeout(waiting.timer);
    pending.current = null;
    send(waiting.noteId, waiting.title);
  };

  // Another note (or a title changed elsewhere while nothing is typed here) replaces the field;
  // a title still waiting for its pause is saved to its own note first. A title kept on this
  // device because it was not saved comes back, and is tried again.
  useEffect(() => {
    if (pending.current && pending.current.noteId !== noteId) flush();
    if (pending.current) return;
    const draft = readTitleDraft(noteId);
    if (draft !== null && draft !== title) {
      setValue(draft);
      unsaved.current = noteId;
      const tooLong = titleProblem(draft, translate.current);
      setProblem(tooLong);
      if (!tooLong) send(noteId, draft);
      return;
    }
    if (draft !== null) clearTitleDraft(noteId);
    if (unsaved.current !== noteId) setProblem(null);
    if (unsaved.current === noteId) return;
    setValue(title);
  }, [noteId, title]);

  useEffect(() => () => flush(), []);

  // While the title is not saved, the save status never reads as saved: the note's body may well
  // be saved (and say so), but the error comes back right after, until the title is taken.
  useEffect(() => {
    if (!problem) return undefined;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const insist = (always: boolean): void => {
      if (timer !== null) return;
      // After the current status has reached every listener, not in the middle of it.
      timer = setTimeout(() => {
        timer = null;
        const now = currentSaveStatus();
        if (always || now.state === 'saved' || now.state === 'idle') emitSaveStatus('error', problem);
      }, 0);
    };
    // Also for a status mark shown anew (the frame came back) that starts without one.
    insist(true);
    const stop = onSaveStatus((detail) => {
      if (detail.state === 'saved' || detail.state === 'idle') insist(false);
    });
    return () => {
      stop();
      if (timer !== null) clearTimeout(timer);
    };
  }, [problem]);

  // A note just created from the keyboard or a button gets the caret in its title, after what
  // was typed while it was being made.
  useEffect(() => {
    const focus = (): void => {
      const field = input.current;
      if (!field) return;
      field.focus();
      const typed = takeHeldTyping();
      if (typed === '') return;
      // Through the input event React listens to, as if typed here.
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set?.call(field, field.value + typed);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      field.setSelectionRange(field.value.length, field.value.length);
    };
    if (takeTitleFocus(noteId)) focus();
    return onTitleFocusRequest(noteId, focus);
  }, [noteId]);

  const onChange = (next: string): void => {
    setValue(next);
    if (pending.current) clearTimeout(pending.current.timer);
    pending.current = null;
    const tooLong = titleProblem(next, t);
    if (tooLong) {
      // Not sent: kept here and on this device, with the reason beside it.
      refuse(noteId, next, tooLong);
      return;
    }
    if (unsaved.current === noteId) setProblem(null);
    const entry = { noteId, title: next, timer: setTimeout(flush, TITLE_SAVE_DELAY_MS) };
    pending.current = entry;
  };

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      <input
        ref={input}
        data-testid="note-title"
        value={value}
        placeholder={t('editor.titlePlaceholder')}
        aria-label={t('editor.titlePlaceholder')}
        aria-invalid={problem ? true : undefined}
        aria-describedby={problem ? 'note-title-problem' : undefined}
        onChange={(e) => onChange(e.target.value)}
        onBlur={flush}
        onKeyDown={(e) => {
          if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
          e.preventDefault();
          flush();
          const tooLong = titleProblem(value, t);
          // Enter on a title that cannot be saved says so again rather than doing nothing.
          if (tooLong) refuse(noteId, value, tooLong);
        }}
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
          boxShadow: problem ? `inset 0 -2px 0 ${DANGER}` : undefined,
        }}
      />
      {problem ? (
        <div id="note-title-problem" role="alert" data-testid="note-title-problem" style={{ fontSize: 12, color: DANGER }}>
          {problem}
        </div>
      ) : null}
    </div>
  );
}
