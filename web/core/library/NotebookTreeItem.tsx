import { Folder, FolderOpen } from 'lucide-react';
import { type DragEvent, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { readStorage, writeStorage } from '../platform/storage';
import type { NotebookRecord } from '../stores/notes/types';
import { showNotice, toast } from '../ui';
import { createNotebookReported } from './create-notebook';
import { libraryErrorText, moveFailureText } from './library-errors';
import { askName } from './name-prompt';
import { NotebookDeleteDialog } from './NotebookDeleteDialog';
import { NotebookIconPicker } from './NotebookIconPicker';
import { canAddChild, childrenOf, descendantCount, isViewOf, NOTE_DRAG_TYPE, SKIP_DELETE_CONFIRM_KEY, subtreeHoldsNotes } from './sidebar-model';
import { SidebarRow } from './SidebarRow';
import { showView, useNotes, useNotesStoreApi } from './store-context';

export interface NotebookTreeItemProps {
  notebook: NotebookRecord;
  depth: number;
  expanded: ReadonlySet<string>;
  onToggle: (id: string) => void;
  onExpand: (id: string) => void;
}

const carriesNote = (e: DragEvent): boolean => Array.from(e.dataTransfer?.types ?? []).includes(NOTE_DRAG_TYPE);

/** A notebook row and, while expanded, its sub-notebooks below it. */
export function NotebookTreeItem({ notebook, depth, expanded, onToggle, onExpand }: NotebookTreeItemProps) {
  const { t } = useTranslation();
  const store = useNotesStoreApi();
  const notebooks = useNotes((s) => s.notebooks);
  const maxDepth = useNotes((s) => s.notebookMaxDepth);
  const active = useNotes((s) => isViewOf(s.currentView, 'notebook', notebook.id));
  const [picking, setPicking] = useState(false);
  const [asking, setAsking] = useState<number | null>(null);
  const [dropping, setDropping] = useState(false);
  const iconButton = useRef<HTMLButtonElement>(null);

  const children = childrenOf(notebooks, notebook.id);
  const open = expanded.has(notebook.id);
  const tint = notebook.color ?? 'var(--nav-text-dim)';

  const remove = async () => {
    try {
      await store.getState().deleteNotebook(notebook.id);
    } catch (error) {
      toast.error(libraryErrorText(error, t, 'sidebar.deleteNotebookFailed'));
    }
  };

  const askDelete = () => {
    const below = descendantCount(store.getState().notebooks, notebook.id);
    if (below === 0 && readStorage(SKIP_DELETE_CONFIRM_KEY) === '1') {
      void remove();
      return;
    }
    setAsking(below);
  };

  const addChild = async () => {
    const name = await askName(t('sidebar.createSubNotebook'), t('sidebar.subNotebookDefault', { level: depth + 2 }), t);
    if (name === null) return;
    if (await createNotebookReported(store, { shelf_id: notebook.shelf_id, parent_id: notebook.id, name }, t)) onExpand(notebook.id);
  };

  const rename = async (name: string) => {
    try {
      await store.getState().updateNotebook(notebook.id, name);
    } catch (error) {
      toast.error(libraryErrorText(error, t, 'sidebar.renameFailed'));
      throw error;
    }
  };

  const restyle = (patch: { icon?: string | null; color?: string | null }) => {
    store
      .getState()
      .updateNotebookMeta(notebook.id, patch)
      .catch((error: unknown) => toast.error(libraryErrorText(error, t, 'sidebar.saveFailed')));
  };

  const drop = async (noteId: string) => {
    const { moveNoteToNotebook, fetchNotes } = store.getState();
    try {
      await moveNoteToNotebook(noteId, notebook.id);
    } catch (error) {
      showNotice(moveFailureText(error, t));
      return;
    }
    await fetchNotes(undefined, { force: true }).catch((error: unknown) => console.warn('[sidebar] list refresh after a move failed', error));
  };

  const icon = (
    <button
      ref={iconButton}
      type="button"
      title={t('sidebar.clickToChangeIcon')}
      aria-label={t('sidebar.changeIcon')}
      data-testid="notebook-icon"
      onClick={(e) => {
        e.stopPropagation();
        setPicking((v) => !v);
      }}
      style={{ width: 18, height: 18, flex: 'none', padding: 0, border: 'none', background: 'transparent', cursor: 'pointer', color: tint, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', fontSize: 13 }}
    >
      {notebook.icon ? notebook.icon : open && children.length > 0 ? <FolderOpen size={15} /> : <Folder size={15} />}
    </button>
  );

  return (
    <div data-testid="notebook-item" data-notebook-id={notebook.id}>
      <SidebarRow
        testId={`notebook-row-${notebook.id}`}
        label={notebook.name}
        icon={icon}
        expanded={children.length > 0 ? open : undefined}
        onToggle={() => onToggle(notebook.id)}
        indent={24 + 16 * depth}
        guideAt={depth > 0 ? 24 + 16 * (depth - 1) + 8 : undefined}
        fontSize={depth === 0 ? 12.5 : 12}
        badge={notebook.note_count ?? 0}
        monoBadge
        active={active}
        onClick={() => showView(store, { kind: 'notebook', notebook_id: notebook.id })}
        onRename={rename}
        onDelete={subtreeHoldsNotes(notebooks, notebook.id) ? undefined : askDelete}
        deleteTitle={t('sidebar.deleteNotebook')}
        onAdd={canAddChild(depth, maxDepth) ? () => void addChild() : undefined}
        addTitle={t('sidebar.addSubNotebook')}
        dropHighlight={dropping}
        drop={{
          onDragOver: (e) => {
            if (!carriesNote(e)) return;
            e.preventDefault();
            e.dataTransfer.dropEffect = 'move';
            setDropping(true);
          },
          onDragLeave: () => setDropping(false),
          onDrop: (e) => {
            setDropping(false);
            if (!carriesNote(e)) return;
            e.preventDefault();
            const noteId = e.dataTransfer.getData(NOTE_DRAG_TYPE);
            if (noteId) void drop(noteId);
          },
        }}
      />
      {picking ? <NotebookIconPicker notebook={notebook} anchorRef={iconButton} onChange={restyle} onClose={() => setPicking(false)} /> : null}
      {asking !== null ? (
        <NotebookDeleteDialog
          name={notebook.name}
          descendants={asking}
          onCancel={() => setAsking(null)}
          onConfirm={(skipNextTime) => {
            setAsking(null);
            if (skipNextTime) writeStorage(SKIP_DELETE_CONFIRM_KEY, '1');
            void remove();
          }}
        />
      ) : null}
      {open
        ? children.map((child) => <NotebookTreeItem key={child.id} notebook={child} depth={depth + 1} expanded={expanded} onToggle={onToggle} onExpand={onExpand} />)
        : null}
    </div>
  );
}
