// The notes module of the desktop frame: banners, the library sidebar, the note list and the
// editor column.
import { useTranslation } from 'react-i18next';
import { LibrarySidebar, NoteList } from '../library';
import { useNotesStore } from '../stores/notes';
import { useUiPrefsStore } from '../stores/ui-prefs';
import { EditorColumn } from './EditorColumn';
import { ModulePlaceholder } from './module-views';
import { useNotesBackground, useOpenNoteReady } from './notes-sync';
import { PendingSyncBar } from './PendingSyncBar';
import { ResizablePane, clampWidth } from './ResizablePane';
import { useFrameOnline } from './server-watch';

export const SIDEBAR_WIDTH = { min: 180, max: 360 } as const;
export const NOTE_LIST_WIDTH = { min: 240, max: 500 } as const;

export function OfflineBanner() {
  const { t } = useTranslation();
  return (
    <div data-testid="offline-banner" role="status" style={{ background: '#92400E', color: '#FEF3C7', padding: '4px 12px', fontSize: 12, flexShrink: 0 }}>
      {'📡 '}
      {t('shell.offlineBanner')}
    </div>
  );
}


/** The pending-sync bar bound to the notes store. */
export function NotesPendingSyncBar({ online }: { online: boolean }) {
  const hasPending = useNotesStore((s) => s.hasPending);
  const syncing = useNotesStore((s) => s.syncingPending);
  return (
    <PendingSyncBar
      online={online}
      hasPending={hasPending}
      syncing={syncing}
      onRetry={() => void useNotesStore.getState().syncPendingOps().catch(() => undefined)}
    />
  );
}

export function NotesModule() {
  const online = useFrameOnline();
  useNotesBackground(online);
  const ready = useOpenNoteReady();
  const focusMode = useUiPrefsStore((s) => s.focusMode);
  const sidebarWidth = useUiPrefsStore((s) => s.sidebarWidth);
  const noteListWidth = useUiPrefsStore((s) => s.noteListWidth);
  const setSidebarWidth = useUiPrefsStore((s) => s.setSidebarWidth);
  const setNoteListWidth = useUiPrefsStore((s) => s.setNoteListWidth);
  const calendarView = useNotesStore((s) => s.currentView.kind === 'calendar');

  return (
    <div data-testid="module-note" style={{ flex: 1, display: 'flex', flexDirection: 'column', minWidth: 0, minHeight: 0 }}>
      {online ? null : <OfflineBanner />}
      <NotesPendingSyncBar online={online} />
      <div style={{ flex: 1, display: 'flex', minHeight: 0 }}>
        {focusMode ? null : (
          <ResizablePane testId="sidebar-pane" width={clampWidth(sidebarWidth, SIDEBAR_WIDTH.min, SIDEBAR_WIDTH.max)} min={SIDEBAR_WIDTH.min} max={SIDEBAR_WIDTH.max} onResize={setSidebarWidth}>
            <LibrarySidebar />
          </ResizablePane>
        )}
        {calendarView ? (
          // The embedded activity calendar arrives with its own module.
          <ModulePlaceholder module="note-calendar" />
        ) : (
          <>
            {focusMode ? null : (
              <ResizablePane testId="note-list-pane" width={clampWidth(noteListWidth, NOTE_LIST_WIDTH.min, NOTE_LIST_WIDTH.max)} min={NOTE_LIST_WIDTH.min} max={NOTE_LIST_WIDTH.max} onResize={setNoteListWidth}>
                <NoteList />
              </ResizablePane>
            )}
            <EditorColumn ready={ready} />
          </>
        )}
      </div>
    </div>
  );
}
