// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { RouterProvider, createMemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api/http';
import { fakeAdapter } from '../api/test-adapter';
import { i18n, i18nReady } from '../i18n';
import { useNotesStore } from '../stores/notes';
import { initialNotesData } from '../stores/notes/state';
import type { NoteRecord } from '../stores/notes/types';
import { DEFAULT_UI_PREFS, useUiPrefsStore } from '../stores/ui-prefs';
import { MobileShell } from './MobileShell';
import { SAVED_DOT_MS, SAVE_STATUS_EVENT } from './save-status';
import { nextThemeMode } from './MobileEditorHeader';

vi.mock('../library', () => ({
  LibrarySidebar: () => <div data-testid="library-sidebar" />,
  NoteList: () => <div data-testid="note-list" />,
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let container: HTMLElement;
const realAdapter = api.defaults.adapter;
const q = (id: string) => container.querySelector<HTMLElement>(`[data-testid="${id}"]`);

const note = (id: string): NoteRecord => ({ id, notebook_id: 'nb-1', title: 'Groceries', content: 'milk', created_at: 1, updated_at: 1, starred: 0 });

async function render(): Promise<void> {
  container = document.createElement('div');
  document.body.append(container);
  const router = createMemoryRouter([{ path: '/', element: <MobileShell /> }]);
  root = createRoot(container);
  await act(async () => {
    root?.render(
      <I18nextProvider i18n={i18n}>
        <RouterProvider router={router} />
      </I18nextProvider>,
    );
  });
}

beforeEach(async () => {
  await i18nReady;
  await i18n.changeLanguage('en-US');
  api.defaults.adapter = fakeAdapter((request) => (request.url === '/mail/important' ? { status: 200, body: { has_important: true } } : { status: 404 })).adapter;
  useUiPrefsStore.setState({ ...DEFAULT_UI_PREFS });
  useNotesStore.setState({ ...initialNotesData(), notebooks: [{ id: 'nb-1', shelf_id: null, parent_id: null, name: 'Home' }] });
});

afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  container.remove();
  api.defaults.adapter = realAdapter;
  vi.useRealTimers();
});

describe('mobile frame', () => {
  it('list → sidebar → list, opening a note shows its editor without the tab bar, back returns to the list', async () => {
    await render();
    expect(q('note-list')).not.toBeNull();
    expect(q('mobile-tab-bar')).not.toBeNull();
    act(() => q('mobile-sidebar-open')?.click());
    expect(q('library-sidebar')).not.toBeNull();
    expect(q('mobile-sidebar-done')?.textContent).toBe('Done');
    act(() => q('mobile-sidebar-done')?.click());
    expect(q('note-list')).not.toBeNull();

    act(() => useNotesStore.setState({ currentNoteId: 'n1', currentNote: note('n1') }));
    expect(q('mobile-editor')).not.toBeNull();
    expect(q('mobile-tab-bar')).toBeNull();
    expect(q('mobile-notebook-name')?.textContent).toBe('Home');
    expect(q('editor-column')).not.toBeNull();
    act(() => q('mobile-back')?.click());
    expect(q('note-list')).not.toBeNull();
    expect(q('mobile-tab-bar')).not.toBeNull();
  });

  it('the tab bar switches modules; leaving the notes module comes back to the list; the mail dot hides on the mail tab', async () => {
    await render();
    await act(async () => {
      await new Promise((r) => setTimeout(r, 10));
    });
    expect(q('tab-mail-dot')).not.toBeNull();
    act(() => useNotesStore.setState({ currentNoteId: 'n1', currentNote: note('n1') }));
    expect(q('mobile-editor')).not.toBeNull();
    act(() => useUiPrefsStore.getState().setCurrentModule('mail'));
    expect(q('module-mail')).not.toBeNull();
    expect(q('tab-mail')?.dataset.active).toBe('true');
    expect(q('tab-mail-dot')).toBeNull();
    act(() => q('tab-note')?.click());
    expect(q('note-list')).not.toBeNull();
  });

  it('the save dot follows the editor status and a saved dot goes after 2 s', async () => {
    useNotesStore.setState({ currentNoteId: 'n1', currentNote: note('n1') });
    await render();
    act(() => useNotesStore.setState({ currentNoteId: 'n2', currentNote: note('n2') }));
    vi.useFakeTimers();
    const status = (state: string) => act(() => void window.dispatchEvent(new CustomEvent(SAVE_STATUS_EVENT, { detail: { state } })));
    status('saving');
    expect(q('save-dot')?.dataset.state).toBe('saving');
    status('saved');
    expect(q('save-dot')?.dataset.state).toBe('saved');
    act(() => vi.advanceTimersByTime(SAVED_DOT_MS));
    expect(q('save-dot')).toBeNull();
    status('error');
    expect(q('save-dot')?.dataset.state).toBe('error');
    status('dirty');
    expect(q('save-dot')).toBeNull();
  });

  it.each([
    ['light', 'dark'],
    ['dark', 'system'],
    ['system', 'light'],
    ['nonsense', 'light'],
  ])('theme toggle %s → %s', (from, to) => {
    expect(nextThemeMode(from)).toBe(to);
  });
});
