// The sidebar's server rules over real HTTP: names, the nesting limit, refused deletions and
// their texts, tag styling, and a note dropped onto a notebook of another shelf.
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { authApi } from '../core/api/clients/auth';
import { notebookApi, shelfApi, tagApi } from '../core/api/clients/library';
import { noteApi } from '../core/api/clients/notes';
import { userApi } from '../core/api/clients/users';
import { setTokens } from '../core/api/tokens';
import { i18n, i18nReady } from '../core/i18n';
import { createNotebookReported } from '../core/library/create-notebook';
import { libraryErrorText } from '../core/library/library-errors';
import { createOfflineDb } from '../core/offline/db';
import { LIBRARY_NAME_MAX, LibraryNameError, NotebookTooDeepError } from '../core/stores/notes/library-actions';
import { createNotesStore, type NotesStore } from '../core/stores/notes/store';
import { useToastStore } from '../core/ui';
import { recordRequests, resetPage, uniqueName } from './session';

let store: NotesStore;
let shelf: string;
const s = () => store.getState();
const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options ?? {});

beforeAll(async () => {
  await i18nReady;
  await i18n.changeLanguage('en-US');
});

beforeEach(async () => {
  resetPage();
  const account = await authApi.register({ username: uniqueName('sidebar'), password: 'sidebar-pass-1', language: 'en-US' });
  setTokens(account.access_token, account.refresh_token);
  const factory = new IDBFactory();
  store = createNotesStore({ db: createOfflineDb({ factory: () => factory }), isOnline: () => true, clientId: () => 'c-sidebar' });
  shelf = (await s().createShelf('Main')).id;
  useToastStore.setState({ toasts: [] });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

async function notebook(name: string, parent: string | null = null, shelfId = shelf): Promise<string> {
  const local = await s().createNotebook({ shelf_id: shelfId, parent_id: parent, name });
  const id = await s().resolveNotebookId(local.id);
  expect(id).not.toMatch(/^__opt_/);
  return id;
}

/** The error a promise rejects with. */
async function refusal(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    () => {
      throw new Error('expected a refusal');
    },
    (error: unknown) => error,
  );
}

describe('names', () => {
  it('the store refuses exactly what the server refuses, before sending anything', async () => {
    const longest = 'n'.repeat(LIBRARY_NAME_MAX);
    expect((await s().createShelf(longest)).name).toBe(longest);
    const server = await refusal(shelfApi.create({ name: `${longest}x` }));
    expect(server).toMatchObject({ response: { status: 400, data: { error: 'INVALID_BODY' } } });
    const { sent, stop } = recordRequests();
    try {
      const local = await refusal(s().createShelf(`${longest}x`));
      expect(local).toBeInstanceOf(LibraryNameError);
      expect(libraryErrorText(local, t, 'sidebar.createFailed')).toBe('Names can be at most 200 characters long');
      await refusal(s().createNotebook({ shelf_id: shelf, name: 'x'.repeat(5000) }));
      await refusal(s().createTag({ name: '   ' }));
      expect(sent).toEqual([]);
    } finally {
      stop();
    }
  });

  it('markup and path-like names reach the server and come back as the same text', async () => {
    for (const name of ['<b>x</b>', '../x', '/etc/passwd']) {
      const id = await notebook(name);
      expect((await notebookApi.list<{ id: string; name: string }>(shelf)).find((nb) => String(nb.id) === id)?.name).toBe(name);
    }
  });
});

describe('the nesting limit', () => {
  it('is checked locally with the user’s limit; a stale limit is caught by the server and reported', async () => {
    await userApi.update({ notebook_max_depth: 3 });
    s().setNotebookMaxDepth(3);
    const a = await notebook('a');
    const b = await notebook('b', a);
    const c = await notebook('c', b);
    const { sent, stop } = recordRequests();
    const local = await refusal(s().createNotebook({ shelf_id: shelf, parent_id: c, name: 'd' }));
    stop();
    expect(local).toBeInstanceOf(NotebookTooDeepError);
    expect(sent).toEqual([]);
    expect(libraryErrorText(local, t, 'sidebar.createFailed')).toBe('Notebooks can be nested at most 3 levels deep');

    // A page that has not heard of the lower limit yet.
    s().setNotebookMaxDepth(5);
    expect(await createNotebookReported(store, { shelf_id: shelf, parent_id: c, name: 'd' }, t)).toBe(true);
    await vi.waitFor(() => expect(useToastStore.getState().toasts.map((x) => x.message)).toEqual(['Failed to create']));
    expect(s().notebooks.some((nb) => nb.name === 'd')).toBe(false);
    expect((await notebookApi.list<{ name: string }>(shelf)).map((nb) => nb.name).sort()).toEqual(['a', 'b', 'c']);
    expect(await store.context.db.listNotebookOps()).toEqual([]);
  });
});

describe('refused deletions', () => {
  it('a notebook holding a note: "NOTEBOOK_NOT_EMPTY", its text, and nothing lost', async () => {
    const top = await notebook('top');
    const child = await notebook('child', top);
    const note = await s().createNote(child, { title: 'keep' });
    const error = await refusal(s().deleteNotebook(top));
    expect(libraryErrorText(error, t, 'sidebar.deleteNotebookFailed')).toBe('This notebook still contains notes and cannot be deleted');
    expect(s().notebooks.map((nb) => nb.id)).toEqual(expect.arrayContaining([top, child]));
    expect((await noteApi.get<{ notebook_id: string }>(note.id)).notebook_id).toBe(child);
  });

  it('a shelf with a notebook, then with only trashed notes: each refusal has its own text', async () => {
    const side = (await s().createShelf('Side')).id;
    const nb = await notebook('inside', null, side);
    const note = await s().createNote(nb, { title: 'to trash' });
    const notEmpty = await refusal(s().deleteShelf(side));
    expect(libraryErrorText(notEmpty, t, 'sidebar.deleteShelfFailed')).toBe('This drawer still contains notebooks and cannot be deleted');

    await s().deleteNote(note.id);
    await s().deleteNotebook(nb);
    const hidden = await refusal(s().deleteShelf(side));
    expect(libraryErrorText(hidden, t, 'sidebar.deleteShelfFailed')).toBe('This drawer still holds trashed notes or task lists. Empty the trash first.');
    expect(s().shelves.map((sh) => sh.id)).toContain(side);

    await s().permanentDeleteNote(note.id);
    await s().deleteShelf(side);
    expect((await shelfApi.list<{ id: string }>()).map((sh) => String(sh.id))).not.toContain(side);
  });
});

describe('tags through tagApi', () => {
  it('style, rename and delete, each followed by a fresh list', async () => {
    const nb = await notebook('tagged');
    const note = await s().createNote(nb, { title: 'tagged note' });
    const tag = await s().createTag({ name: 'urgent' });
    await s().addNoteTag(note.id, tag.id);

    await tagApi.update(tag.id, { icon: '◆', color: '#EC4899' });
    await s().fetchTags();
    expect(s().tags).toEqual([expect.objectContaining({ id: tag.id, name: 'urgent', icon: '◆', color: '#EC4899', count: 1 })]);
    await tagApi.update(tag.id, { icon: null, color: '#EC4899' });
    await tagApi.update(tag.id, { name: 'later' });
    await s().fetchTags();
    expect(s().tags).toEqual([expect.objectContaining({ name: 'later', icon: null, color: '#EC4899' })]);

    const taken = await s().createTag({ name: 'other' });
    const clash = await refusal(tagApi.update(taken.id, { name: 'LATER' }));
    expect(libraryErrorText(clash, t, 'sidebar.renameFailed')).toBe('A tag with this name already exists');

    await tagApi.delete(tag.id);
    await s().fetchTags();
    expect(s().tags.map((x) => x.name)).toEqual(['other']);
    expect((await noteApi.get<{ tags?: string[] }>(note.id)).tags ?? []).toEqual([]);
  });
});

describe('a note dropped onto a notebook', () => {
  it('of another shelf moves there, leaves the list it was in, and both counts follow', async () => {
    const from = await notebook('from');
    const otherShelf = (await s().createShelf('Other')).id;
    const to = await notebook('to', null, otherShelf);
    const moving = await s().createNote(from, { title: 'moving' });
    await s().createNote(from, { title: 'staying' });
    await s().fetchShelves();
    await s().fetchNotebooks();
    await s().selectView({ kind: 'notebook', notebook_id: from });
    expect(s().notes.map((n) => n.title).sort()).toEqual(['moving', 'staying']);

    await s().moveNoteToNotebook(moving.id, to);
    await s().fetchNotes(undefined, { force: true });

    expect(s().notes.map((n) => n.title)).toEqual(['staying']);
    expect(String((await noteApi.get<{ notebook_id: string }>(moving.id)).notebook_id)).toBe(to);
    const count = (id: string) => s().notebooks.find((nb) => nb.id === id)?.note_count;
    const shelfCount = (id: string) => s().shelves.find((sh) => sh.id === id)?.note_count;
    expect([count(from), count(to), shelfCount(shelf), shelfCount(otherShelf)]).toEqual([1, 1, 1, 1]);
    // The server agrees.
    await s().fetchShelves();
    await s().fetchNotebooks();
    expect([count(from), count(to), shelfCount(shelf), shelfCount(otherShelf)]).toEqual([1, 1, 1, 1]);
  });
});
