// The mobile frame: one pane at a time and a bottom tab bar.
import { Menu, RefreshCw, Search } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { LibrarySidebar, NoteList } from '../library';
import { isRemoteServer } from '../offline/page';
import { useNotesStore } from '../stores/notes';
import { useUiPrefsStore } from '../stores/ui-prefs';
import { CapacityNotice } from './CapacityNotice';
import { EditorColumn } from './EditorColumn';
import { useCurrentModule, useThemeMode } from './frame-hooks';
import { useImportantMailDot } from './important-mail';
import { MobileEditorHeader } from './MobileEditorHeader';
import { MobileTabBar } from './MobileTabBar';
import { OtherModuleView } from './module-views';
import { useNotesBackground } from './notes-sync';
import { useFrameOnline } from './server-watch';

export type MobileNoteView = 'list' | 'sidebar' | 'editor';

const headerButton = { border: 'none', background: 'transparent', color: 'var(--text)', padding: 8, display: 'flex', cursor: 'pointer' } as const;

function RefreshButton() {
  const { t } = useTranslation();
  const [running, setRunning] = useState(false);
  const busy = useRef(false);
  const refresh = (): void => {
    if (busy.current) return;
    busy.current = true;
    setRunning(true);
    void useNotesStore
      .getState()
      .refreshAll()
      .catch(() => undefined)
      .finally(() => {
        busy.current = false;
        setRunning(false);
      });
  };
  return (
    <button type="button" data-testid="mobile-refresh" data-running={running ? 'true' : undefined} aria-label={t('shell.globalRefresh')} title={t('shell.globalRefresh')} onClick={refresh} style={headerButton}>
      <RefreshCw size={18} style={running ? { animation: 'spin 0.8s linear infinite' } : undefined} />
    </button>
  );
}

function ListHeader({ onMenu }: { onMenu(): void }) {
  const { t } = useTranslation();
  return (
    <header style={{ height: 44, flexShrink: 0, display: 'flex', alignItems: 'center', padding: '0 4px', borderBottom: '1px solid var(--border)', background: 'var(--surface)' }}>
      <button type="button" data-testid="mobile-sidebar-open" aria-label={t('shell.tabNote')} onClick={onMenu} style={headerButton}>
        <Menu size={20} />
      </button>
      <strong style={{ flex: 1, textAlign: 'center', fontSize: 16, color: 'var(--text)' }}>{t('shell.tabNote')}</strong>
      {isRemoteServer() ? <RefreshButton /> : null}
      <button type="button" data-testid="mobile-search" aria-label={t('app.search')} onClick={() => useUiPrefsStore.getState().setSearchOpen(true)} style={headerButton}>
        <Search size={18} />
      </button>
    </header>
  );
}

export function MobileShell() {
  const { t } = useTranslation();
  const module = useCurrentModule();
  const online = useFrameOnline();
  const mailDot = useImportantMailDot();
  const noteId = useNotesStore((s) => s.currentNoteId);
  const [view, setView] = useState<MobileNoteView>('list');
  useThemeMode();
  useNotesBackground(online);

  // Opening a note in the notes module shows its editor.
  const shownNote = useRef(noteId);
  useEffect(() => {
    if (noteId !== null && noteId !== shownNote.current && module === 'note') setView('editor');
    shownNote.current = noteId;
  }, [noteId, module]);
  // Leaving the module comes back to the list.
  useEffect(() => {
    if (module !== 'note') setView('list');
  }, [module]);

  let body;
  if (module !== 'note') {
    body = <OtherModuleView module={module} />;
  } else if (view === 'sidebar') {
    body = (
      <div data-testid="mobile-sidebar" style={{ flex: 1, display: 'flex', flexDirection: 'column', minHeight: 0, position: 'relative' }}>
        <button
          type="button"
          data-testid="mobile-sidebar-done"
          onClick={() => setView('list')}
          style={{ position: 'absolute', top: 8, right: 8, zIndex: 5, border: 'none', background: 'transparent', color: 'var(--accent)', fontSize: 15, fontWeight: 600, padding: 6, cursor: 'pointer' }}
        >
          {t('shell.done')}
        </button>
        <LibrarySidebar />
      </div>
    );
  } else if (view === 'editor') {
    body = (
      <div data-testid="mobile-editor" style={{ flex: 1, display: 'flex', flexDirection: 'column', minHeight: 0 }}>
        <MobileEditorHeader onBack={() => setView('list')} />
        <EditorColumn header={false} />
      </div>
    );
  } else {
    body = (
      <div data-testid="module-note" style={{ flex: 1, display: 'flex', flexDirection: 'column', minHeight: 0 }}>
        <ListHeader onMenu={() => setView('sidebar')} />
        <NoteList />
      </div>
    );
  }

  return (
    <div
      data-testid="main-frame"
      data-frame="mobile"
      data-module={module}
      style={{ display: 'flex', flexDirection: 'column', width: '100%', height: 'var(--app-vh, 100vh)', background: 'var(--app-bg)' }}
    >
      <CapacityNotice />
      <div style={{ flex: 1, display: 'flex', minHeight: 0 }}>{body}</div>
      {module === 'note' && view === 'editor' ? null : (
        <MobileTabBar current={module} mailDot={mailDot} onSelect={(next) => useUiPrefsStore.getState().setCurrentModule(next)} />
      )}
    </div>
  );
}
