import { Tag } from 'lucide-react';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { tagApi } from '../api/clients/library';
import { checkLibraryName } from '../stores/notes/library-actions';
import type { TagRecord } from '../stores/notes/types';
import { confirmAction, toast } from '../ui';
import { libraryErrorText } from './library-errors';
import { DEFAULT_TAG_COLOUR } from './palettes';
import { isViewOf } from './sidebar-model';
import { SidebarRow } from './SidebarRow';
import { showView, useNotes, useNotesStoreApi } from './store-context';
import { TagStylePicker } from './TagStylePicker';

/** A tag: its style button, its name and, on hover, delete in place of its usage count. */
export function TagRow({ tag }: { tag: TagRecord }) {
  const { t } = useTranslation();
  const store = useNotesStoreApi();
  const active = useNotes((s) => isViewOf(s.currentView, 'tag', tag.id));
  const [picking, setPicking] = useState(false);
  const styleButton = useRef<HTMLButtonElement>(null);
  const count = typeof tag.count === 'number' ? tag.count : 0;

  const change = async (patch: Record<string, unknown>, fallbackKey: string) => {
    try {
      await tagApi.update(tag.id, patch);
    } catch (error) {
      toast.error(libraryErrorText(error, t, fallbackKey));
      throw error;
    }
    await store.getState().fetchTags().catch((error: unknown) => console.warn('[sidebar] tag refresh failed', error));
  };

  const rename = async (typed: string) => {
    let name: string;
    try {
      name = checkLibraryName(typed);
    } catch (error) {
      toast.error(libraryErrorText(error, t, 'sidebar.renameFailed'));
      throw error;
    }
    await change({ name }, 'sidebar.renameFailed');
  };

  const remove = async () => {
    if (!(await confirmAction(t('sidebar.deleteTagConfirm', { name: tag.name })))) return;
    try {
      await tagApi.delete(tag.id);
    } catch (error) {
      toast.error(libraryErrorText(error, t, 'sidebar.deleteTagFailed'));
      return;
    }
    await store.getState().fetchTags().catch((error: unknown) => console.warn('[sidebar] tag refresh failed', error));
  };

  const icon = (
    <button
      ref={styleButton}
      type="button"
      title={t('sidebar.changeIcon')}
      aria-label={t('sidebar.changeIcon')}
      data-testid="tag-style"
      onClick={(e) => {
        e.stopPropagation();
        setPicking((v) => !v);
      }}
      style={{ width: 18, height: 18, flex: 'none', padding: 0, border: 'none', background: 'transparent', cursor: 'pointer', color: tag.color ?? DEFAULT_TAG_COLOUR, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', fontSize: 12 }}
    >
      {tag.icon ? tag.icon : <Tag size={13} />}
    </button>
  );

  return (
    <div data-testid="tag-item" data-tag-id={tag.id}>
      <SidebarRow
        testId={`tag-row-${tag.id}`}
        label={tag.name}
        icon={icon}
        fontSize={12.5}
        indent={18}
        badge={count}
        badgeOnlyAtRest
        active={active}
        onClick={() => showView(store, { kind: 'tag', tag_id: tag.id })}
        onRename={rename}
        onDelete={() => void remove()}
        deleteTitle={t('sidebar.deleteTag')}
      />
      {picking ? <TagStylePicker tag={tag} anchorRef={styleButton} onSave={(patch) => change(patch, 'sidebar.saveFailed')} onClose={() => setPicking(false)} /> : null}
    </div>
  );
}
