// The mobile editor's header: back to the list, the notebook's name, the save dot, the star and
// a small menu.
import { ChevronLeft, MoreHorizontal, Star } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNotesStore } from '../stores/notes';
import { applyThemeMode } from '../stores/theme';
import { type ThemeMode, useUiPrefsStore } from '../stores/ui-prefs';
import { SAVED_DOT_MS, SAVE_DOT_COLOURS, SAVE_STATUS_EVENT, type SaveDot, saveDotOf } from './save-status';

const NEXT_THEME: Record<ThemeMode, ThemeMode> = { light: 'dark', dark: 'system', system: 'light' };

export function nextThemeMode(mode: string): ThemeMode {
  return NEXT_THEME[mode as ThemeMode] ?? 'light';
}

function useSaveDot(): SaveDot {
  const [dot, setDot] = useState<SaveDot>(null);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onStatus = (event: Event): void => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      const next = saveDotOf((event as CustomEvent<unknown>).detail);
      setDot(next);
      if (next === 'saved') timer = setTimeout(() => setDot(null), SAVED_DOT_MS);
    };
    window.addEventListener(SAVE_STATUS_EVENT, onStatus);
    return () => {
      window.removeEventListener(SAVE_STATUS_EVENT, onStatus);
      if (timer !== null) clearTimeout(timer);
    };
  }, []);
  return dot;
}

const iconButton = { border: 'none', background: 'transparent', color: 'var(--text)', padding: 8, display: 'flex', cursor: 'pointer' } as const;

export function MobileEditorHeader({ onBack }: { onBack(): void }) {
  const { t } = useTranslation();
  const note = useNotesStore((s) => s.currentNote);
  const notebookName = useNotesStore((s) => (note?.notebook_id ? (s.notebooks.find((n) => n.id === note.notebook_id)?.name ?? '') : ''));
  const dot = useSaveDot();
  const [menuOpen, setMenuOpen] = useState(false);
  const starred = !!note?.starred;

  const toggleTheme = (): void => {
    const next = nextThemeMode(useUiPrefsStore.getState().themeMode);
    useUiPrefsStore.getState().setThemeMode(next);
    applyThemeMode(next);
    setMenuOpen(false);
  };

  return (
    <header
      data-testid="mobile-editor-header"
      style={{ height: 44, flexShrink: 0, display: 'flex', alignItems: 'center', gap: 4, padding: '0 4px', borderBottom: '1px solid var(--border)', background: 'var(--surface)', position: 'relative' }}
    >
      <button type="button" data-testid="mobile-back" aria-label={t('app.back')} onClick={onBack} style={iconButton}>
        <ChevronLeft size={20} />
      </button>
      <span data-testid="mobile-notebook-name" style={{ flex: 1, textAlign: 'center', fontSize: 14, color: 'var(--text-muted)', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
        {notebookName}
      </span>
      {dot ? (
        <span data-testid="save-dot" data-state={dot} aria-hidden="true" style={{ width: 8, height: 8, borderRadius: '50%', background: SAVE_DOT_COLOURS[dot], margin: '0 6px' }} />
      ) : null}
      {note ? (
        <button
          type="button"
          data-testid="mobile-star"
          aria-pressed={starred}
          onClick={() => void useNotesStore.getState().toggleStar(note.id).catch(() => undefined)}
          style={iconButton}
        >
          <Star size={18} color={starred ? '#EAB308' : 'currentColor'} fill={starred ? '#EAB308' : 'none'} />
        </button>
      ) : null}
      <button type="button" data-testid="mobile-editor-menu" aria-expanded={menuOpen} onClick={() => setMenuOpen((open) => !open)} style={iconButton}>
        <MoreHorizontal size={18} />
      </button>
      {menuOpen ? (
        <div
          role="menu"
          style={{ position: 'fixed', top: 52, right: 8, minWidth: 160, background: 'var(--surface)', border: '1px solid var(--border)', borderRadius: 8, boxShadow: '0 4px 16px rgba(0, 0, 0, 0.15)', padding: 4, zIndex: 60 }}
        >
          <button
            type="button"
            role="menuitem"
            data-testid="mobile-theme-toggle"
            onClick={toggleTheme}
            style={{ display: 'block', width: '100%', textAlign: 'left', border: 'none', background: 'transparent', padding: '8px 12px', fontSize: 14, color: 'var(--text)', cursor: 'pointer' }}
          >
            {t('app.themeToggle')}
          </button>
        </div>
      ) : null}
    </header>
  );
}
