// The find bar over the note: a literal search with a counter, a case toggle, previous and next
// (with wrap-around) and close. Closing clears the search.

import type { Editor } from '@tiptap/core';
import { useEditorState } from '@tiptap/react';
import { CaseSensitive, ChevronDown, ChevronUp, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { IconButton } from '../../ui';
import { findCounter, steppedIndex } from './find-logic';
import { isLong, longDocumentKey, windowAround } from '../session/long-document';
import { FIND_ACTIVE_CLASS, searchStateOf, scrollToMatch } from './search-highlight';

export interface FindBarProps {
  open: boolean;
  onClose: () => void;
  editor: Editor | null;
}

const FOCUS_DELAY_MS = 50;
/** Typing is searched after this pause, so that a long note is not searched once per key. */
export const FIND_TYPING_DELAY_MS = 120;

/** In a long note only blocks near the view are laid out: the active match's block is laid out first. */
function layOutActive(editor: Editor): void {
  const { state } = editor;
  const { matches, activeIndex } = searchStateOf(state);
  const match = matches[activeIndex];
  const shown = longDocumentKey.getState(state);
  if (!match || !shown || !isLong(state.doc)) return;
  const index = state.doc.resolve(match.from).index(0);
  const wanted = windowAround(state.doc, index, shown);
  if (wanted.first !== shown.first || wanted.last !== shown.last) {
    editor.view.dispatch(state.tr.setMeta(longDocumentKey, { first: wanted.first, last: wanted.last }).setMeta('addToHistory', false));
  }
}

function scrollActiveIntoView(editor: Editor): void {
  layOutActive(editor);
  // After the decorations of the new state are drawn.
  requestAnimationFrame(() => {
    if (editor.isDestroyed) return;
    const el = editor.view.dom.querySelector<HTMLElement>(`.${FIND_ACTIVE_CLASS}`);
    if (el) scrollToMatch(el);
  });
}

export function FindBar({ open, onClose, editor }: FindBarProps) {
  const { t } = useTranslation();
  const input = useRef<HTMLInputElement>(null);
  const [text, setText] = useState('');
  const [caseSensitive, setCaseSensitive] = useState(false);
  // Only what the bar shows: comparing the whole list of matches after every edit of a large
  // note would cost more than the search itself.
  const search = useEditorState({
    editor,
    selector: ({ editor: e }) => {
      if (!e || e.isDestroyed) return null;
      const { term, matches, activeIndex } = searchStateOf(e.state);
      return { term, count: matches.length, activeIndex };
    },
  });

  useEffect(() => {
    if (!open) return undefined;
    const timer = setTimeout(() => {
      input.current?.focus();
      input.current?.select();
    }, FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [open]);

  // The search follows the typed term and the case toggle, after a short pause.
  useEffect(() => {
    if (!open || !editor || editor.isDestroyed) return undefined;
    const timer = setTimeout(() => apply(text, caseSensitive), FIND_TYPING_DELAY_MS);
    return () => clearTimeout(timer);
    // `apply` only reads its arguments and the editor.
  }, [open, editor, text, caseSensitive]);

  // Closing (or the editor going away) clears the search.
  useEffect(() => {
    if (!open || !editor) return undefined;
    return () => {
      if (!editor.isDestroyed) editor.commands.clearSearch();
    };
  }, [open, editor]);

  const apply = (term: string, cs: boolean): void => {
    if (!editor || editor.isDestroyed) return;
    const current = searchStateOf(editor.state);
    if (current.term === term && current.caseSensitive === cs) return;
    if (term === '') editor.commands.clearSearch();
    else {
      editor.commands.setSearchTerm(term, cs);
      scrollActiveIntoView(editor);
    }
  };

  const step = (direction: 1 | -1): void => {
    if (!editor || editor.isDestroyed) return;
    apply(text, caseSensitive);
    const { activeIndex, matches } = searchStateOf(editor.state);
    const index = steppedIndex(activeIndex, matches.length, direction);
    if (index >= 0 && editor.commands.setSearchActiveIndex(index)) scrollActiveIntoView(editor);
  };

  if (!open) return null;
  const counter = search ? findCounter({ term: text === '' ? '' : search.term, count: search.count, activeIndex: search.activeIndex }) : '';
  return (
    <div
      role="search"
      data-testid="find-bar"
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 4,
        padding: '4px 8px',
        margin: '4px 12px',
        border: '1px solid var(--border)',
        borderRadius: 8,
        background: 'var(--surface)',
        boxShadow: '0 2px 8px rgba(0, 0, 0, 0.08)',
        alignSelf: 'flex-end',
      }}
    >
      <input
        ref={input}
        value={text}
        placeholder={t('editor.findPlaceholder')}
        aria-label={t('editor.findPlaceholder')}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            step(e.shiftKey ? -1 : 1);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            onClose();
          }
        }}
        style={{ width: 180, border: 'none', outline: 'none', background: 'transparent', color: 'var(--text)', fontSize: 13 }}
      />
      <span data-testid="find-counter" style={{ minWidth: 40, textAlign: 'center', fontSize: 12, color: 'var(--text-muted)', fontVariantNumeric: 'tabular-nums' }}>
        {counter}
      </span>
      <IconButton size={26} title={t('editor.caseSensitive')} active={caseSensitive} onClick={() => setCaseSensitive((v) => !v)}>
        <CaseSensitive size={15} />
      </IconButton>
      <IconButton size={26} title={`${t('editor.prevMatch')} (Shift+Enter)`} onClick={() => step(-1)}>
        <ChevronUp size={15} />
      </IconButton>
      <IconButton size={26} title={`${t('editor.nextMatch')} (Enter)`} onClick={() => step(1)}>
        <ChevronDown size={15} />
      </IconButton>
      <IconButton size={26} title={`${t('app.close')} (Esc)`} onClick={onClose}>
        <X size={15} />
      </IconButton>
    </div>
  );
}
