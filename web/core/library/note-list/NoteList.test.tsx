// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { IDBFactory } from 'fake-indexeddb';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api/http';
import { fakeAdapter, type SeenRequest } from '../../api/test-adapter';
import { parseNoteContent } from '../../content/envelope';
import { i18n, i18nReady } from '../../i18n';
import { createOfflineDb } from '../../offline/db';
import { createNotesStore, type NotesStore } from '../../stores/notes/store';
import type { NoteRecord, NotebookRecord, View } from '../../stores/notes/types';
import { useToastStore } from '../../ui/toast';
import { NotesStoreProvider } from '../store-context';
import { NOTE_DRAG_TYPE } from './drag';
import { NoteList } from './NoteList';

// The list over a real notes store; the server is a small fake that answers what the list asks.

const NOW = Date.now();
const note = (id: string, fields: Partial<NoteRecord> = {}): NoteRecord => ({
  id,
  notebook_id: 'b1',
  title: `Note ${id}`,
  preview: `preview of ${id}`,
  content: '',
  word_count: 12,
  starred: 0,
  pinned: 0,
  is_deleted: 0,
  type: 'note',
  created_at: NOW - 3_600_000,
  updated_at: NOW - 5 * 60_000,
  rev: 1,
  tags: [],
  ...fields,
});
const notebook = (id: string, fields: Partial<NotebookRecord> = {}): NotebookRecord => ({ id, shelf_id: 's1', parent_id: null, name: `Book ${id}`, note_count: 3, ...fields });

let listed: NoteRecord[];
let seen: SeenRequest[];
let store: NotesStore;
let counter: number;
const originalAdapter = api.defaults.adapter;

function serverAnswer(request: SeenRequest) {
  const path = request.url.split('?')[0] ?? '';
  const body = (request.body ?? {}) as Record<string, unknown>;
  if (request.method === 'GET' && path === '/notes') return { status: 200, body: { items: listed, total: listed.length } };
  if (request.method === 'GET' && /^\/(notebooks|shelves|tags)$/.test(path)) return { status: 200, body: { items: [] } };
  if (request.method === 'POST' && path === '/notes') {
    counter += 1;
    return { status: 201, body: note(`new${counter}`, { title: String(body.title), type: String(body.type), notebook_id: String(body.notebook_id), preview: null, word_count: 0 }) };
  }
  if (request.method === 'POST' && path === '/notes/bulk') {
    const items = (body.notes as { title: string }[]).map((entry, i) => note(`imp${i}`, { title: entry.title }));
    return { status: 201, body: { items } };
  }
  if (request.method === 'POST' && /^\/notes\/[^/]+\/restore$/.test(path)) return { status: 200, body: {} };
  if (request.method === 'DELETE') return { status: 204 };
  return { status: 404, body: { error: 'NOT_FOUND' } };
}

async function show(state: Partial<{ view: View; notes: NoteRecord[]; notebooks: NotebookRecord[] }> = {}) {
  listed = state.notes ?? [];
  store.setState({ currentView: state.view ?? { kind: 'notebook', notebook_id: 'b1' }, notebooks: state.notebooks ?? [notebook('b1')] });
  const view = render(
    <I18nextProvider i18n={i18n}>
      <NotesStoreProvider store={store}>
        <div style={{ height: 700 }}>
          <NoteList />
        </div>
      </NotesStoreProvider>
    </I18nextProvider>,
  );
  await settle();
  return view;
}

/** Lets the store's requests and the resulting renders finish. */
async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

const rows = () => Array.from(document.querySelectorAll<HTMLElement>('[data-note-id]'));
const row = (id: string) => document.querySelector<HTMLElement>(`[data-note-id="${id}"]`) as HTMLElement;
const sent = (method: string, pattern: RegExp) => seen.filter((r) => r.method === method && pattern.test(r.url));
const toasts = () => useToastStore.getState().toasts.map((x) => [x.kind, x.message]);

beforeEach(async () => {
  await i18nReady;
  await i18n.changeLanguage('en-US');
  const fake = fakeAdapter(serverAnswer);
  seen = fake.seen;
  api.defaults.adapter = fake.adapter;
  counter = 0;
  store = createNotesStore({ db: createOfflineDb({ factory: () => new IDBFactory() }), isOnline: () => true });
  useToastStore.setState({ toasts: [] });
  vi.spyOn(window, 'confirm').mockReturnValue(true);
  vi.spyOn(window, 'alert').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  api.defaults.adapter = originalAdapter;
  for (const toast of useToastStore.getState().toasts) useToastStore.getState().dismiss(toast.id);
  vi.restoreAllMocks();
});

describe('what the list shows', () => {
  it('fetches the view at mount and shows title, sub-line, rows and footer', async () => {
    await show({
      view: { kind: 'notebook', notebook_id: 'b1' },
      notebooks: [notebook('b1', { name: 'Projects' }), notebook('b2', { parent_id: 'b1', name: 'Archive', note_count: 4 })],
      notes: [note('a', { title: 'Alpha', pinned: 1, updated_at: NOW - 59 * 60_000 }), note('b', { title: '', preview: null, word_count: 0 })],
    });
    expect(sent('GET', /^\/notes$/)).toHaveLength(1);
    expect(screen.getByRole('heading').textContent).toBe('Projects');
    expect(screen.getByText('1 notebook · 2 notes')).toBeTruthy();
    expect(within(row('a')).getByText('Alpha')).toBeTruthy();
    expect(within(row('a')).getByText('📌')).toBeTruthy();
    expect(within(row('a')).getByText('59 min ago · 12 words')).toBeTruthy();
    expect(within(row('b')).getByText('Untitled')).toBeTruthy();
    expect(within(row('b')).getByText('No content')).toBeTruthy();
    const child = document.querySelector('[data-child-notebook-id="b2"]') as HTMLElement;
    expect(within(child).getByText('4 notes')).toBeTruthy();
  });

  it('the go-up button leads from a root notebook to its shelf', async () => {
    await show({ view: { kind: 'notebook', notebook_id: 'b1' }, notebooks: [notebook('b1')] });
    fireEvent.click(screen.getByRole('button', { name: 'Up one level' }));
    await settle();
    expect(store.getState().currentView).toEqual({ kind: 'shelf', shelf_id: 's1' });
  });

  it('an empty view says so; a view still loading says that instead', async () => {
    await show({ notes: [] });
    expect(screen.getByText('No notes here')).toBeTruthy();
    act(() => store.setState({ notesLoading: true }));
    expect(screen.getByRole('status').textContent).toContain('Loading…');
  });

  it('received shares that cannot be loaded show the reason in place of a list', async () => {
    await show({ view: { kind: 'shared' }, notes: [note('n1', { title: 'not shared with me' })] });
    expect(rows()).toEqual([]);
    expect(screen.getByRole('alert').textContent).toBe('Could not load these notes: NOT_FOUND');
  });

  it('of 10,000 notes only the rows near the visible part are in the page', async () => {
    const many = Array.from({ length: 10_000 }, (_, i) => note(`m${i}`, { updated_at: NOW - i * 1000 }));
    await show({ notes: [] });
    act(() => store.setState({ notes: many }));
    expect(rows().length).toBeGreaterThan(5);
    expect(rows().length).toBeLessThan(20);
    expect(screen.getByText('10000 notes')).toBeTruthy();
  });

  it('the filter matches title or preview, ignoring case, and child notebooks by name', async () => {
    await show({
      notebooks: [notebook('b1'), notebook('b2', { parent_id: 'b1', name: 'Plans' }), notebook('b3', { parent_id: 'b1', name: 'Other' })],
      notes: [note('a', { title: 'Travel plan' }), note('b', { title: 'Shopping', preview: 'PLANE tickets' }), note('c', { title: 'Misc' })],
    });
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'plan' } });
    expect(rows().map((r) => r.dataset.noteId)).toEqual(['a', 'b']);
    expect(Array.from(document.querySelectorAll<HTMLElement>('[data-child-notebook-id]')).map((r) => r.dataset.childNotebookId)).toEqual(['b2']);
    fireEvent.click(screen.getByRole('button', { name: 'Clear filter' }));
    expect(rows()).toHaveLength(3);
  });
});

describe('rows', () => {
  it('a click opens the note; a notebook row is selected by a click and entered by a double click', async () => {
    await show({ notebooks: [notebook('b1'), notebook('b2', { parent_id: 'b1' })], notes: [note('a')] });
    fireEvent.click(row('a'));
    expect(store.getState().currentNoteId).toBe('a');
    const child = document.querySelector('[data-child-notebook-id="b2"]') as HTMLElement;
    fireEvent.click(child);
    expect(child.getAttribute('aria-selected')).toBe('true');
    expect(store.getState().currentView).toEqual({ kind: 'notebook', notebook_id: 'b1' });
    fireEvent.doubleClick(child);
    await settle();
    expect(store.getState().currentView).toEqual({ kind: 'notebook', notebook_id: 'b2' });
  });

  it('the menu of a note offers duplicate and trash; a meeting note has no duplicate', async () => {
    await show({ notes: [note('a'), note('m', { type: 'recording' })] });
    fireEvent.contextMenu(row('a'), { clientX: 40, clientY: 50 });
    expect(within(screen.getByRole('menu')).getAllByRole('menuitem').map((b) => b.textContent)).toEqual(['Duplicate', 'Move to Trash']);
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.contextMenu(row('m'));
    expect(within(screen.getByRole('menu')).getAllByRole('menuitem').map((b) => b.textContent)).toEqual(['Move to Trash']);
  });

  it('a long press opens the menu too', async () => {
    await show({ notes: [note('a')] });
    vi.useFakeTimers();
    try {
      fireEvent.touchStart(row('a'), { touches: [{ clientX: 30, clientY: 40 }] });
      act(() => vi.advanceTimersByTime(499));
      expect(screen.queryByRole('menu')).toBeNull();
      act(() => vi.advanceTimersByTime(1));
      expect(screen.getByRole('menu')).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it('in the trash the menu offers only restore and delete for good', async () => {
    await show({ view: { kind: 'trash' }, notes: [note('a', { is_deleted: 1 })] });
    fireEvent.contextMenu(row('a'));
    expect(within(screen.getByRole('menu')).getAllByRole('menuitem').map((b) => b.textContent)).toEqual(['Restore', 'Delete permanently']);
    expect(within(row('a')).queryByRole('button', { name: 'Star' })).toBeNull();
  });

  it('restoring a note whose notebook is gone asks for a notebook first, then restores into it', async () => {
    await show({ view: { kind: 'trash' }, notebooks: [notebook('b1'), notebook('b9', { name: 'Inbox', icon: '📥' })], notes: [note('o', { is_deleted: 1, is_orphaned: 1, notebook_id: 'gone' })] });
    fireEvent.click(within(row('o')).getByRole('button', { name: 'Restore' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Restore to which notebook?')).toBeTruthy();
    expect(sent('POST', /restore/)).toHaveLength(0);
    fireEvent.click(within(dialog).getByText('Inbox'));
    await settle();
    expect(sent('POST', /restore/).map((r) => [r.url, r.body])).toEqual([['/notes/o/restore', { notebook_id: 'b9' }]]);
    expect(store.getState().currentView).toEqual({ kind: 'notebook', notebook_id: 'b9' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('cancelling the notebook question restores nothing', async () => {
    await show({ view: { kind: 'trash' }, notebooks: [], notes: [note('o', { is_deleted: 1, is_orphaned: 1 })] });
    fireEvent.click(within(row('o')).getByRole('button', { name: 'Restore' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('No notebooks yet — please create one first')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await settle();
    expect(sent('POST', /restore/)).toHaveLength(0);
    expect(row('o')).toBeTruthy();
  });

  it('dragging a note carries its id and title and allows a move', async () => {
    await show({ notes: [note('a', { title: 'Alpha' })] });
    const data = new Map<string, string>();
    const dataTransfer = { setData: (k: string, v: string) => data.set(k, v), setDragImage: vi.fn(), effectAllowed: 'all' };
    fireEvent.dragStart(row('a'), { dataTransfer });
    expect(Object.fromEntries(data)).toEqual({ [NOTE_DRAG_TYPE]: 'a', 'text/plain': 'Alpha' });
    expect(dataTransfer.effectAllowed).toBe('move');
    expect(dataTransfer.setDragImage).toHaveBeenCalledTimes(1);
  });
});

describe('the new menu', () => {
  const pick = async (label: string) => {
    fireEvent.click(screen.getByRole('button', { name: 'New' }));
    fireEvent.click(screen.getByRole('menuitem', { name: label }));
    await settle();
  };

  it('a meeting note gets the next free meeting title and opens', async () => {
    await show({ notes: [note('x', { title: '会议记录' }), note('y', { title: '会议记录 3' }), note('z', { title: '会议记录 x' })] });
    await pick('Meeting');
    expect(sent('POST', /^\/notes$/).map((r) => r.body)).toEqual([{ notebook_id: 'b1', title: '会议记录 4', content: '', type: 'recording' }]);
    expect(store.getState().currentNoteId).toBe('new1');
  });

  it('a mind map in a shelf view goes to the shelf’s first root notebook', async () => {
    await show({ view: { kind: 'shelf', shelf_id: 's2' }, notebooks: [notebook('b1'), notebook('c1', { shelf_id: 's2', parent_id: 'c0' }), notebook('c0', { shelf_id: 's2' })] });
    await pick('Mind map');
    expect(sent('POST', /^\/notes$/).map((r) => (r.body as { notebook_id: string; type: string }).notebook_id + ':' + (r.body as { type: string }).type)).toEqual(['c0:mindmap']);
  });

  it('without any notebook: the notice, and nothing is created', async () => {
    await show({ view: { kind: 'recent' }, notebooks: [] });
    await pick('Note');
    expect(window.alert).toHaveBeenCalledWith('No notebooks yet — please create one first');
    expect(sent('POST', /^\/notes/)).toHaveLength(0);
  });

  it('import: a.md, b.txt and c.pdf import two notes and report one skipped file', async () => {
    await show({ notes: [] });
    const input = document.querySelector('input[type="file"]') as HTMLInputElement;
    const files = [new File(['# A'], 'a.md'), new File(['bee'], 'b.txt'), new File(['%PDF'], 'c.pdf')];
    fireEvent.change(input, { target: { files } });
    await settle();
    const bulk = sent('POST', /^\/notes\/bulk$/);
    expect(bulk).toHaveLength(1);
    const body = bulk[0]?.body as { notebook_id: string; notes: { title: string; content: string; type: string }[] };
    expect(body.notebook_id).toBe('b1');
    expect(body.notes.map((n) => [n.title, n.type, parseNoteContent(n.content).html.trim()])).toEqual([
      ['a', 'note', '<h1>A</h1>'],
      ['b', 'note', '<p>bee</p>'],
    ]);
    expect(toasts()).toEqual([['success', 'Imported 2 notes, skipped 1 file']]);
  });

  it('import of a binary x.md: nothing garbled is sent, the file is named, the rest is imported', async () => {
    await show({ notes: [] });
    const input = document.querySelector('input[type="file"]') as HTMLInputElement;
    fireEvent.change(input, { target: { files: [new File([new Uint8Array([0x89, 0x50, 0x00, 0xff])], 'x.md'), new File(['ok'], 'y.md')] } });
    await settle();
    const body = sent('POST', /^\/notes\/bulk$/)[0]?.body as { notes: { title: string }[] };
    expect(body.notes.map((n) => n.title)).toEqual(['y']);
    expect(toasts()).toEqual([
      ['success', 'Imported 1 note, skipped 1 file'],
      ['error', 'Skipped, not UTF-8 text: x.md'],
    ]);
  });
});

describe('select mode', () => {
  it('rows toggle their selection; the bar counts them and trashes them after asking', async () => {
    await show({ notebooks: [notebook('b1'), notebook('b2', { parent_id: 'b1' })], notes: [note('a'), note('b'), note('c')] });
    fireEvent.click(screen.getByRole('button', { name: 'Select' }));
    expect(document.querySelector('[data-child-notebook-id]')).toBeNull();
    const bar = screen.getByRole('toolbar');
    expect((within(bar).getByRole('button', { name: 'Move to Trash' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(row('a'));
    fireEvent.click(row('c'));
    expect(within(bar).getByText('2 selected')).toBeTruthy();
    fireEvent.click(within(bar).getByRole('button', { name: 'Move to Trash' }));
    await settle();
    expect(window.confirm).toHaveBeenCalledWith('Move 2 selected note(s) to Trash?');
    expect(sent('DELETE', /^\/notes\//).map((r) => r.url).sort()).toEqual(['/notes/a', '/notes/c']);
    expect(rows().map((r) => r.dataset.noteId)).toEqual(['b']);
    expect(store.getState().isSelectMode).toBe(false);
  });

  it('select all takes every note without a filter, and only the shown ones with one', async () => {
    await show({ notes: [note('a', { title: 'plan A' }), note('b', { title: 'other' }), note('c', { title: 'plan C' })] });
    fireEvent.click(screen.getByRole('button', { name: 'Select' }));
    const bar = screen.getByRole('toolbar');
    fireEvent.click(within(bar).getByRole('button', { name: 'Select all' }));
    expect([...store.getState().selectedNoteIds].sort()).toEqual(['a', 'b', 'c']);
    fireEvent.click(within(bar).getByRole('button', { name: 'Exit selection' }));
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'PLAN' } });
    fireEvent.click(screen.getByRole('button', { name: 'Select' }));
    fireEvent.click(within(screen.getByRole('toolbar')).getByRole('button', { name: 'Select all' }));
    expect([...store.getState().selectedNoteIds].sort()).toEqual(['a', 'c']);
    expect(screen.getByText('2 selected')).toBeTruthy();
  });

  it('the move popover lists the notebooks, or says there are none', async () => {
    await show({ notebooks: [], view: { kind: 'recent' }, notes: [note('a')] });
    fireEvent.click(screen.getByRole('button', { name: 'Select' }));
    fireEvent.click(row('a'));
    fireEvent.click(within(screen.getByRole('toolbar')).getByRole('button', { name: 'Move to notebook' }));
    expect(screen.getByText('No notebooks available')).toBeTruthy();
    fireEvent.click(within(screen.getByRole('toolbar')).getByRole('button', { name: 'Add tag' }));
    expect(screen.queryByText('No notebooks available')).toBeNull();
    expect(screen.getByText('No tags')).toBeTruthy();
  });
});
