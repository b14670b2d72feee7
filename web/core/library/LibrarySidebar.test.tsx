// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { IDBFactory } from 'fake-indexeddb';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api/http';
import { fakeAdapter, type Reply, type SeenRequest } from '../api/test-adapter';
import { i18n, i18nReady } from '../i18n';
import { createOfflineDb } from '../offline/db';
import { resetSessionHooks, setNotebookMaxDepth, useAuthStore, useUiPrefsStore } from '../stores';
import { FakeNotesServer } from '../stores/notes/fake-server';
import { createNotesStore, type NotesStore } from '../stores/notes/store';
import { useToastStore } from '../ui';
import { LibrarySidebar } from './LibrarySidebar';
import { NOTE_DRAG_TYPE, SKIP_DELETE_CONFIRM_KEY } from './sidebar-model';
import { NotesStoreProvider } from './store-context';

interface Shelf {
  id: string;
  name: string;
}
interface Notebook {
  id: string;
  shelf_id: string;
  parent_id: string | null;
  name: string;
  icon: string | null;
  color: string | null;
}
interface Tag {
  id: string;
  name: string;
  color: string | null;
  icon: string | null;
}

/** Shelves, notebooks and tags with the server's refusals, over the notes fake. */
class FakeLibrary extends FakeNotesServer {
  shelves = new Map<string, Shelf>();
  notebooks = new Map<string, Notebook>();
  tags = new Map<string, Tag>();
  private ids = 0;

  nextId(prefix: string): string {
    this.ids += 1;
    return `${prefix}${this.ids}`;
  }

  shelf(id: string, name = id): Shelf {
    const shelf = { id, name };
    this.shelves.set(id, shelf);
    return shelf;
  }

  notebook(id: string, shelf_id: string, parent_id: string | null = null, name = id): Notebook {
    const nb = { id, shelf_id, parent_id, name, icon: null, color: null };
    this.notebooks.set(id, nb);
    return nb;
  }

  private liveNotesIn(id: string): number {
    return [...this.notes.values()].filter((n) => n.notebook_id === id && !n.is_deleted).length;
  }

  private notebookOut(nb: Notebook) {
    return { ...nb, note_count: this.liveNotesIn(nb.id) };
  }

  private subtree(id: string): Set<string> {
    const ids = new Set([id]);
    for (let grew = true; grew; ) {
      grew = false;
      for (const nb of this.notebooks.values()) {
        if (nb.parent_id !== null && ids.has(nb.parent_id) && !ids.has(nb.id)) {
          ids.add(nb.id);
          grew = true;
        }
      }
    }
    return ids;
  }

  serve = async (request: SeenRequest): Promise<Reply> => {
    const key = `${request.method} ${request.url}`;
    const override = this.overrides.find((o) => o.times > 0 && key.startsWith(o.match));
    if (override) return this.handler(request);
    const [path = '', search = ''] = request.url.split('?');
    const query = new URLSearchParams(search);
    const [kind, id] = path.split('/').filter(Boolean);
    const body = (request.body ?? {}) as Record<string, unknown>;
    if (kind === 'system') return { status: 200, body: { timezone: 'UTC' } };
    if (kind === 'shares') return { status: 200, body: { items: [] } };
    if (kind === 'shelves') {
      if (request.method === 'GET') {
        const items = [...this.shelves.values()].map((sh) => ({
          ...sh,
          note_count: [...this.notebooks.values()].filter((nb) => nb.shelf_id === sh.id).reduce((sum, nb) => sum + this.liveNotesIn(nb.id), 0),
        }));
        return { status: 200, body: { items } };
      }
      if (request.method === 'POST') return { status: 201, body: this.shelf(this.nextId('sh'), String(body.name)) };
      const shelf = this.shelves.get(id ?? '');
      if (!shelf) return { status: 404, body: { error: 'SHELF_NOT_FOUND' } };
      if (request.method === 'DELETE') {
        if ([...this.notebooks.values()].some((nb) => nb.shelf_id === shelf.id)) return { status: 409, body: { error: 'SHELF_NOT_EMPTY' } };
        this.shelves.delete(shelf.id);
        return { status: 204 };
      }
      shelf.name = String(body.name);
      return { status: 200, body: shelf };
    }
    if (kind === 'notebooks') {
      if (request.method === 'GET') {
        const shelfId = query.get('shelf_id');
        const items = [...this.notebooks.values()].filter((nb) => shelfId === null || nb.shelf_id === shelfId).map((nb) => this.notebookOut(nb));
        return { status: 200, body: { items } };
      }
      if (request.method === 'POST' && !id) {
        const nb = this.notebook(this.nextId('nb'), String(body.shelf_id), (body.parent_id as string | null) ?? null, String(body.name));
        return { status: 201, body: this.notebookOut(nb) };
      }
      const nb = this.notebooks.get(id ?? '');
      if (!nb) return { status: 404, body: { error: 'NOTEBOOK_NOT_FOUND' } };
      if (request.method === 'DELETE') {
        const ids = this.subtree(nb.id);
        if ([...ids].some((nbId) => this.liveNotesIn(nbId) > 0)) return { status: 409, body: { error: 'NOTEBOOK_NOT_EMPTY', message: 'not empty' } };
        for (const nbId of ids) this.notebooks.delete(nbId);
        return { status: 204 };
      }
      Object.assign(nb, Object.fromEntries(Object.entries(body).filter(([k]) => ['name', 'icon', 'color'].includes(k))));
      return { status: 200, body: this.notebookOut(nb) };
    }
    if (kind === 'tags') {
      if (request.method === 'GET') return { status: 200, body: { items: [...this.tags.values()] } };
      if (request.method === 'POST') {
        const tag = { id: this.nextId('t'), name: String(body.name), color: null, icon: null };
        this.tags.set(tag.id, tag);
        return { status: 201, body: tag };
      }
      const tag = this.tags.get(id ?? '');
      if (!tag) return { status: 404, body: { error: 'TAG_NOT_FOUND' } };
      if (request.method === 'DELETE') {
        this.tags.delete(tag.id);
        return { status: 204 };
      }
      Object.assign(tag, body);
      return { status: 200, body: tag };
    }
    if (kind === 'notes' && request.method === 'GET' && !id && query.has('notebook_id')) {
      const items = [...this.notes.values()].filter((n) => !n.is_deleted && n.notebook_id === query.get('notebook_id')).map(({ content: _c, ...rest }) => rest);
      return { status: 200, body: { items, total: items.length } };
    }
    return this.handler(request);
  };
}

let server: FakeLibrary;
let seen: SeenRequest[];
let store: NotesStore;
const originalAdapter = api.defaults.adapter;

/** Requests other than reads, as "METHOD /path". */
const writes = () => seen.filter((r) => r.method !== 'GET').map((r) => `${r.method} ${r.url}`);

beforeEach(async () => {
  await i18nReady;
  await i18n.changeLanguage('en-US');
  server = new FakeLibrary();
  const fake = fakeAdapter(server.serve);
  seen = fake.seen;
  // The fake sees the query string in the URL.
  api.defaults.adapter = (config) => {
    const params = config.params as Record<string, unknown> | undefined;
    const search = params ? new URLSearchParams(Object.entries(params).filter(([, v]) => v !== undefined).map(([k, v]) => [k, String(v)])).toString() : '';
    return fake.adapter({ ...config, params: undefined, url: search ? `${config.url ?? ''}?${search}` : config.url });
  };
  const factory = new IDBFactory();
  store = createNotesStore({ db: createOfflineDb({ factory: () => factory }), isOnline: () => true });
  localStorage.clear();
  useAuthStore.setState({ user: { id: 1, username: 'dana' }, initialized: true });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});

afterEach(async () => {
  cleanup();
  // Work the last step started (list refreshes) still goes to this test's fake.
  await new Promise((r) => setTimeout(r, 50));
  api.defaults.adapter = originalAdapter;
  useToastStore.setState({ toasts: [] });
  useAuthStore.setState({ user: null });
  resetSessionHooks();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

async function mount(): Promise<HTMLElement> {
  const view = render(
    <I18nextProvider i18n={i18n}>
      <NotesStoreProvider store={store}>
        <LibrarySidebar />
      </NotesStoreProvider>
    </I18nextProvider>,
  );
  await waitFor(() => expect(store.getState().shelves.length).toBe(server.shelves.size));
  return view.container;
}

const row = (id: string) => screen.getByTestId(id);
const hover = (id: string) => fireEvent.mouseEnter(row(id));
/** The row's own buttons, not those of rows nested below it. */
const action = (id: string, name: 'row-add' | 'row-delete' | 'row-toggle') => within(row(id)).queryByTestId(name);
const toasts = () => useToastStore.getState().toasts.map((t) => t.message);

/** Answers window.prompt (no prompt host is mounted) with each given value in turn. */
function answerPrompts(...answers: (string | null | ((title: string, fallback: string) => string | null))[]) {
  const asked: { title: string; value: string }[] = [];
  vi.stubGlobal(
    'prompt',
    vi.fn((title: string, value: string) => {
      asked.push({ title, value });
      const next = answers.shift();
      return typeof next === 'function' ? next(title, value) : (next ?? null);
    }),
  );
  return asked;
}

async function expandNotebooks(...ids: string[]) {
  for (const id of ids) {
    await waitFor(() => expect(action(`notebook-row-${id}`, 'row-toggle')).not.toBeNull());
    fireEvent.click(action(`notebook-row-${id}`, 'row-toggle') as HTMLElement);
  }
}

describe('header and fixed views', () => {
  it('shows the signed-in user, opens search and selects each view', async () => {
    server.shelf('s1');
    await mount();
    expect(screen.getByTestId('signed-in-user').textContent).toBe('dana');
    fireEvent.click(screen.getByTestId('sidebar-search'));
    expect(useUiPrefsStore.getState().searchOpen).toBe(true);
    useUiPrefsStore.setState({ searchOpen: false });
    for (const kind of ['starred', 'recent', 'calendar', 'shared', 'trash'] as const) {
      fireEvent.click(row(`view-${kind}`));
      expect(store.getState().currentView).toEqual({ kind });
      expect(row(`view-${kind}`).getAttribute('aria-current')).toBe('true');
    }
  });
});

describe('the nesting limit of the signed-in user', () => {
  it('reaches the store while the sidebar is shown, also when it changes later', async () => {
    setNotebookMaxDepth(2);
    server.shelf('s1');
    await mount();
    expect(store.getState().notebookMaxDepth).toBe(2);
    act(() => setNotebookMaxDepth(4));
    expect(store.getState().notebookMaxDepth).toBe(4);
    cleanup();
    setNotebookMaxDepth(6);
    expect(store.getState().notebookMaxDepth).toBe(4);
  });
});

describe('notebook tree', () => {
  it('with a depth limit of 3, a depth-1 notebook offers a child named for level 3 and a depth-2 one does not', async () => {
    server.shelf('s1');
    server.notebook('top', 's1');
    server.notebook('mid', 's1', 'top');
    server.notebook('low', 's1', 'mid');
    await mount();
    act(() => store.getState().setNotebookMaxDepth(3));
    await expandNotebooks('top', 'mid');
    hover('notebook-row-mid');
    hover('notebook-row-low');
    expect(action('notebook-row-low', 'row-add')).toBeNull();
    const asked = answerPrompts((_title, value) => value);
    fireEvent.click(action('notebook-row-mid', 'row-add') as HTMLElement);
    await waitFor(() => expect([...server.notebooks.values()].some((nb) => nb.name === 'L3 sub-notebook')).toBe(true));
    expect(asked).toEqual([{ title: 'New sub-notebook', value: 'L3 sub-notebook' }]);
    const created = [...server.notebooks.values()].find((nb) => nb.name === 'L3 sub-notebook');
    expect(created).toMatchObject({ parent_id: 'mid', shelf_id: 's1' });
    // The parent opened to show its new child, which cannot have children of its own.
    await waitFor(() => expect(screen.getByTestId(`notebook-row-${created?.id}`)).toBeTruthy());
    hover(`notebook-row-${created?.id}`);
    expect(action(`notebook-row-${created?.id}`, 'row-add')).toBeNull();
  });

  it('a notebook the server refuses for good vanishes with a notice instead of silently', async () => {
    server.shelf('s1');
    await mount();
    server.fail('POST /notebooks', { status: 400, body: { error: 'NOTEBOOK_TOO_DEEP', limit: 1 } });
    answerPrompts('deep');
    hover('shelf-row-s1');
    fireEvent.click(action('shelf-row-s1', 'row-add') as HTMLElement);
    await waitFor(() => expect(toasts()).toEqual(['Failed to create']));
    expect(store.getState().notebooks).toEqual([]);
    expect(screen.queryAllByTestId('notebook-item')).toHaveLength(0);
  });

  it('a notebook created while the server is away stays, without a notice', async () => {
    server.shelf('s1');
    await mount();
    server.fail('POST /notebooks', { status: 503 });
    answerPrompts('later');
    hover('shelf-row-s1');
    fireEvent.click(action('shelf-row-s1', 'row-add') as HTMLElement);
    await waitFor(() => expect(store.getState().hasPending).toBe(true));
    expect(screen.getAllByTestId('notebook-item')).toHaveLength(1);
    expect(toasts()).toEqual([]);
  });

  it('names are shown as plain text, markup included', async () => {
    server.shelf('s1', '<i>shelf</i>');
    server.notebook('n1', 's1', null, '<b>x</b>');
    server.notebook('n2', 's1', null, '../x');
    const page = await mount();
    await waitFor(() => expect(screen.queryByTestId('notebook-row-n1')).not.toBeNull());
    expect(within(row('notebook-row-n1')).getByTestId('row-label').textContent).toBe('<b>x</b>');
    expect(within(row('notebook-row-n2')).getByTestId('row-label').textContent).toBe('../x');
    expect(within(row('shelf-row-s1')).getByTestId('row-label').textContent).toBe('<i>shelf</i>');
    expect(page.querySelector('b, i')).toBeNull();
  });

  it('a name too long for the server is asked again with the reason; cancelling then creates nothing', async () => {
    server.shelf('s1');
    await mount();
    const asked = answerPrompts('x'.repeat(5000), null);
    hover('shelf-row-s1');
    fireEvent.click(action('shelf-row-s1', 'row-add') as HTMLElement);
    await waitFor(() => expect(asked).toHaveLength(2));
    expect(asked[1]?.title).toContain('Names can be at most 200 characters long');
    // What was typed is offered again rather than lost.
    expect(asked[1]?.value).toHaveLength(5000);
    expect(server.notebooks.size).toBe(0);
    expect(writes()).toEqual([]);
  });

  it('renames in place: Enter commits the trimmed name, Escape keeps the old one, a refused name keeps the field', async () => {
    server.shelf('s1');
    server.notebook('n1', 's1', null, 'old');
    await mount();
    await waitFor(() => expect(screen.queryByTestId('notebook-row-n1')).not.toBeNull());
    const field = () => within(row('notebook-row-n1')).getByRole('textbox') as HTMLInputElement;

    fireEvent.doubleClick(row('notebook-row-n1'));
    fireEvent.change(field(), { target: { value: 'ignored' } });
    fireEvent.keyDown(field(), { key: 'Escape' });
    expect(within(row('notebook-row-n1')).queryByRole('textbox')).toBeNull();

    fireEvent.doubleClick(row('notebook-row-n1'));
    fireEvent.change(field(), { target: { value: 'y'.repeat(300) } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    await waitFor(() => expect(toasts()).toContain('Names can be at most 200 characters long'));
    expect(field().value).toHaveLength(300);

    fireEvent.change(field(), { target: { value: '  new name  ' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    await waitFor(() => expect(server.notebooks.get('n1')?.name).toBe('new name'));
    // The fake server has stored the name before the answer reaches the row: wait for the row too.
    await waitFor(() => expect(within(row('notebook-row-n1')).getByTestId('row-label').textContent).toBe('new name'));
    expect(writes()).toEqual(['PATCH /notebooks/n1']);
  });
});

describe('deleting', () => {
  it('a shelf with one empty notebook has no delete button; once the notebook is gone it has one', async () => {
    server.shelf('s1');
    server.notebook('n1', 's1');
    await mount();
    await waitFor(() => expect(screen.queryByTestId('notebook-row-n1')).not.toBeNull());
    hover('shelf-row-s1');
    expect(action('shelf-row-s1', 'row-delete')).toBeNull();

    hover('notebook-row-n1');
    fireEvent.click(action('notebook-row-n1', 'row-delete') as HTMLElement);
    expect(screen.getByTestId('delete-notebook-text').textContent).toBe('This notebook has no notes. Deleting it cannot be undone.');
    fireEvent.click(screen.getByTestId('confirm-ok'));
    await waitFor(() => expect(server.notebooks.size).toBe(0));
    expect(screen.queryByTestId('notebook-row-n1')).toBeNull();
    expect(screen.getByTestId('shelf-empty').textContent).toBe(i18n.t('noteList.notebookEmpty'));

    hover('shelf-row-s1');
    await waitFor(() => expect(action('shelf-row-s1', 'row-delete')).not.toBeNull());
    fireEvent.click(action('shelf-row-s1', 'row-delete') as HTMLElement);
    expect(screen.getByRole('dialog').textContent).toContain('Delete drawer "s1"?');
    fireEvent.click(screen.getByTestId('confirm-ok'));
    await waitFor(() => expect(server.shelves.size).toBe(0));
    expect(screen.queryByTestId('shelf-row-s1')).toBeNull();
  });

  it('a notebook with two sub-notebooks always asks, with the count 2, even when the skip flag is stored', async () => {
    localStorage.setItem(SKIP_DELETE_CONFIRM_KEY, '1');
    server.shelf('s1');
    server.notebook('top', 's1');
    server.notebook('c1', 's1', 'top');
    server.notebook('c2', 's1', 'c1');
    await mount();
    await waitFor(() => expect(screen.queryByTestId('notebook-row-top')).not.toBeNull());
    hover('notebook-row-top');
    fireEvent.click(action('notebook-row-top', 'row-delete') as HTMLElement);
    expect(screen.getByTestId('delete-notebook-text').textContent).toBe('Its 2 sub-notebooks will be deleted too.');
    // The box only exists for notebooks without sub-notebooks.
    expect(screen.queryByTestId('delete-notebook-skip')).toBeNull();
    fireEvent.click(screen.getByTestId('confirm-cancel'));
    expect(server.notebooks.size).toBe(3);
    expect(writes()).toEqual([]);
  });

  it('without sub-notebooks, a ticked box is remembered and the next delete happens at once', async () => {
    server.shelf('s1');
    server.notebook('a', 's1');
    server.notebook('b', 's1');
    await mount();
    await waitFor(() => expect(screen.queryByTestId('notebook-row-a')).not.toBeNull());
    hover('notebook-row-a');
    fireEvent.click(action('notebook-row-a', 'row-delete') as HTMLElement);
    fireEvent.click(screen.getByTestId('delete-notebook-skip'));
    fireEvent.click(screen.getByTestId('confirm-ok'));
    await waitFor(() => expect(server.notebooks.has('a')).toBe(false));
    expect(localStorage.getItem(SKIP_DELETE_CONFIRM_KEY)).toBe('1');

    hover('notebook-row-b');
    fireEvent.click(action('notebook-row-b', 'row-delete') as HTMLElement);
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(server.notebooks.has('b')).toBe(false));
  });

  it('a notebook the server finds notes in ("NOTEBOOK_NOT_EMPTY") comes back with the reason; nothing is lost', async () => {
    server.shelf('s1');
    server.notebook('n1', 's1');
    await mount();
    await waitFor(() => expect(screen.queryByTestId('notebook-row-n1')).not.toBeNull());
    // A note arrived from another device after the list was fetched.
    server.add({ id: 'late', notebook_id: 'n1' });
    hover('notebook-row-n1');
    fireEvent.click(action('notebook-row-n1', 'row-delete') as HTMLElement);
    fireEvent.click(screen.getByTestId('confirm-ok'));
    await waitFor(() => expect(toasts()).toEqual(['This notebook still contains notes and cannot be deleted']));
    await waitFor(() => expect(screen.queryByTestId('notebook-row-n1')).not.toBeNull());
    expect([server.notebooks.has('n1'), server.notes.get('late')?.notebook_id]).toEqual([true, 'n1']);
  });

  it.each([
    ['SHELF_NOT_EMPTY', 'This drawer still contains notebooks and cannot be deleted'],
    ['SHELF_HAS_HIDDEN_NOTES', 'This drawer still holds trashed notes or task lists. Empty the trash first.'],
    ['SOMETHING_ELSE', 'Failed to delete drawer'],
  ])('a shelf delete refused with %s says so and keeps the shelf', async (code, text) => {
    server.shelf('s1');
    server.shelf('s2');
    await mount();
    server.fail('DELETE /shelves/s2', { status: 409, body: { error: code } });
    fireEvent.click(action('shelf-row-s2', 'row-toggle') as HTMLElement);
    // Offered once its notebooks are known to be none.
    hover('shelf-row-s2');
    await waitFor(() => expect(action('shelf-row-s2', 'row-delete')).not.toBeNull());
    fireEvent.click(action('shelf-row-s2', 'row-delete') as HTMLElement);
    fireEvent.click(screen.getByTestId('confirm-ok'));
    await waitFor(() => expect(toasts()).toEqual([text]));
    expect(screen.queryByTestId('shelf-row-s2')).not.toBeNull();
  });
});

describe('tags', () => {
  it('twelve tags show eight and the link for four more, which then collapses them again', async () => {
    server.shelf('s1');
    for (let i = 1; i <= 12; i += 1) server.tags.set(`t${i}`, { id: `t${i}`, name: `tag ${i}`, color: null, icon: null });
    await mount();
    await waitFor(() => expect(screen.getAllByTestId('tag-item')).toHaveLength(8));
    expect(screen.getByTestId('tags-more').textContent).toBe('4 more tags…');
    fireEvent.click(screen.getByTestId('tags-more'));
    expect(screen.getAllByTestId('tag-item')).toHaveLength(12);
    expect(screen.getByTestId('tags-more').textContent).toBe('Collapse');
    fireEvent.click(screen.getByTestId('tags-more'));
    expect(screen.getAllByTestId('tag-item')).toHaveLength(8);
  });

  it('creates a tag, styles it through the picker, renames it and deletes it after asking', async () => {
    server.shelf('s1');
    await mount();
    answerPrompts('  urgent  ');
    fireEvent.click(within(screen.getByTestId('section-tags')).getByTestId('section-add'));
    await waitFor(() => expect(screen.getAllByTestId('tag-item')).toHaveLength(1));
    const [tag] = [...server.tags.values()];
    expect(tag?.name).toBe('urgent');

    fireEvent.click(screen.getByTestId('tag-style'));
    fireEvent.click(screen.getAllByTestId('tag-colour')[1] as HTMLElement);
    fireEvent.click(screen.getAllByTestId('tag-glyph')[2] as HTMLElement);
    fireEvent.click(screen.getByTestId('tag-style-apply'));
    await waitFor(() => expect(screen.queryByTestId('tag-style-picker')).toBeNull());
    expect(server.tags.get(tag?.id ?? '')).toMatchObject({ color: '#EF4444', icon: '■' });
    expect(screen.getByTestId('tag-style').textContent).toBe('■');

    fireEvent.doubleClick(row(`tag-row-${tag?.id}`));
    const field = within(row(`tag-row-${tag?.id}`)).getByRole('textbox');
    fireEvent.change(field, { target: { value: 'later' } });
    fireEvent.blur(field);
    await waitFor(() => expect(within(row(`tag-row-${tag?.id}`)).getByTestId('row-label').textContent).toBe('later'));

    const confirm = vi.fn(() => true);
    vi.stubGlobal('confirm', confirm);
    hover(`tag-row-${tag?.id}`);
    fireEvent.click(action(`tag-row-${tag?.id}`, 'row-delete') as HTMLElement);
    await waitFor(() => expect(screen.queryAllByTestId('tag-item')).toHaveLength(0));
    expect(confirm).toHaveBeenCalledWith('Delete tag "later"?');
    expect(writes()).toEqual(['POST /tags', `PATCH /tags/${tag?.id}`, `PATCH /tags/${tag?.id}`, `DELETE /tags/${tag?.id}`]);
  });

  it('a tag delete answered Cancel changes nothing', async () => {
    server.shelf('s1');
    server.tags.set('t1', { id: 't1', name: 'keep', color: null, icon: null });
    await mount();
    await waitFor(() => expect(screen.getAllByTestId('tag-item')).toHaveLength(1));
    vi.stubGlobal('confirm', vi.fn(() => false));
    hover('tag-row-t1');
    fireEvent.click(action('tag-row-t1', 'row-delete') as HTMLElement);
    await new Promise((r) => setTimeout(r, 20));
    expect([writes(), server.tags.size]).toEqual([[], 1]);
  });
});

/** A drag event carrying a note, as the note list starts it. */
function noteDrag(type: string, noteId: string): Event {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'dataTransfer', {
    value: { types: [NOTE_DRAG_TYPE, 'text/plain'], dropEffect: 'none', getData: (kind: string) => (kind === NOTE_DRAG_TYPE ? noteId : '') },
  });
  return event;
}

describe('dropping a note', () => {
  it('onto a notebook of another shelf moves it and refreshes the list', async () => {
    server.shelf('s1');
    server.shelf('s2');
    server.notebook('a', 's1');
    server.notebook('b', 's2');
    server.add({ id: 'n1', notebook_id: 'a', title: 'moving' });
    server.add({ id: 'n2', notebook_id: 'a', title: 'staying' });
    await mount();
    await act(() => store.getState().selectView({ kind: 'notebook', notebook_id: 'a' }));
    expect(store.getState().notes.map((n) => n.id).sort()).toEqual(['n1', 'n2']);
    fireEvent.click(action('shelf-row-s2', 'row-toggle') as HTMLElement);
    await waitFor(() => expect(screen.queryByTestId('notebook-row-b')).not.toBeNull());

    const over = noteDrag('dragover', 'n1');
    act(() => {
      row('notebook-row-b').dispatchEvent(over);
    });
    expect(over.defaultPrevented).toBe(true);
    expect((over as unknown as { dataTransfer: { dropEffect: string } }).dataTransfer.dropEffect).toBe('move');
    expect(row('notebook-row-b').style.outline).toContain('dashed');
    act(() => {
      row('notebook-row-b').dispatchEvent(noteDrag('drop', 'n1'));
    });

    await waitFor(() => expect(store.getState().notes.map((n) => n.id)).toEqual(['n2']));
    expect(server.notes.get('n1')?.notebook_id).toBe('b');
    const counts = Object.fromEntries(store.getState().notebooks.map((nb) => [nb.id, nb.note_count]));
    expect(counts).toEqual({ a: 1, b: 1 });
    expect(row('notebook-row-b').style.outline).not.toContain('dashed');
  });

  it('a refused move shows the notice with the reason and leaves the note where it was', async () => {
    server.shelf('s1');
    server.notebook('a', 's1');
    server.notebook('b', 's1');
    server.add({ id: 'n1', notebook_id: 'a' });
    await mount();
    await act(() => store.getState().selectView({ kind: 'notebook', notebook_id: 'a' }));
    await waitFor(() => expect(screen.queryByTestId('notebook-row-b')).not.toBeNull());
    const alert = vi.fn();
    vi.stubGlobal('alert', alert);
    server.fail('PATCH /notes/n1', { status: 403, body: { error: 'FORBIDDEN', message: 'Read-only note' } });
    act(() => {
      row('notebook-row-b').dispatchEvent(noteDrag('drop', 'n1'));
    });
    await waitFor(() => expect(alert).toHaveBeenCalledWith('Failed to move note: Read-only note'));
    expect(server.notes.get('n1')?.notebook_id).toBe('a');
    expect(store.getState().notes.find((n) => n.id === 'n1')?.notebook_id).toBe('a');
  });

  it('a drag without a note is not accepted', async () => {
    server.shelf('s1');
    server.notebook('a', 's1');
    await mount();
    await waitFor(() => expect(screen.queryByTestId('notebook-row-a')).not.toBeNull());
    const over = new Event('dragover', { bubbles: true, cancelable: true });
    Object.defineProperty(over, 'dataTransfer', { value: { types: ['Files'], dropEffect: 'none', getData: () => '' } });
    act(() => {
      row('notebook-row-a').dispatchEvent(over);
    });
    expect(over.defaultPrevented).toBe(false);
  });
});

describe('shelves and the current view', () => {
  it('the current shelf opens by itself; a notebook view opens the tree down to it', async () => {
    server.shelf('s1');
    server.shelf('s2');
    server.notebook('a', 's2');
    server.notebook('b', 's2', 'a');
    server.notebook('c', 's2', 'b');
    await mount();
    await waitFor(() => expect(screen.getAllByTestId('shelf-empty')).toHaveLength(1));
    expect(screen.queryByTestId('notebook-row-c')).toBeNull();
    // Another part of the app (the list, search) shows a deep notebook.
    await act(() => store.getState().fetchNotebooks());
    await act(() => store.getState().selectView({ kind: 'notebook', notebook_id: 'c' }));
    await waitFor(() => expect(screen.queryByTestId('notebook-row-c')).not.toBeNull());
    expect(row('notebook-row-c').getAttribute('aria-current')).toBe('true');
  });

  it('a click on a shelf makes it current, fetches its notebooks once and shows the shelf', async () => {
    server.shelf('s1');
    server.shelf('s2');
    server.notebook('b', 's2');
    await mount();
    fireEvent.click(row('shelf-row-s2'));
    await waitFor(() => expect(screen.queryByTestId('notebook-row-b')).not.toBeNull());
    expect(store.getState().currentShelfId).toBe('s2');
    expect(store.getState().currentView).toEqual({ kind: 'shelf', shelf_id: 's2' });
    fireEvent.click(row('shelf-row-s1'));
    fireEvent.click(row('shelf-row-s2'));
    await waitFor(() => expect(store.getState().currentShelfId).toBe('s2'));
    const s2Fetches = seen.filter((r) => r.method === 'GET' && r.url === '/notebooks?shelf_id=s2');
    expect(s2Fetches).toHaveLength(1);
  });
});
