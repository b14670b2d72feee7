// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { RouterProvider, createMemoryRouter, useLocation } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api/http';
import { type Handler, fakeAdapter } from '../api/test-adapter';
import type { DesktopBridge } from '../host/desktop-bridge';
import { i18n, i18nReady } from '../i18n';
import { useNotesStore } from '../stores/notes';
import { initialNotesData } from '../stores/notes/state';
import type { NoteRecord } from '../stores/notes/types';
import { DEFAULT_SERVER_INFO, useServerInfoStore } from '../stores/server-info';
import { DEFAULT_UI_PREFS, useUiPrefsStore } from '../stores/ui-prefs';
import { AppShell } from './AppShell';
import { CAPACITY_DISMISSED_KEY } from './capacity';
import { DesktopShell } from './DesktopShell';
import { PlaceholderFrame } from './PlaceholderFrame';

// The library panes are their own components with their own tests.
vi.mock('../library', () => ({
  LibrarySidebar: () => <div data-testid="library-sidebar" />,
  NoteList: () => <div data-testid="note-list" />,
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let currentRouter: { state: { location: { pathname: string } } } | undefined;
let container: HTMLElement;
let handler: Handler;
const realAdapter = api.defaults.adapter;
const invoked: { cmd: string; args: unknown }[] = [];

const q = (id: string) => container.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const frame = () => q('main-frame');

function SettingsProbe() {
  const location = useLocation();
  return <div data-testid="settings-page">{JSON.stringify(location.state ?? null)}</div>;
}

async function render(shell: 'desktop' | 'app' = 'desktop', options: { placeholders?: boolean; at?: string } = {}): Promise<void> {
  container = document.createElement('div');
  document.body.append(container);
  const router = createMemoryRouter(
    [
      { path: '/', element: shell === 'desktop' ? <DesktopShell /> : <AppShell /> },
      { path: '/settings', element: options.placeholders ? <PlaceholderFrame name="settings" /> : <SettingsProbe /> },
      { path: '/calendar', element: options.placeholders ? <PlaceholderFrame name="calendar" /> : <div data-testid="calendar-page" /> },
    ],
    { initialEntries: [options.at ?? '/'] },
  );
  currentRouter = router;
  root = createRoot(container);
  await act(async () => {
    root?.render(
      <I18nextProvider i18n={i18n}>
        <RouterProvider router={router} />
      </I18nextProvider>,
    );
    await new Promise((r) => setTimeout(r, 0));
  });
}

async function settle(ms = 0): Promise<void> {
  await act(async () => {
    await new Promise((r) => setTimeout(r, ms));
  });
}

function press(init: KeyboardEventInit, target: EventTarget = window): void {
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  });
}

function menu(id: string): void {
  act(() => {
    window.dispatchEvent(new CustomEvent('tavrin:menu', { detail: id }));
  });
}

const note = (id: string, title: string): NoteRecord => ({ id, notebook_id: 'nb-1', title, content: '<p>body</p>', created_at: 1, updated_at: 1 });

beforeEach(async () => {
  await i18nReady;
  await i18n.changeLanguage('en-US');
  handler = () => ({ status: 404, body: { error: 'NOT_FOUND' } });
  api.defaults.adapter = fakeAdapter((request) => handler(request)).adapter;
  useUiPrefsStore.setState({ ...DEFAULT_UI_PREFS });
  useNotesStore.setState(initialNotesData());
  useServerInfoStore.setState({ info: null });
  invoked.length = 0;
  window.__TAVRIN_DESKTOP__ = {
    invoke: async (cmd: string, args: unknown) => {
      invoked.push({ cmd, args });
      return null;
    },
    window: { current: () => ({ label: 'main' }), onCloseRequested: () => () => undefined },
  } as unknown as DesktopBridge;
});

afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  container.remove();
  api.defaults.adapter = realAdapter;
  delete window.__TAVRIN_DESKTOP__;
  localStorage.clear();
});

describe('desktop frame', () => {
  it('the rail switches modules and marks the active one', async () => {
    await render();
    expect(frame()?.dataset.module).toBe('note');
    expect(q('module-note')).not.toBeNull();
    expect(q('library-sidebar')).not.toBeNull();
    expect(q('rail-note')?.dataset.active).toBe('true');
    act(() => q('rail-mail')?.click());
    expect(frame()?.dataset.module).toBe('mail');
    expect(q('module-mail')?.textContent).toBe(i18n.t('auth.comingSoon'));
    expect(q('rail-mail')?.dataset.active).toBe('true');
    expect(q('rail-note')?.dataset.active).toBeUndefined();
    expect(useUiPrefsStore.getState().currentModule).toBe('mail');
    act(() => q('rail-note')?.click());
    expect(q('module-note')).not.toBeNull();
  });

  it('rail tooltips name the shortcuts with Ctrl where there is no Command key', async () => {
    await render();
    act(() => {
      q('rail-mail')?.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    });
    await settle(450);
    expect(container.querySelector('[role="tooltip"]')?.textContent).toContain('Ctrl+Shift+2');
    expect(container.textContent).not.toContain('⌘');
  });

  it('focus mode hides the rail and the panes; the exit button leaves it', async () => {
    await render();
    act(() => useUiPrefsStore.getState().setFocusMode(true));
    expect(q('module-rail')).toBeNull();
    expect(q('sidebar-pane')).toBeNull();
    expect(q('note-list-pane')).toBeNull();
    expect(q('exit-focus')?.title).toBe('Exit focus mode (Esc)');
    act(() => useUiPrefsStore.getState().setRailInFocusMode(true));
    expect(q('module-rail')).not.toBeNull();
    act(() => q('exit-focus')?.click());
    expect(useUiPrefsStore.getState().focusMode).toBe(false);
    expect(q('exit-focus')).toBeNull();
    expect(q('sidebar-pane')).not.toBeNull();
  });

  it('dragging a pane handle resizes within its limits until the button is released', async () => {
    await render();
    const handle = q('sidebar-pane-handle') as HTMLElement;
    const mouse = (type: string, clientX: number, target: EventTarget = window) =>
      act(() => void target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX, button: 0 })));
    mouse('mousedown', 100, handle);
    mouse('mousemove', 150);
    expect(useUiPrefsStore.getState().sidebarWidth).toBe(290);
    mouse('mousemove', 400);
    expect(useUiPrefsStore.getState().sidebarWidth).toBe(360);
    mouse('mousemove', -500);
    expect(useUiPrefsStore.getState().sidebarWidth).toBe(180);
    mouse('mouseup', -500);
    mouse('mousemove', 160);
    expect(useUiPrefsStore.getState().sidebarWidth).toBe(180);
    expect(q('sidebar-pane')?.style.width).toBe('180px');
    mouse('mousedown', 0, q('note-list-pane-handle') as HTMLElement);
    mouse('mousemove', 1000);
    mouse('mouseup', 1000);
    expect(useUiPrefsStore.getState().noteListWidth).toBe(500);
  });

  it('keyboard: Ctrl+Shift+2 switches to mail outside a text field only; Ctrl+[ wraps; Ctrl+, opens settings', async () => {
    await render();
    const field = document.createElement('input');
    container.append(field);
    press({ key: '@', code: 'Digit2', ctrlKey: true, shiftKey: true }, field);
    expect(frame()?.dataset.module).toBe('note');
    press({ key: '@', code: 'Digit2', ctrlKey: true, shiftKey: true });
    expect(frame()?.dataset.module).toBe('mail');
    act(() => useUiPrefsStore.getState().setCurrentModule('note'));
    press({ key: '[', code: 'BracketLeft', ctrlKey: true });
    expect(frame()?.dataset.module).toBe('attach');
    press({ key: ',', code: 'Comma', ctrlKey: true });
    expect(q('settings-page')).not.toBeNull();
  });

  it('native menu ids: modules, focus, about with its tab', async () => {
    await render();
    menu('goto_task');
    expect(frame()?.dataset.module).toBe('task');
    menu('toggle_focus');
    expect(useUiPrefsStore.getState().focusMode).toBe(true);
    menu('no_such_item');
    expect(frame()?.dataset.module).toBe('task');
    menu('about');
    await settle();
    expect(q('settings-page')?.textContent).toBe('{"tab":"about"}');
  });

  it('native menu "new_note" creates a note in the first notebook and opens it; without a notebook nothing happens', async () => {
    const posts: unknown[] = [];
    handler = (request) => {
      if (request.method === 'POST' && request.url === '/notes') {
        posts.push(request.body);
        return { status: 201, body: { id: 'n-9', notebook_id: 'nb-1', title: '', type: 'note', content: '', rev: 1, created_at: 1, updated_at: 1 } };
      }
      if (request.method === 'GET' && request.url === '/notes/n-9') return { status: 200, body: { id: 'n-9', notebook_id: 'nb-1', title: '', content: '', rev: 1, created_at: 1, updated_at: 1 } };
      return { status: 200, body: { items: [] } };
    };
    await render();
    act(() => useUiPrefsStore.getState().setCurrentModule('mail'));
    menu('new_note');
    await settle(20);
    expect(posts).toEqual([]);
    expect(frame()?.dataset.module).toBe('mail');

    act(() => useNotesStore.setState({ notebooks: [{ id: 'nb-1', shelf_id: null, parent_id: null, name: 'Inbox' }, { id: 'nb-2', shelf_id: null, parent_id: null, name: 'Two' }] }));
    menu('new_note');
    await act(async () => {
      await vi.waitFor(() => expect(useNotesStore.getState().currentNoteId).toBe('n-9'));
    });
    expect(posts).toEqual([expect.objectContaining({ notebook_id: 'nb-1', title: '', type: 'note' })]);
    expect(frame()?.dataset.module).toBe('note');
  });

  it('"new_note" puts the caret into the new note’s title, away from the sidebar row that had it', async () => {
    handler = (request) => {
      if (request.method === 'POST' && request.url === '/notes') return { status: 201, body: { id: 'n-9', notebook_id: 'nb-1', title: '', type: 'note', content: '', rev: 1, created_at: 1, updated_at: 1 } };
      if (request.method === 'GET' && request.url === '/notes/n-9') return { status: 200, body: { id: 'n-9', notebook_id: 'nb-1', title: '', content: '', rev: 1, created_at: 1, updated_at: 1 } };
      return { status: 200, body: { items: [] } };
    };
    await render();
    const row = document.createElement('div');
    row.tabIndex = 0;
    container.append(row);
    row.focus();
    act(() => useNotesStore.setState({ notebooks: [{ id: 'nb-1', shelf_id: null, parent_id: null, name: 'Inbox' }] }));
    menu('new_note');
    for (let i = 0; i < 200 && (q('note-title') === null || document.activeElement !== q('note-title')); i += 1) await settle(20);
    expect(q('note-title')).not.toBeNull();
    expect(document.activeElement).toBe(q('note-title'));
    expect(useNotesStore.getState().currentNoteId).toBe('n-9');
  });

  it('keys typed while "new_note" is still making the note go into its title; none reach the row that had the focus', async () => {
    let answerPost: () => void = () => undefined;
    const posted = new Promise<void>((resolve) => (answerPost = resolve));
    handler = async (request) => {
      if (request.method === 'POST' && request.url === '/notes') {
        await posted;
        return { status: 201, body: { id: 'n-9', notebook_id: 'nb-1', title: '', type: 'note', content: '', rev: 1, created_at: 1, updated_at: 1 } };
      }
      if (request.method === 'GET' && request.url === '/notes/n-9') return { status: 200, body: { id: 'n-9', notebook_id: 'nb-1', title: '', content: '', rev: 1, created_at: 1, updated_at: 1 } };
      if (request.method === 'PUT' || request.method === 'PATCH') {
        titles.push((request.body as { title?: string }).title ?? null);
        return { status: 200, body: { id: 'n-9', notebook_id: 'nb-1', title: (request.body as { title?: string }).title ?? '', content: '', rev: 2, created_at: 1, updated_at: 2 } };
      }
      return { status: 200, body: { items: [] } };
    };
    const titles: (string | null)[] = [];
    await render();
    const row = document.createElement('button');
    const rowKeys: string[] = [];
    row.addEventListener('keydown', (event) => rowKeys.push(event.key));
    row.addEventListener('keyup', (event) => rowKeys.push(event.key));
    container.append(row);
    row.focus();
    act(() => useNotesStore.setState({ notebooks: [{ id: 'nb-1', shelf_id: null, parent_id: null, name: 'Inbox' }] }));
    menu('new_note');
    // The server has not answered yet: "Shop lists", one s taken back, and a modified key that is not text.
    const keys = [...'Shop lists', 'Backspace'];
    for (const key of keys) {
      const target = document.activeElement ?? document.body;
      target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      target.dispatchEvent(new KeyboardEvent('keyup', { key, bubbles: true, cancelable: true }));
    }
    const shortcut = new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(shortcut);
    expect(shortcut.defaultPrevented).toBe(false);
    answerPost();
    for (let i = 0; i < 200 && (q('note-title') === null || document.activeElement !== q('note-title')); i += 1) await settle(20);
    const title = q('note-title') as HTMLInputElement;
    expect(document.activeElement).toBe(title);
    expect(title.value).toBe('Shop list');
    expect(rowKeys).toEqual([]);
    // Typing goes on in the title as usual: nothing is held any more.
    const later = new KeyboardEvent('keydown', { key: 'x', bubbles: true, cancelable: true });
    title.dispatchEvent(later);
    expect(later.defaultPrevented).toBe(false);
    // The held text is the title the note is saved with.
    for (let i = 0; i < 100 && titles.length === 0; i += 1) await settle(20);
    expect(titles).toEqual(['Shop list']);
  });

  it('keys typed after "new_note" without a notebook are not held', async () => {
    await render();
    menu('new_note');
    await settle();
    const key = new KeyboardEvent('keydown', { key: 'a', bubbles: true, cancelable: true });
    document.body.dispatchEvent(key);
    expect(key.defaultPrevented).toBe(false);
  });

  it('the window title is cleared when the frame goes (signing out leaves the window open)', async () => {
    await render();
    act(() => useNotesStore.setState({ currentNoteId: 'n1', currentNote: note('n1', 'Secret plan') }));
    await settle();
    act(() => root?.unmount());
    root = undefined;
    await settle();
    expect(invoked.filter((c) => c.cmd === 'set_window_title').at(-1)?.args).toEqual({ title: '' });
  });

  it('the window title follows the open note', async () => {
    await render();
    await settle();
    expect(invoked.filter((c) => c.cmd === 'set_window_title').map((c) => c.args)).toEqual([{ title: '' }]);
    act(() => useNotesStore.setState({ currentNoteId: 'n1', currentNote: note('n1', 'Trip plan') }));
    act(() => useNotesStore.setState({ currentNote: note('n1', 'Trip plan v2') }));
    act(() => useNotesStore.setState({ currentNoteId: null, currentNote: null }));
    await settle();
    expect(invoked.filter((c) => c.cmd === 'set_window_title').map((c) => c.args)).toEqual([{ title: '' }, { title: 'Trip plan' }, { title: 'Trip plan v2' }, { title: '' }]);
    expect(q('note-title')).toBeNull();
  });

  it('the editor column shows the open note through the note view, the empty state without one', async () => {
    await render();
    expect(q('empty-note-state')).not.toBeNull();
    act(() => useNotesStore.setState({ currentNoteId: '__opt_1', currentNote: { ...note('__opt_1', 'Draft'), content: '<p>hello</p>' } }));
    await settle();
    expect(q('empty-note-state')).toBeNull();
    expect(q('editor-column')?.querySelector('[data-testid="editor-preparing"], [data-testid="note-title"], .ProseMirror')).not.toBeNull();
  });

  it.each([
    [{ status: 200, body: { has_important: true } }, true],
    [{ status: 200, body: { has_important: false } }, false],
    [{ status: 404, body: { error: 'NOT_FOUND' } }, false],
  ])('mail dot for /mail/important answering %j: %s', async (reply, shown) => {
    handler = (request) => (request.url === '/mail/important' ? reply : { status: 404 });
    await render();
    await settle(10);
    expect(!!q('rail-mail-dot')).toBe(shown);
    act(() => q('rail-mail')?.click());
    expect(q('rail-mail-dot')).toBeNull();
  });

  it('the capacity notice shows for a self-hosted server and its close button hides it for a day', async () => {
    useServerInfoStore.setState({ info: { ...DEFAULT_SERVER_INFO, deployment_mode: 'self-hosted', capacity: { notice: 'Disk almost full', severity: 'warning' } } });
    await render();
    expect(q('capacity-notice')?.textContent).toBe('Disk almost full');
    expect(q('capacity-notice')?.dataset.severity).toBe('warning');
    expect(q('capacity-dismiss')?.title).toBe("Don't show again today");
    const before = Date.now();
    act(() => q('capacity-dismiss')?.click());
    expect(q('capacity-notice')).toBeNull();
    expect(Number(localStorage.getItem(CAPACITY_DISMISSED_KEY))).toBeGreaterThanOrEqual(before);
  });

  it('shows the server version on the rail unless it is unknown', async () => {
    useServerInfoStore.setState({ info: { ...DEFAULT_SERVER_INFO, version: '2.4.1' } });
    await render();
    expect(q('rail-version')?.textContent).toBe('v2.4.1');
    act(() => useServerInfoStore.setState({ info: { ...DEFAULT_SERVER_INFO } }));
    expect(q('rail-version')).toBeNull();
  });
});

describe('app frame', () => {
  it('loads the library, and Ctrl+K, Ctrl+. and Escape work in it', async () => {
    const asked: string[] = [];
    handler = (request) => {
      asked.push(`${request.method} ${request.url}`);
      return { status: 200, body: { items: [] } };
    };
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{"ok":true}', { status: 200 })));
    try {
      await render('app');
      await settle(10);
      expect(asked).toEqual(expect.arrayContaining(['GET /shelves', 'GET /tags', 'GET /notes']));
      press({ key: 'k', ctrlKey: true });
      expect(useUiPrefsStore.getState().searchOpen).toBe(true);
      press({ key: '.', ctrlKey: true });
      expect(useUiPrefsStore.getState().focusMode).toBe(true);
      expect(q('module-rail')).toBeNull();
      press({ key: 'Escape' });
      expect(useUiPrefsStore.getState().focusMode).toBe(false);
      expect(q('module-rail')).not.toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('shows the offline banner when the server answers /health with a 5xx', async () => {
    handler = () => ({ status: 200, body: { items: [] } });
    vi.stubGlobal('fetch', vi.fn(async () => new Response('down', { status: 503 })));
    try {
      await render('app');
      await settle(10);
      expect(q('offline-banner')?.textContent).toBe('📡 Offline — notes saved locally and will sync when back online');
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('pages not built yet keep the frame', () => {
  const ways: [string, () => void][] = [
    ['Escape', () => press({ key: 'Escape' })],
    ['the back button', () => act(() => q('placeholder-back')?.click())],
    ['the rail’s notes button', () => act(() => q('rail-note')?.click())],
    ['View ▸ Notes of the window menu', () => menu('goto_note')],
    ['Ctrl+Shift+1', () => press({ key: '!', code: 'Digit1', ctrlKey: true, shiftKey: true })],
  ];
  it.each(['/settings', '/calendar'].flatMap((at) => ways.map(([how, run]) => [at, how, run] as const)))('%s: %s leads back to the notes', async (at, _how, run) => {
    act(() => useUiPrefsStore.getState().setCurrentModule('mail'));
    await render('desktop', { placeholders: true, at });
    expect(q(`page-unavailable-${at.slice(1)}`)?.textContent).toContain(i18n.t('auth.comingSoon'));
    expect(q('module-rail')).not.toBeNull();
    // No module is shown here, so none is marked as the current one.
    expect(container.querySelector('[data-testid^="rail-"][data-active="true"]')).toBeNull();
    run();
    await settle();
    expect(currentRouter?.state.location.pathname).toBe('/');
    expect(frame()?.dataset.frame).toBe('desktop');
    expect(['note', 'mail']).toContain(frame()?.dataset.module);
  });

  it('the rail’s settings and account buttons, Ctrl+Shift+5’s calendar and Help ▸ About all reach a page with the rail, and the menu keeps working there', async () => {
    await render('desktop', { placeholders: true });
    act(() => q('rail-settings')?.click());
    expect(q('page-unavailable-settings')).not.toBeNull();
    menu('goto_calendar');
    await settle();
    expect(q('page-unavailable-calendar')).not.toBeNull();
    act(() => q('rail-account')?.click());
    expect(q('page-unavailable-settings')).not.toBeNull();
    menu('about');
    await settle();
    expect(q('page-unavailable-settings')).not.toBeNull();
    menu('goto_task');
    await settle();
    expect(frame()?.dataset.module).toBe('task');
    expect(currentRouter?.state.location.pathname).toBe('/');
  });

  it('Escape in a text field of the page does not leave it', async () => {
    await render('desktop', { placeholders: true, at: '/settings' });
    const field = document.createElement('input');
    q('page-unavailable-settings')?.append(field);
    press({ key: 'Escape' }, field);
    expect(currentRouter?.state.location.pathname).toBe('/settings');
  });
});
