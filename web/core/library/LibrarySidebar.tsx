import { CalendarDays, Clock, Inbox, Search, Star, Trash2 } from 'lucide-react';
import { shortcutHint } from '../platform/shortcut-hint';
import { type ReactNode, useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { registerSessionHooks, useAuthStore, useUiPrefsStore } from '../stores';
import type { View } from '../stores/notes/types';
import { Avatar, toast } from '../ui';
import { libraryErrorText } from './library-errors';
import { askName } from './name-prompt';
import { ancestorsOf, isViewOf, visibleTags } from './sidebar-model';
import { ShelfItem } from './ShelfItem';
import { SidebarRow } from './SidebarRow';
import { SidebarSection } from './SidebarSection';
import { showView, useNotes, useNotesStoreApi } from './store-context';
import { TagRow } from './TagRow';

export const PRODUCT_NAME = 'Tavrin';

type FixedKind = 'starred' | 'recent' | 'calendar' | 'shared' | 'trash';

const FIXED_VIEWS: readonly { kind: FixedKind; label: string; icon: ReactNode }[] = [
  { kind: 'starred', label: 'sidebar.starred', icon: <Star size={14} /> },
  { kind: 'recent', label: 'sidebar.recent', icon: <Clock size={14} /> },
  { kind: 'calendar', label: 'sidebar.calendar', icon: <CalendarDays size={14} /> },
  { kind: 'shared', label: 'sidebar.receivedShares', icon: <Inbox size={14} /> },
  { kind: 'trash', label: 'sidebar.trash', icon: <Trash2 size={14} /> },
];

const logFailure = (what: string) => (error: unknown) => console.warn(`[sidebar] ${what} failed`, error);

function toggled(set: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(set);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

function withAll(set: ReadonlySet<string>, ids: readonly string[]): ReadonlySet<string> {
  return ids.every((id) => set.has(id)) ? set : new Set([...set, ...ids]);
}

function Header() {
  const name = useAuthStore((s) => s.user?.username ?? '');
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '14px 14px 10px' }}>
      <div
        aria-hidden
        style={{
          width: 32,
          height: 32,
          flex: 'none',
          borderRadius: 8,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          fontWeight: 700,
          fontSize: 15,
          color: '#FFFFFF',
          background: 'linear-gradient(135deg, var(--accent), #14B8A6)',
        }}
      >
        T
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 14, fontWeight: 700, color: 'var(--nav-text)' }}>{PRODUCT_NAME}</div>
        <div data-testid="signed-in-user" style={{ fontSize: 11.5, color: 'var(--nav-text-dim)', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          {name}
        </div>
      </div>
      <Avatar name={name || '?'} size={28} />
    </div>
  );
}

/** The left pane of the notes module: views, shelves with their notebook trees, and tags. */
export function LibrarySidebar() {
  const { t } = useTranslation();
  const store = useNotesStoreApi();
  const shelves = useNotes((s) => s.shelves);
  const tags = useNotes((s) => s.tags);
  const notebooks = useNotes((s) => s.notebooks);
  const currentShelfId = useNotes((s) => s.currentShelfId);
  const currentView = useNotes((s) => s.currentView);

  const [openShelves, setOpenShelves] = useState<ReadonlySet<string>>(new Set());
  const [openNotebooks, setOpenNotebooks] = useState<ReadonlySet<string>>(new Set());
  const [fetchedShelves, setFetchedShelves] = useState<ReadonlySet<string>>(new Set());
  const fetched = useRef(new Set<string>());
  const [allTags, setAllTags] = useState(false);

  useEffect(() => {
    const { fetchShelves, fetchTags, fetchPublicSettings } = store.getState();
    void fetchShelves().catch(logFailure('shelf fetch'));
    void fetchTags().catch(logFailure('tag fetch'));
    void fetchPublicSettings().catch(logFailure('settings fetch'));
    // The nesting limit follows the signed-in user's settings.
    return registerSessionHooks({ setNotebookMaxDepth: (depth) => store.getState().setNotebookMaxDepth(depth) });
  }, [store]);

  /** Notebooks of a shelf are fetched once per mount; `select` also makes it current. */
  const loadShelf = useCallback(
    (id: string, select: boolean) => {
      const state = store.getState();
      if (!fetched.current.has(id)) {
        fetched.current.add(id);
        const load = select ? state.selectShelf(id) : state.fetchNotebooks(id);
        void load.catch(logFailure('notebook fetch')).finally(() => setFetchedShelves(new Set(fetched.current)));
      } else if (select && state.currentShelfId !== id) {
        store.setState({ currentShelfId: id });
      }
    },
    [store],
  );

  const expandShelf = useCallback(
    (id: string) => {
      setOpenShelves((set) => withAll(set, [id]));
      loadShelf(id, true);
    },
    [loadShelf],
  );

  useEffect(() => {
    if (currentShelfId !== null) expandShelf(currentShelfId);
  }, [currentShelfId, expandShelf]);

  // A notebook view opens the tree down to it.
  const shownNotebook = currentView.kind === 'notebook' ? notebooks.find((nb) => nb.id === currentView.notebook_id) : undefined;
  const shownAncestors = shownNotebook ? ancestorsOf(notebooks, shownNotebook.id).join('\n') : '';
  const shownShelf = shownNotebook?.shelf_id ?? null;
  useEffect(() => {
    if (shownAncestors !== '') setOpenNotebooks((set) => withAll(set, shownAncestors.split('\n')));
    if (shownShelf !== null) setOpenShelves((set) => withAll(set, [shownShelf]));
  }, [shownAncestors, shownShelf]);

  const createShelf = async () => {
    const name = await askName(t('sidebar.createShelf'), t('sidebar.newShelfDefault'), t);
    if (name === null) return;
    try {
      await store.getState().createShelf(name);
    } catch (error) {
      toast.error(libraryErrorText(error, t, 'sidebar.createFailed'));
    }
  };

  const createTag = async () => {
    const name = await askName(t('sidebar.createTag'), t('sidebar.tagNamePlaceholder'), t);
    if (name === null) return;
    try {
      await store.getState().createTag({ name });
    } catch (error) {
      toast.error(libraryErrorText(error, t, 'sidebar.createFailed'));
    }
  };

  const selectView = (view: View) => showView(store, view);
  const { shown, hidden } = visibleTags(tags, allTags);

  return (
    <nav
      className="bg-nav"
      data-testid="library-sidebar"
      style={{ display: 'flex', flexDirection: 'column', height: '100%', minHeight: 0, backgroundColor: 'var(--nav-bg)', color: 'var(--nav-text)', boxSizing: 'border-box' }}
    >
      <Header />
      <button
        type="button"
        data-testid="sidebar-search"
        onClick={() => useUiPrefsStore.getState().setSearchOpen(true)}
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          margin: '0 12px 8px',
          padding: '6px 10px',
          borderRadius: 8,
          border: '1px solid rgba(255, 255, 255, 0.08)',
          background: 'rgba(255, 255, 255, 0.05)',
          color: 'var(--nav-text-dim)',
          fontSize: 12.5,
          cursor: 'pointer',
        }}
      >
        <Search size={14} />
        <span style={{ flex: 1, textAlign: 'left' }}>{t('app.search')}</span>
        <span style={{ fontSize: 11, opacity: 0.8 }}>{shortcutHint({ key: 'K' })}</span>
      </button>
      <div style={{ flex: 1, minHeight: 0, overflowY: 'auto', paddingBottom: 16 }}>
        {FIXED_VIEWS.map((view) => (
          <SidebarRow
            key={view.kind}
            testId={`view-${view.kind}`}
            label={t(view.label)}
            icon={<span style={{ display: 'inline-flex', flex: 'none', color: 'var(--nav-text-dim)' }}>{view.icon}</span>}
            active={isViewOf(currentView, view.kind)}
            onClick={() => selectView({ kind: view.kind })}
          />
        ))}
        <SidebarSection testId="section-shelves" title={t('sidebar.shelves')} addTitle={t('sidebar.createShelf')} onAdd={() => void createShelf()}>
          {shelves.map((shelf) => (
            <ShelfItem
              key={shelf.id}
              shelf={shelf}
              open={openShelves.has(shelf.id)}
              fetched={fetchedShelves.has(shelf.id)}
              onToggle={() => {
                const opening = !openShelves.has(shelf.id);
                setOpenShelves((set) => toggled(set, shelf.id));
                if (opening) loadShelf(shelf.id, false);
              }}
              onExpand={() => expandShelf(shelf.id)}
              onMakeCurrent={() => loadShelf(shelf.id, true)}
              expandedNotebooks={openNotebooks}
              onToggleNotebook={(id) => setOpenNotebooks((set) => toggled(set, id))}
              onExpandNotebook={(id) => setOpenNotebooks((set) => withAll(set, [id]))}
            />
          ))}
        </SidebarSection>
        <SidebarSection testId="section-tags" title={t('sidebar.tags')} addTitle={t('sidebar.createTag')} onAdd={() => void createTag()}>
          {shown.map((tag) => (
            <TagRow key={tag.id} tag={tag} />
          ))}
          {hidden > 0 || allTags ? (
            <button
              type="button"
              data-testid="tags-more"
              onClick={() => setAllTags((v) => !v)}
              style={{ margin: '2px 0 0 24px', padding: '2px 6px', border: 'none', background: 'transparent', color: 'var(--nav-text-dim)', fontSize: 12, cursor: 'pointer' }}
            >
              {allTags ? t('sidebar.collapse') : t('sidebar.moreTags', { count: hidden })}
            </button>
          ) : null}
        </SidebarSection>
      </div>
    </nav>
  );
}
