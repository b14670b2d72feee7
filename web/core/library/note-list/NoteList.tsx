import { requestTitleFocus } from '../../editor/header/title-focus';
import { ArrowUp, CheckSquare, Search, SquareX, X } from 'lucide-react';
import { type ChangeEvent, type DragEvent, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getErrorMessage } from '../../api/errors';
import { viewKey } from '../../offline/views';
import type { NoteRecord, NotebookRecord, View } from '../../stores/notes/types';
import { confirmAction, showNotice } from '../../ui/confirm';
import { IconButton, Spinner } from '../../ui/controls';
import { useFeedback } from '../../ui/feedback';
import { MOBILE_QUERY, useMediaQuery } from '../../ui/media';
import { toast } from '../../ui/toast';
import { DANGER } from '../../ui/tokens';
import { useNotes, useNotesStoreApi } from '../store-context';
import { BatchActionBar } from './BatchActionBar';
import { startNoteDrag } from './drag';
import { IMPORT_ACCEPT, importReport, prepareImport } from './markdown-import';
import { NewMenu, type NewMenuChoice } from './NewMenu';
import { NOTEBOOK_ROW_HEIGHT, NotebookRow } from './NotebookRow';
import { NOTE_ROW_HEIGHT, type MenuPoint, NoteListItem, type NoteRowHandlers } from './NoteListItem';
import { RestoreTargetDialog } from './RestoreTargetDialog';
import { createRowActions } from './row-actions';
import { type RowMenuAction, rowMenuEntries } from './row-menu-entries';
import { RowMenu } from './RowMenu';
import {
  type Translate,
  childNotebooksOfView,
  defaultNotebookForView,
  filterNotebooks,
  filterNotes,
  isMeetingNote,
  listTitleOfView,
  parentViewOf,
  singleClickEntersNotebook,
  uniqueMeetingTitle,
} from './view-helpers';
import { WindowedList } from './WindowedList';

type Row = { kind: 'notebook'; notebook: NotebookRecord } | { kind: 'note'; note: NoteRecord };

const heightOf = (row: Row): number => (row.kind === 'note' ? NOTE_ROW_HEIGHT : NOTEBOOK_ROW_HEIGHT);
const keyOf = (row: Row): string => (row.kind === 'note' ? `n:${row.note.id}` : `b:${String(row.notebook.id)}`);

/** The middle pane of the notes module: the notes of the current view and its child notebooks. */
export function NoteList() {
  const { t } = useTranslation();
  const feedback = useFeedback();
  const store = useNotesStoreApi();
  const notes = useCallback(() => store.getState(), [store]);
  const allNotes = useNotes((s) => s.notes);
  const loading = useNotes((s) => s.notesLoading);
  const loadError = useNotes((s) => s.notesError);
  const view = useNotes((s) => s.currentView);
  const currentNoteId = useNotes((s) => s.currentNoteId);
  const notebooks = useNotes((s) => s.notebooks);
  const shelves = useNotes((s) => s.shelves);
  const tags = useNotes((s) => s.tags);
  const selectMode = useNotes((s) => s.isSelectMode);
  const selectedIds = useNotes((s) => s.selectedNoteIds);

  const [filter, setFilter] = useState('');
  const [chosenNotebook, setChosenNotebook] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ note: NoteRecord; at: MenuPoint } | null>(null);
  const [restoreRequest, setRestoreRequest] = useState<((notebookId: string | null) => void) | null>(null);
  const [importing, setImporting] = useState(false);
  const importingNow = useRef(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const narrow = useMediaQuery(MOBILE_QUERY);
  const singleClick = narrow || singleClickEntersNotebook();

  // Handlers read the latest translation and feedback through this, so the rows' handler object never changes.
  const latest = useRef({ t: t as Translate, feedback });
  latest.current = { t: t as Translate, feedback };

  useEffect(() => {
    void notes().fetchNotes();
  }, [notes]);

  const key = viewKey(view);
  useEffect(() => {
    setFilter('');
    setChosenNotebook(null);
    setMenu(null);
  }, [key]);

  const trash = view.kind === 'trash';
  const children = useMemo(() => (selectMode ? [] : filterNotebooks(childNotebooksOfView(view, notebooks), filter)), [selectMode, view, notebooks, filter]);
  const shown = useMemo(() => filterNotes(allNotes, filter), [allNotes, filter]);
  const rows = useMemo<Row[]>(
    () => [...children.map((notebook): Row => ({ kind: 'notebook', notebook })), ...shown.map((note): Row => ({ kind: 'note', note }))],
    [children, shown],
  );
  const up = parentViewOf(view, notebooks);

  const chooseView = useCallback(
    (next: View) => {
      setFilter('');
      setChosenNotebook(null);
      void notes().selectView(next);
    },
    [notes],
  );

  const enterNotebook = useCallback(
    (id: string) => {
      latest.current.feedback('navTick');
      chooseView({ kind: 'notebook', notebook_id: id });
    },
    [chooseView],
  );

  const actions = useMemo(
    () =>
      createRowActions({
        store: notes,
        t: () => latest.current.t,
        feedback: () => latest.current.feedback,
        chooseRestoreTarget: () => new Promise<string | null>((resolve) => setRestoreRequest(() => resolve)),
        confirm: confirmAction,
      }),
    [notes],
  );

  const handlers = useMemo<NoteRowHandlers>(
    () => ({
      open: (note) => void notes().selectNote(note.id),
      toggleSelect: (id) => notes().toggleSelectNote(id),
      toggleStar: (note) => void actions.toggleStar(note),
      moveToTrash: (note) => void actions.moveToTrash(note),
      restore: (note) => void actions.restore(note),
      deleteForGood: (note) => void actions.deleteForGood(note),
      openMenu: (note, at) => {
        latest.current.feedback('menu');
        setMenu({ note, at });
      },
      dragStart: (note, event: DragEvent<HTMLElement>) => {
        latest.current.feedback('dragPick');
        startNoteDrag(event, note.id, note.title || latest.current.t('noteList.untitled'));
      },
    }),
    [actions, notes],
  );

  const runMenuAction = (note: NoteRecord, action: RowMenuAction) => {
    if (action === 'duplicate') void actions.duplicate(note);
    else if (action === 'moveToTrash') void actions.moveToTrash(note);
    else if (action === 'restore') void actions.restore(note);
    else void actions.deleteForGood(note);
  };

  const targetNotebook = (): string | null => {
    const state = notes();
    const target = defaultNotebookForView(state.currentView, state.notebooks);
    if (target === null) showNotice(latest.current.t('noteList.noNotebookCreate'));
    return target;
  };

  const pickNew = async (choice: NewMenuChoice) => {
    if (choice === 'import' && importingNow.current) return;
    const target = targetNotebook();
    if (target === null) return;
    if (choice === 'import') {
      fileInput.current?.click();
      return;
    }
    feedback('noteCreate');
    try {
      if (choice === 'meeting') {
        // Empty content reads as a fresh meeting document; the meeting screen writes it on its first save.
        const note = await notes().createNote(target, { type: 'recording', title: uniqueMeetingTitle(notes().notes.map((n) => n.title)), content: '' });
        if (notes().currentNoteId !== note.id) await notes().selectNote(note.id);
      } else {
        const note = await notes().createNote(target, { type: choice });
        if (choice === 'note') requestTitleFocus(note.id);
      }
    } catch (error) {
      toast.error(getErrorMessage(error));
    }
  };

  const importFiles = async (event: ChangeEvent<HTMLInputElement>) => {
    const files = Array.from(event.target.files ?? []);
    event.target.value = '';
    if (files.length === 0 || importingNow.current) return;
    const target = targetNotebook();
    if (target === null) return;
    importingNow.current = true;
    setImporting(true);
    try {
      const prepared = await prepareImport(files);
      const result = await notes().importNotes(target, prepared.items);
      const report = importReport(prepared, result, latest.current.t);
      if (report.kind === 'success') {
        toast.success(report.message);
        void notes().fetchNotes({}, { force: true });
      } else {
        toast.info(report.message);
      }
      if (report.unreadable) toast.error(report.unreadable);
    } catch (error) {
      toast.error(getErrorMessage(error) || latest.current.t('settings.importFailed'));
    } finally {
      importingNow.current = false;
      setImporting(false);
    }
  };

  // With a filter, "all" is what the user sees: hidden notes must not ride along into a batch trash.
  const selectAllShown = () => {
    if (filter.trim() === '') notes().selectAll();
    else store.setState({ selectedNoteIds: new Set(shown.map((note) => note.id)) });
  };

  const batchMove = async (notebookId: string) => {
    try {
      await notes().batchMove(notebookId);
    } catch {
      toast.error(t('noteList.moveFailed'));
    }
  };
  const batchTag = async (tagId: string) => {
    try {
      await notes().batchAddTag(tagId);
    } catch (error) {
      toast.error(getErrorMessage(error));
    }
  };
  const batchTrash = async () => {
    const count = notes().selectedNoteIds.size;
    if (!(await confirmAction(t('noteList.confirmBulkTrash', { count })))) return;
    feedback('delete');
    try {
      await notes().batchDelete();
    } catch {
      toast.error(t('noteList.deleteFailed'));
    }
  };

  const renderRow = useCallback(
    (row: Row) =>
      row.kind === 'note' ? (
        <NoteListItem
          note={row.note}
          active={row.note.id === currentNoteId}
          trash={trash}
          selectMode={selectMode}
          selected={selectMode && selectedIds.has(row.note.id)}
          handlers={handlers}
        />
      ) : (
        <NotebookRow notebook={row.notebook} selected={chosenNotebook === String(row.notebook.id)} singleClick={singleClick} onSelect={setChosenNotebook} onEnter={enterNotebook} />
      ),
    [currentNoteId, trash, selectMode, selectedIds, handlers, chosenNotebook, singleClick, enterNotebook],
  );

  const title = listTitleOfView(view, { notebooks, shelves, tags }, t as Translate);
  const subLine = `${children.length > 0 ? `${t('noteList.notebookCount', { count: children.length })} · ` : ''}${t('noteList.noteCount', { count: shown.length })}`;

  return (
    <section aria-label={title} style={{ display: 'flex', flexDirection: 'column', height: '100%', minHeight: 0, background: 'var(--surface)', color: 'var(--text)' }}>
      <header style={{ flex: 'none', padding: '10px 10px 8px 14px', display: 'flex', flexDirection: 'column', gap: 8, borderBottom: '1px solid var(--border)' }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 4 }}>
          {up ? (
            <IconButton title={t('noteList.goUp')} size={28} onClick={() => chooseView(up)}>
              <ArrowUp size={16} />
            </IconButton>
          ) : null}
          <div style={{ flex: 1, minWidth: 0 }}>
            <h2 style={{ margin: 0, fontSize: 15, fontWeight: 600, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
              {title}
            </h2>
            <div style={{ fontSize: 11.5, color: 'var(--text-subtle)', marginTop: 1 }}>{subLine}</div>
          </div>
          <IconButton
            title={selectMode ? t('noteList.exitSelectMode') : t('noteList.selectMode')}
            active={selectMode}
            size={28}
            onClick={() => (selectMode ? notes().exitSelectMode() : notes().enterSelectMode())}
          >
            {selectMode ? <SquareX size={16} /> : <CheckSquare size={16} />}
          </IconButton>
          <NewMenu busy={importing} onPick={(choice) => void pickNew(choice)} />
          <input ref={fileInput} type="file" multiple accept={IMPORT_ACCEPT} hidden onChange={(e) => void importFiles(e)} />
        </div>
        <label style={{ display: 'flex', alignItems: 'center', gap: 6, padding: '5px 8px', borderRadius: 8, background: 'var(--surface-alt)', border: '1px solid var(--border)' }}>
          <Search size={14} color="var(--text-subtle)" style={{ flex: 'none' }} />
          <input
            type="search"
            value={filter}
            placeholder={t('noteList.searchPlaceholder')}
            aria-label={t('noteList.searchPlaceholder')}
            onChange={(e) => setFilter(e.target.value)}
            style={{ flex: 1, minWidth: 0, border: 'none', outline: 'none', background: 'transparent', color: 'var(--text)', fontSize: 13 }}
          />
          {filter ? (
            <button
              type="button"
              aria-label={t('noteList.clearFilter')}
              onClick={() => setFilter('')}
              style={{ display: 'inline-flex', border: 'none', background: 'transparent', padding: 0, color: 'var(--text-subtle)', cursor: 'pointer' }}
            >
              <X size={14} />
            </button>
          ) : null}
        </label>
      </header>
      {loading ? (
        <div role="status" style={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center', gap: 8, color: 'var(--text-muted)', fontSize: 13 }}>
          <Spinner size={16} />
          {t('app.loading')}
        </div>
      ) : rows.length === 0 && loadError ? (
        <div role="alert" data-testid="note-list-error" style={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center', padding: 24, textAlign: 'center', fontSize: 13, color: DANGER }}>
          {t('noteList.loadFailed', { reason: loadError })}
        </div>
      ) : rows.length === 0 ? (
        <div style={{ flex: 1, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 6, padding: 24, textAlign: 'center' }}>
          <div style={{ fontSize: 14, color: 'var(--text-muted)' }}>{t('noteList.empty')}</div>
          <div style={{ fontSize: 12, color: 'var(--text-subtle)' }}>{t('noteList.emptyHint')}</div>
        </div>
      ) : (
        <WindowedList items={rows} heightOf={heightOf} keyOf={keyOf} renderItem={renderRow} resetKey={`${key}\n${filter}`} style={{ flex: 1, minHeight: 0 }} />
      )}
      {selectMode ? (
        <BatchActionBar
          count={selectedIds.size}
          notebooks={notebooks}
          tags={tags}
          onSelectAll={selectAllShown}
          onMove={(id) => void batchMove(id)}
          onAddTag={(id) => void batchTag(id)}
          onTrash={() => void batchTrash()}
          onExit={() => notes().exitSelectMode()}
        />
      ) : null}
      {menu ? (
        <RowMenu
          at={menu.at}
          entries={rowMenuEntries({ trash, meeting: isMeetingNote(menu.note) })}
          onAction={(action) => runMenuAction(menu.note, action)}
          onClose={() => setMenu(null)}
        />
      ) : null}
      <RestoreTargetDialog
        open={restoreRequest !== null}
        notebooks={notebooks}
        onChoose={(id) => {
          restoreRequest?.(id);
          setRestoreRequest(null);
        }}
        onCancel={() => {
          restoreRequest?.(null);
          setRestoreRequest(null);
        }}
      />
    </section>
  );
}
