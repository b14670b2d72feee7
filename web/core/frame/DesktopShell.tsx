// The desktop frame: capacity notice, module rail and one module view at a time.
import { Minimize2 } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNotesStore } from '../stores/notes';
import { useUiPrefsStore } from '../stores/ui-prefs';
import { CapacityNotice } from './CapacityNotice';
import {
  useActivityReporting,
  useCurrentModule,
  useDesktopShortcuts,
  useFileDrop,
  useMainWindowClose,
  useMenuEvents,
  useThemeMode,
} from './frame-hooks';
import { ModuleRail } from './ModuleRail';
import { OtherModuleView } from './module-views';
import { NotesModule } from './NotesModule';
import { useWindowTitle } from './window-title';

const VIEW_STYLES = `
@keyframes module-slide-in { from { opacity: 0; transform: translateX(6px); } to { opacity: 1; transform: translateX(0); } }
.module-view { animation: module-slide-in 0.1s ease-out; }
@media (prefers-reduced-motion: reduce) { .module-view { animation: none; } }
`;

function ExitFocusButton() {
  const { t } = useTranslation();
  const [hover, setHover] = useState(false);
  const label = `${t('shell.exitFocus')} (Esc)`;
  return (
    <button
      type="button"
      data-testid="exit-focus"
      title={label}
      aria-label={label}
      onClick={() => useUiPrefsStore.getState().setFocusMode(false)}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        position: 'fixed',
        right: 16,
        bottom: 16,
        width: 32,
        height: 32,
        borderRadius: '50%',
        border: '1px solid var(--border)',
        background: 'var(--surface)',
        color: 'var(--text-muted)',
        boxShadow: '0 2px 8px rgba(0, 0, 0, 0.15)',
        cursor: 'pointer',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        opacity: hover ? 1 : 0.4,
        zIndex: 40,
      }}
    >
      <Minimize2 size={15} />
    </button>
  );
}

export function DesktopShell() {
  const module = useCurrentModule();
  const focusMode = useUiPrefsStore((s) => s.focusMode);
  const railInFocusMode = useUiPrefsStore((s) => s.railInFocusMode);
  const noteId = useNotesStore((s) => s.currentNoteId);
  const noteTitle = useNotesStore((s) => (s.currentNote ? s.currentNote.title : null));

  useActivityReporting(module, noteId);
  useThemeMode();
  useWindowTitle(noteId === null ? null : (noteTitle ?? ''));
  useMenuEvents();
  useDesktopShortcuts();
  useFileDrop();
  useMainWindowClose();

  const showRail = !focusMode || railInFocusMode;
  return (
    <div data-testid="main-frame" data-frame="desktop" data-module={module} style={{ display: 'flex', flexDirection: 'column', height: '100%', width: '100%', background: 'var(--app-bg)' }}>
      <style>{VIEW_STYLES}</style>
      <CapacityNotice />
      <div style={{ flex: 1, display: 'flex', minHeight: 0 }}>
        {showRail ? <ModuleRail /> : null}
        <div key={module} className="module-view" style={{ flex: 1, display: 'flex', minWidth: 0, minHeight: 0 }}>
          {module === 'note' ? <NotesModule /> : <OtherModuleView module={module} />}
        </div>
      </div>
      {focusMode ? <ExitFocusButton /> : null}
    </div>
  );
}
