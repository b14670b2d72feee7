import { Check, ChevronRight, CircleAlert, Ellipsis, Monitor, Moon, Pin, RefreshCw, Share2, Star, Sun, TriangleAlert } from 'lucide-react';
import { type ReactNode, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router-dom';
import { getErrorMessage } from '../../api/errors';
import { noteApi } from '../../api/clients/notes';
import { getEntryRules } from '../../app/pages';
import { isLocalId, isTempId } from '../../offline/ids';
import { isRemoteServer } from '../../offline/page';
import { getDeviceId } from '../../platform/ids';
import { useNotesStore } from '../../stores/notes';
import type { NoteRecord } from '../../stores/notes/types';
import { useAuthStore } from '../../stores/session';
import { applyThemeMode } from '../../stores/theme';
import { type ThemeMode, useUiPrefsStore } from '../../stores/ui-prefs';
import { AnchoredPopover } from '../../ui/AnchoredPopover';
import { confirmAction, showNotice } from '../../ui/confirm';
import { IconButton, MenuItem, Spinner } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { DANGER, SUCCESS } from '../../ui/tokens';
import { type SaveStatusDetail, emitManualSave, onSaveStatus } from '../session/save-status';
import { type Breadcrumb, noteBreadcrumb } from './breadcrumb';
import { fetchConflictState } from './conflict-api';
import { localConflictedCopy } from './resolution';
import { closeMergeDialog, openMergeDialog, useMergeDialogStore } from './merge-dialog-store';
import { MergeDialog } from './MergeDialog';
import { VersionHistoryDialog } from './VersionHistoryDialog';

export const NOTE_HEADER_HEIGHT = 44;
/** After a note opens, how long before the server is asked whether it has an open conflict. */
export const CONFLICT_PROBE_DELAY_MS = 600;

const THEME_CYCLE: Record<ThemeMode, ThemeMode> = { light: 'dark', dark: 'system', system: 'light' };

/** What the header leaves to its host; each piece is left out when not given. */
export interface NoteHeaderBarProps {
  /** Drawn first (e.g. the way back to where the note was opened from). */
  start?: ReactNode;
  /** Drawn after the star and pin toggles (e.g. the pop-out button). */
  popout?: ReactNode;
  /** The share dialog for the open note; without it there is no share button. */
  renderShareDialog?: (props: { noteId: string; title: string; open: boolean; onClose: () => void }) => ReactNode;
}

/** Things the header does to the page, replaced in tests. */
export const headerEnvironment = {
  reload: (): void => window.location.reload(),
};

// Notebook lists fetched again for an unknown notebook of a breadcrumb, once per id and page.
const refetchedNotebooks = new Set<string>();

function BreadcrumbView({ crumb, title }: { crumb: Breadcrumb; title: string }) {
  const { t } = useTranslation();
  const segments = crumb.orphaned ? [t('sidebar.unassignedNotebook')] : crumb.shown;
  return (
    <div
      data-testid="note-breadcrumb"
      title={crumb.orphaned ? t('sidebar.unassignedNotebook') : crumb.full}
      style={{ display: 'flex', alignItems: 'center', gap: 4, minWidth: 0, flex: '1 1 auto', overflow: 'hidden', fontSize: 13 }}
    >
      {segments.map((segment, i) => (
        <span key={i} style={{ display: 'inline-flex', alignItems: 'center', gap: 4, color: 'var(--text-muted)', whiteSpace: 'nowrap', flex: 'none' }}>
          {segment}
          <ChevronRight size={14} aria-hidden="true" />
        </span>
      ))}
      <span data-testid="note-header-title" style={{ fontWeight: 600, color: 'var(--text)', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
        {title}
      </span>
    </div>
  );
}

function SaveStatusButton({ status, onOpenMerge }: { status: SaveStatusDetail; onOpenMerge: () => void }) {
  const { t } = useTranslation();
  let icon: ReactNode;
  let hint: string;
  switch (status.state) {
    case 'saving':
      icon = <Spinner size={14} />;
      hint = t('shell.saveUploading');
      break;
    case 'dirty':
      icon = <span style={{ width: 8, height: 8, borderRadius: '50%', background: 'var(--text-muted)' }} />;
      hint = t('shell.saveDirty');
      break;
    case 'error':
      icon = <CircleAlert size={16} color={DANGER} />;
      hint = t('shell.saveError', { error: status.error ?? '' });
      break;
    case 'conflict':
      icon = <TriangleAlert size={16} color="#F59E0B" />;
      hint = t('shell.saveConflict');
      break;
    default:
      icon = <Check size={16} color={SUCCESS} />;
      hint = t('shell.saveSynced');
  }
  return (
    <IconButton
      title={hint}
      data-testid="save-status"
      data-state={status.state}
      onClick={() => (status.state === 'conflict' ? onOpenMerge() : emitManualSave())}
    >
      {icon}
    </IconButton>
  );
}

function titleOf(notes: readonly NoteRecord[], current: NoteRecord | null, id: string): string {
  const note = current?.id === id ? current : notes.find((n) => n.id === id);
  return typeof note?.title === 'string' ? note.title.trim() : '';
}

/** The bar above the note editor: where the note lives, its save status and what can be done with it. */
export function NoteHeaderBar({ start, popout, renderShareDialog }: NoteHeaderBarProps = {}) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const note = useNotesStore((s) => s.currentNote);
  const noteId = useNotesStore((s) => s.currentNoteId);
  const notes = useNotesStore((s) => s.notes);
  const notebooks = useNotesStore((s) => s.notebooks);
  const shelves = useNotesStore((s) => s.shelves);
  const conflict = useNotesStore((s) => s.conflict);
  const user = useAuthStore((s) => s.user);
  const themeMode = useUiPrefsStore((s) => s.themeMode);
  const focusMode = useUiPrefsStore((s) => s.focusMode);
  const mergeNoteId = useMergeDialogStore((s) => s.noteId);
  const [status, setStatus] = useState<SaveStatusDetail>({ state: 'idle' });
  const [menuOpen, setMenuOpen] = useState(false);
  const [versionsOpen, setVersionsOpen] = useState(false);
  const [shareOpen, setShareOpen] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const menuAnchor = useRef<HTMLButtonElement>(null);

  // The editor reports "dirty" on every key: the bar renders again only when the status changes.
  useEffect(() => onSaveStatus((next) => setStatus((shown) => (shown.state === next.state && shown.error === next.error ? shown : next))), []);

  // A note that opens shows its recorded conflict; otherwise the server is asked shortly after.
  useEffect(() => {
    if (!noteId) return;
    const store = useNotesStore.getState();
    if (store.conflict?.noteId === noteId) {
      setStatus({ state: 'conflict' });
      return;
    }
    setStatus({ state: 'idle' });
    if (isTempId(noteId) || isLocalId(noteId)) return;
    let live = true;
    const timer = setTimeout(() => {
      if (!live || useNotesStore.getState().currentNoteId !== noteId) return;
      // A local side kept on this device counts too: the server may hold no conflict for it.
      Promise.all([fetchConflictState(noteId, getDeviceId(), true), localConflictedCopy(useNotesStore, noteId)]).then(
        ([state, localCopy]) => {
          if (!live || !(state.conflicted || localCopy !== null) || useNotesStore.getState().currentNoteId !== noteId) return;
          useNotesStore.getState().setConflict({ noteId, headRev: state.head_rev ?? 0, oursVersionId: state.ours?.version_id ?? '', at: Date.now() });
          setStatus({ state: 'conflict' });
        },
        () => undefined,
      );
    }, CONFLICT_PROBE_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [noteId]);

  // A conflict recorded while the note is open (a replayed save, another window) shows at once.
  const ownConflict = conflict !== null && conflict.noteId === noteId;
  useEffect(() => {
    if (ownConflict) setStatus({ state: 'conflict' });
  }, [ownConflict]);

  const crumb = note ? noteBreadcrumb(note, notebooks, shelves) : null;
  const missing = crumb?.missingNotebookId ?? null;
  useEffect(() => {
    if (missing === null || refetchedNotebooks.has(missing)) return;
    refetchedNotebooks.add(missing);
    void useNotesStore.getState().fetchNotebooks().catch(() => undefined);
  }, [missing]);

  const title = note?.title?.trim() || t('share.untitled');
  const starred = Number(note?.starred) === 1;
  const pinned = Number(note?.pinned) === 1;
  const otherConflict = conflict && conflict.noteId !== noteId ? conflict : null;
  const otherTitle = otherConflict ? titleOf(notes, note, otherConflict.noteId) : '';

  const act = (work: () => Promise<unknown>): void => {
    work().catch((error: unknown) => toast.error(getErrorMessage(error)));
  };

  const cycleTheme = (): void => {
    const next = THEME_CYCLE[themeMode] ?? 'light';
    useUiPrefsStore.getState().setThemeMode(next);
    applyThemeMode(next);
  };

  const refresh = async (): Promise<void> => {
    setRefreshing(true);
    try {
      await useNotesStore.getState().refreshAll();
    } finally {
      setRefreshing(false);
    }
  };

  const resetCollab = async (id: string): Promise<void> => {
    if (!(await confirmAction(t('shell.resetCollabConfirm')))) return;
    try {
      await noteApi.resetSync(id);
    } catch (error) {
      showNotice(t('shell.resetCollabFailed', { message: getErrorMessage(error) }));
      return;
    }
    showNotice(t('shell.resetCollabDone'));
    headerEnvironment.reload();
  };

  const logout = async (): Promise<void> => {
    await useAuthStore.getState().logout();
    navigate(getEntryRules().resolveEntryRoute());
  };

  const menuAction = (run: () => unknown) => () => {
    setMenuOpen(false);
    void run();
  };

  const ThemeIcon = themeMode === 'dark' ? Moon : themeMode === 'light' ? Sun : Monitor;

  return (
    <div
      data-testid="note-header"
      style={{
        height: NOTE_HEADER_HEIGHT,
        boxSizing: 'border-box',
        display: 'flex',
        alignItems: 'center',
        gap: 4,
        padding: '0 12px',
        borderBottom: '1px solid var(--border)',
        background: 'var(--surface)',
        flex: 'none',
      }}
    >
      {start}
      {note && crumb ? <BreadcrumbView crumb={crumb} title={title} /> : <span style={{ flex: '1 1 auto' }} />}
      {note && noteId ? (
        <>
          <SaveStatusButton status={status} onOpenMerge={() => openMergeDialog(noteId)} />
          <IconButton title={t('sidebar.starred')} active={starred} data-testid="note-star" onClick={() => act(() => useNotesStore.getState().toggleStar(noteId))}>
            <Star size={16} fill={starred ? '#EAB308' : 'none'} color={starred ? '#EAB308' : 'currentColor'} />
          </IconButton>
          <IconButton title={t('shell.pin')} active={pinned} data-testid="note-pin" onClick={() => act(() => useNotesStore.getState().updateNote(noteId, { pinned: !pinned }))}>
            <Pin size={16} />
          </IconButton>
          {popout}
          {renderShareDialog ? (
            <IconButton title={t('share.title')} data-testid="note-share" onClick={() => setShareOpen(true)}>
              <Share2 size={16} />
            </IconButton>
          ) : null}
        </>
      ) : null}
      {otherConflict ? (
        <button
          type="button"
          data-testid="conflict-pill"
          title={t('conflict.pendingElsewhereHint')}
          onClick={() => openMergeDialog(otherConflict.noteId)}
          style={{
            border: 'none',
            borderRadius: 999,
            padding: '3px 10px',
            fontSize: 12,
            cursor: 'pointer',
            background: 'var(--warn-bg)',
            color: 'var(--warn)',
            whiteSpace: 'nowrap',
            maxWidth: 260,
            overflow: 'hidden',
            textOverflow: 'ellipsis',
          }}
        >
          {otherTitle ? t('conflict.pendingElsewhere', { title: otherTitle }) : t('conflict.pendingElsewhereGeneric')}
        </button>
      ) : null}
      {isRemoteServer() ? (
        <IconButton title={t('shell.downloadLatest')} data-testid="note-refresh" disabled={refreshing} onClick={() => void refresh()}>
          <RefreshCw size={16} style={refreshing ? { animation: 'spin 1s linear infinite' } : undefined} />
        </IconButton>
      ) : null}
      <IconButton title={t('app.themeToggle')} data-testid="theme-toggle" onClick={cycleTheme}>
        <ThemeIcon size={16} />
      </IconButton>
      <IconButton ref={menuAnchor} title={t('shell.noteMenu')} data-testid="note-menu" onClick={() => setMenuOpen((v) => !v)}>
        <Ellipsis size={16} />
      </IconButton>
      <AnchoredPopover open={menuOpen} anchorRef={menuAnchor} onClose={() => setMenuOpen(false)}>
        <div role="menu" style={{ minWidth: 180, padding: 4 }}>
          <MenuItem label={user?.username ?? ''} disabled />
          <MenuItem label={t('settings.title')} onClick={menuAction(() => navigate('/settings'))} />
          <MenuItem
            label={focusMode ? t('shell.exitFocus') : t('shell.focusMode')}
            onClick={menuAction(() => useUiPrefsStore.getState().setFocusMode(!focusMode))}
          />
          {noteId ? <MenuItem label={t('version.entry')} onClick={menuAction(() => setVersionsOpen(true))} /> : null}
          {noteId ? <MenuItem label={t('shell.resetCollabLabel')} onClick={menuAction(() => resetCollab(noteId))} /> : null}
          <MenuItem label={t('auth.logout')} danger onClick={menuAction(logout)} />
        </div>
      </AnchoredPopover>
      {mergeNoteId ? <MergeDialog noteId={mergeNoteId} open onClose={closeMergeDialog} /> : null}
      {noteId ? <VersionHistoryDialog noteId={noteId} open={versionsOpen} onClose={() => setVersionsOpen(false)} /> : null}
      {noteId && renderShareDialog ? renderShareDialog({ noteId, title, open: shareOpen, onClose: () => setShareOpen(false) }) : null}
    </div>
  );
}
