import { Archive } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { ShelfRecord } from '../stores/notes/types';
import { toast } from '../ui';
import { ConfirmDialog } from './ConfirmDialog';
import { createNotebookReported } from './create-notebook';
import { libraryErrorText } from './library-errors';
import { askName } from './name-prompt';
import { NotebookTreeItem } from './NotebookTreeItem';
import { canDeleteShelf, isViewOf, rootNotebooksOf, shelfNoteCount } from './sidebar-model';
import { SidebarRow } from './SidebarRow';
import { showView, useNotes, useNotesStoreApi } from './store-context';

export interface ShelfItemProps {
  shelf: ShelfRecord;
  open: boolean;
  /** Its notebooks were fetched in this mount. */
  fetched: boolean;
  onToggle: () => void;
  onExpand: () => void;
  /** Makes it the current shelf (fetching its notebooks once). */
  onMakeCurrent: () => void;
  expandedNotebooks: ReadonlySet<string>;
  onToggleNotebook: (id: string) => void;
  onExpandNotebook: (id: string) => void;
}

/** A shelf's bold row and, while expanded, the tree of its notebooks. */
export function ShelfItem(props: ShelfItemProps) {
  const { shelf, open } = props;
  const { t } = useTranslation();
  const store = useNotesStoreApi();
  const notebooks = useNotes((s) => s.notebooks);
  const active = useNotes((s) => isViewOf(s.currentView, 'shelf', shelf.id));
  const [asking, setAsking] = useState(false);
  const roots = rootNotebooksOf(notebooks, shelf.id);

  const select = () => {
    if (open) props.onMakeCurrent();
    else props.onExpand();
    showView(store, { kind: 'shelf', shelf_id: shelf.id });
  };

  const addNotebook = async () => {
    const name = await askName(t('sidebar.createNotebook'), t('sidebar.newNotebookDefault'), t);
    if (name === null) return;
    if (await createNotebookReported(store, { shelf_id: shelf.id, parent_id: null, name }, t)) props.onExpand();
  };

  const rename = async (name: string) => {
    try {
      await store.getState().updateShelf(shelf.id, name);
    } catch (error) {
      toast.error(libraryErrorText(error, t, 'sidebar.renameFailed'));
      throw error;
    }
  };

  const remove = async () => {
    setAsking(false);
    try {
      await store.getState().deleteShelf(shelf.id);
    } catch (error) {
      toast.error(libraryErrorText(error, t, 'sidebar.deleteShelfFailed'));
    }
  };

  return (
    <div data-testid="shelf-item" data-shelf-id={shelf.id}>
      <SidebarRow
        testId={`shelf-row-${shelf.id}`}
        label={shelf.name}
        icon={<Archive size={14} style={{ flex: 'none', color: 'var(--nav-text-dim)' }} />}
        bold
        expanded={open}
        onToggle={props.onToggle}
        badge={shelfNoteCount(shelf, notebooks)}
        active={active}
        onClick={select}
        onAdd={() => void addNotebook()}
        addTitle={t('sidebar.createNotebook')}
        onRename={rename}
        onDelete={canDeleteShelf(shelf, notebooks, props.fetched) ? () => setAsking(true) : undefined}
        deleteTitle={t('sidebar.deleteShelf')}
      />
      {open ? (
        roots.length > 0 ? (
          roots.map((nb) => (
            <NotebookTreeItem key={nb.id} notebook={nb} depth={0} expanded={props.expandedNotebooks} onToggle={props.onToggleNotebook} onExpand={props.onExpandNotebook} />
          ))
        ) : (
          <div data-testid="shelf-empty" style={{ padding: '4px 0 4px 42px', fontSize: 12, fontStyle: 'italic', color: 'var(--nav-text-dim)' }}>
            {t('noteList.notebookEmpty')}
          </div>
        )
      ) : null}
      <ConfirmDialog
        open={asking}
        title={t('sidebar.deleteShelfTitle', { name: shelf.name })}
        message={t('sidebar.deleteShelfHint')}
        confirmLabel={t('app.delete')}
        onCancel={() => setAsking(false)}
        onConfirm={() => void remove()}
      />
    </div>
  );
}
