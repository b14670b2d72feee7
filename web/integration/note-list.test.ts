// The note list against the real stand-in server: each view's filter, and every call the list's
// buttons and menus make, checked against what the server then holds.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { IDBFactory } from 'fake-indexeddb';
import { createElement } from 'react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { authApi } from '../core/api/clients/auth';
import { notebookApi, shelfApi, tagApi } from '../core/api/clients/library';
import { noteApi, type NoteMeta } from '../core/api/clients/notes';
import { getErrorStatus } from '../core/api/errors';
import { setTokens } from '../core/api/tokens';
import { parseNoteContent, serializeHtmlContent } from '../core/content/envelope';
import { i18n, i18nReady } from '../core/i18n';
import { NoteList } from '../core/library';
import { NotesStoreProvider } from '../core/library/store-context';
import { createOfflineDb } from '../core/offline/db';
import { isTempId } from '../core/offline/ids';
import { createNotesStore, type NotesStore } from '../core/stores/notes/store';
import type { NoteRecord, View } from '../core/stores/notes/types';
import { useToastStore } from '../core/ui/toast';
import { recordRequests, resetPage, uniqueName } from './session';

interface World {
  shelfA: string;
  shelfB: string;
  /** Root notebook on shelf A, its child, and a root notebook on shelf B. */
  nbA: string;
  nbA1: string;
  nbB: string;
  tag: string;
  ids: Record<string, string>;
}

let world: World;
let store: NotesStore;

const id = (record: { id: unknown }): string => String(record.id);
const meta = (noteId: string): Promise<NoteMeta> => noteApi.getMeta(noteId);
const s = () => store.getState();
const toasts = () => useToastStore.getState().toasts.map((x) => [x.kind, x.message]);

async function note(notebookId: string, title: string, content = serializeHtmlContent(`<p>${title} body</p>`), type = 'note'): Promise<string> {
  return id(await noteApi.create({ notebook_id: notebookId, title, content, type }));
}

/** A library with one note of every kind a view tells apart. */
async function seed(): Promise<World> {
  const account = await authApi.register({ username: uniqueName('list'), password: 'list-pass-1', language: 'en-US' });
  setTokens(account.access_token, account.refresh_token);
  const shelfA = id(await shelfApi.create({ name: 'A' }));
  const shelfB = id(await shelfApi.create({ name: 'B' }));
  const nbA = id(await notebookApi.create({ shelf_id: shelfA, name: 'Alpha', parent_id: null }));
  const nbA1 = id(await notebookApi.create({ shelf_id: shelfA, name: 'Alpha child', parent_id: nbA }));
  const nbB = id(await notebookApi.create({ shelf_id: shelfB, name: 'Beta', parent_id: null }));
  const nbGone = id(await notebookApi.create({ shelf_id: shelfB, name: 'Gone', parent_id: null }));
  const tag = id(await tagApi.create({ name: 'urgent' }));
  const ids: Record<string, string> = {
    plain: await note(nbA, 'plain'),
    starred: await note(nbA, 'starred'),
    tagged: await note(nbA, 'tagged'),
    child: await note(nbA1, 'child'),
    beta: await note(nbB, 'beta'),
    todo: await note(nbA, 'todo list', '{"items":[]}', 'todo'),
    trashed: await note(nbA, 'trashed'),
    orphan: await note(nbGone, 'orphan'),
    pinned: await note(nbB, 'pinned'),
  };
  await noteApi.update(ids.starred as string, { starred: true });
  await noteApi.update(ids.tagged as string, { tags: [tag] });
  await noteApi.update(ids.pinned as string, { pinned: 1 });
  await noteApi.softDelete(ids.trashed as string);
  await noteApi.softDelete(ids.orphan as string);
  await notebookApi.delete(nbGone);
  return { shelfA, shelfB, nbA, nbA1, nbB, tag, ids };
}

const names = (notes: readonly NoteRecord[]): string[] => notes.map((n) => n.title);

async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 20));
  });
}

/** Waits for a condition that a round trip to the server makes true. */
async function until(check: () => boolean | Promise<boolean>, what: string): Promise<void> {
  for (let i = 0; i < 100; i += 1) {
    if (await check()) return;
    await settle();
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function showList(view: View): Promise<void> {
  await s().fetchNotebooks();
  await s().fetchShelves();
  await s().fetchTags();
  await s().selectView(view);
  render(createElement(I18nextProvider, { i18n }, createElement(NotesStoreProvider, { store }, createElement('div', { style: { height: 700 } }, createElement(NoteList)))));
  await settle();
}

const row = (noteId: string): HTMLElement => {
  const found = document.querySelector<HTMLElement>(`[data-note-id="${noteId}"]`);
  if (!found) throw new Error(`no row for ${noteId}`);
  return found;
};

beforeEach(async () => {
  resetPage();
  await i18nReady;
  await i18n.changeLanguage('en-US');
  world = await seed();
  store = createNotesStore({ db: createOfflineDb({ factory: () => new IDBFactory() }), isOnline: () => true, clientId: () => 'c-list', deviceId: () => 'd-list' });
  useToastStore.setState({ toasts: [] });
  vi.spyOn(window, 'confirm').mockReturnValue(true);
  vi.spyOn(window, 'alert').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  for (const toast of useToastStore.getState().toasts) useToastStore.getState().dismiss(toast.id);
  vi.restoreAllMocks();
});

describe('each view lists what the server filters for it', () => {
  it.each<[string, (w: World) => View, string[]]>([
    ['recent: every live note but the to-do list, pinned first, then the latest change', () => ({ kind: 'recent' }), ['pinned', 'tagged', 'starred', 'beta', 'child', 'plain']],
    ['a notebook: its own notes only, not its child notebook’s', (w) => ({ kind: 'notebook', notebook_id: w.nbA }), ['tagged', 'starred', 'plain']],
    ['a shelf: the notes of all its notebooks, at any depth', (w) => ({ kind: 'shelf', shelf_id: w.shelfA }), ['tagged', 'starred', 'child', 'plain']],
    ['starred', () => ({ kind: 'starred' }), ['starred']],
    ['a tag', (w) => ({ kind: 'tag', tag_id: w.tag }), ['tagged']],
    ['the trash', () => ({ kind: 'trash' }), ['orphan', 'trashed']],
  ])('%s', async (_what, viewOf, expected) => {
    await s().fetchNotebooks();
    await s().selectView(viewOf(world));
    expect(names(s().notes)).toEqual(expected);
  });

  it('the trash marks the note whose notebook is gone, and only that one', async () => {
    await s().selectView({ kind: 'trash' });
    const flags = Object.fromEntries(s().notes.map((n) => [n.title, Number(n.is_orphaned)]));
    expect(flags).toEqual({ orphan: 1, trashed: 0 });
  });

  it('rows carry what they show: preview and word count computed by the server', async () => {
    await s().selectView({ kind: 'notebook', notebook_id: world.nbA });
    expect(s().notes.find((n) => n.title === 'plain')).toMatchObject({ preview: 'plain body', word_count: 9 });
  });
});

describe('the list’s calls, through its buttons and menus', () => {
  it('restoring the orphan asks for a notebook and the server puts it there', async () => {
    await showList({ kind: 'trash' });
    const orphan = world.ids.orphan as string;
    fireEvent.click(within(row(orphan)).getByRole('button', { name: 'Restore' }));
    const dialog = await screen.findByRole('dialog');
    fireEvent.click(within(dialog).getByText('Beta'));
    await until(async () => Number((await meta(orphan)).is_deleted) === 0, 'the restore');
    expect((await meta(orphan)).notebook_id).toBe(world.nbB);
    await until(() => s().currentView.kind === 'notebook', 'the notebook view');
    expect(s().currentView).toEqual({ kind: 'notebook', notebook_id: world.nbB });
    await until(() => names(s().notes).includes('orphan'), 'the restored note in its notebook');
  });

  it('restoring a note whose notebook exists puts it back in place without asking', async () => {
    await showList({ kind: 'trash' });
    const trashed = world.ids.trashed as string;
    fireEvent.contextMenu(row(trashed));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Restore' }));
    await until(async () => Number((await meta(trashed)).is_deleted) === 0, 'the restore');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect((await meta(trashed)).notebook_id).toBe(world.nbA);
  });

  it('delete for good from the trash menu: gone from the server', async () => {
    await showList({ kind: 'trash' });
    const trashed = world.ids.trashed as string;
    fireEvent.contextMenu(row(trashed));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete permanently' }));
    await until(async () => (await meta(trashed).then(() => 200, getErrorStatus)) === 404, 'the deletion');
    expect(window.confirm).toHaveBeenCalledWith('Permanently delete "trashed"? This cannot be undone.');
    expect(document.querySelector(`[data-note-id="${trashed}"]`)).toBeNull();
  });

  it('move to trash from the row menu, and the star button', async () => {
    await showList({ kind: 'notebook', notebook_id: world.nbA });
    const plain = world.ids.plain as string;
    fireEvent.mouseEnter(row(plain));
    fireEvent.click(within(row(plain)).getByRole('button', { name: 'Star' }));
    await until(async () => Number((await noteApi.get<NoteRecord>(plain)).starred) === 1, 'the star');
    fireEvent.contextMenu(row(plain));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Move to Trash' }));
    await until(async () => Number((await meta(plain)).is_deleted) === 1, 'the trashing');
    expect(document.querySelector(`[data-note-id="${plain}"]`)).toBeNull();
  });

  it('duplicate: the copy is on the server with the same content and opens', async () => {
    await showList({ kind: 'notebook', notebook_id: world.nbA });
    fireEvent.contextMenu(row(world.ids.plain as string));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Duplicate' }));
    await until(() => s().notes.length === 4, 'the copy');
    const copy = s().notes[0] as NoteRecord;
    expect(s().currentNoteId).toBe(copy.id);
    const onServer = await noteApi.get<NoteRecord>(copy.id);
    expect(onServer).toMatchObject({ title: 'plain (copy)', content: serializeHtmlContent('<p>plain body</p>'), notebook_id: world.nbA });
  });

  it('a meeting note: type recording, the next free meeting title, empty content', async () => {
    await noteApi.create({ notebook_id: world.nbA, title: '会议记录 2', content: '', type: 'recording' });
    await showList({ kind: 'notebook', notebook_id: world.nbA });
    fireEvent.click(screen.getByRole('button', { name: 'New' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Meeting' }));
    await until(() => s().notes.some((n) => n.title === '会议记录 3' && !isTempId(n.id)), 'the meeting note');
    const created = s().notes.find((n) => n.title === '会议记录 3') as NoteRecord;
    expect(await noteApi.get<NoteRecord>(created.id)).toMatchObject({ type: 'recording', content: '', notebook_id: world.nbA });
    expect(s().currentNoteId).toBe(created.id);
  });

  it('import: two Markdown/text files become notes with readable previews, the PDF is skipped', async () => {
    await showList({ kind: 'shelf', shelf_id: world.shelfB });
    const input = document.querySelector('input[type="file"]') as HTMLInputElement;
    const files = [new File(['# Agenda\n\n- one\n- two'], 'agenda.md'), new File(['just text'], 'memo.txt'), new File(['%PDF-1.7'], 'scan.pdf')];
    fireEvent.change(input, { target: { files } });
    await until(() => toasts().length > 0, 'the import report');
    expect(toasts()).toEqual([['success', 'Imported 2 notes, skipped 1 file']]);
    const { items } = await noteApi.list<NoteRecord>({ notebook_id: world.nbB });
    const agenda = items.find((n) => n.title === 'agenda') as NoteRecord;
    expect(agenda).toMatchObject({ type: 'note', preview: 'Agenda' });
    expect(parseNoteContent((await noteApi.get<NoteRecord>(agenda.id)).content).html).toContain('<li>two</li>');
    expect(items.find((n) => n.title === 'memo')).toMatchObject({ preview: 'just text' });
    await until(() => names(s().notes).includes('agenda'), 'the list to show the imported notes');
  });

  it('batch: move to a notebook, add a tag, then move to trash', async () => {
    await showList({ kind: 'notebook', notebook_id: world.nbA });
    const [plain, tagged] = [world.ids.plain as string, world.ids.tagged as string];
    const requests = recordRequests();
    const select = () => {
      fireEvent.click(screen.getByRole('button', { name: 'Select' }));
      fireEvent.click(row(plain));
      fireEvent.click(row(tagged));
    };

    select();
    fireEvent.click(within(screen.getByRole('toolbar')).getByRole('button', { name: 'Add tag' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'urgent' }));
    await until(async () => ((await noteApi.get<NoteRecord>(plain)).tags ?? []).includes(world.tag), 'the tag');

    select();
    fireEvent.click(within(screen.getByRole('toolbar')).getByRole('button', { name: 'Move to notebook' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Beta' }));
    await until(async () => (await meta(plain)).notebook_id === world.nbB && (await meta(tagged)).notebook_id === world.nbB, 'the move');
    expect(requests.sent.filter((r) => r.method === 'POST' && r.url.endsWith('/move')).length).toBe(2);
    await until(() => !names(s().notes).includes('plain'), 'the moved notes to leave the list');

    await s().selectView({ kind: 'notebook', notebook_id: world.nbB });
    await settle();
    select();
    fireEvent.click(within(screen.getByRole('toolbar')).getByRole('button', { name: 'Move to Trash' }));
    await until(async () => Number((await meta(plain)).is_deleted) === 1 && Number((await meta(tagged)).is_deleted) === 1, 'the batch trash');
    requests.stop();
  });
});
