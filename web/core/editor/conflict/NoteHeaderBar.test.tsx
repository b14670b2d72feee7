// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { I18nextProvider } from 'react-i18next';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api/http';
import type { SeenRequest } from '../../api/test-adapter';
import type { DocNode } from '../../content/doc';
import { serializeDocContent } from '../../content/envelope';
import { i18n, i18nReady } from '../../i18n';
import { onAppEvent } from '../../platform/events';
import { setOfflineOwnerId } from '../../offline/page';
import { getDeviceId } from '../../platform/ids';
import { useNotesStore } from '../../stores/notes';
import type { NoteRecord } from '../../stores/notes/types';
import { useUiPrefsStore } from '../../stores/ui-prefs';
import { MANUAL_SAVE_EVENT, emitSaveStatus } from '../session/save-status';
import { FakeConflictServer, adapterFor } from './fake-conflict-server';
import { closeMergeDialog } from './merge-dialog-store';
import { CONFLICT_PROBE_DELAY_MS, NoteHeaderBar, headerEnvironment } from './NoteHeaderBar';
import { handleSaveConflict } from './resolution';

const p = (text: string): DocNode => ({ type: 'paragraph', content: [{ type: 'text', text }] });
const envelope = (...content: DocNode[]): string => serializeDocContent({ type: 'doc', content });

const originalAdapter = api.defaults.adapter;
let server: FakeConflictServer;
let seen: SeenRequest[];

const note = (over: Partial<NoteRecord> = {}): NoteRecord => ({
  id: 'n1',
  notebook_id: 'nb2',
  title: 'Plan',
  content: envelope(p('A')),
  created_at: 1,
  updated_at: 1,
  rev: 3,
  baseRev: 3,
  starred: 0,
  pinned: 0,
  ...over,
});

function open(record: NoteRecord | null, extra: Partial<ReturnType<typeof useNotesStore.getState>> = {}) {
  useNotesStore.setState({ currentNoteId: record?.id ?? null, currentNote: record, notes: record ? [record] : [], ...extra });
}

beforeEach(async () => {
  await i18nReady;
  await i18n.changeLanguage('en-US');
  server = new FakeConflictServer();
  server.head = envelope(p('A'), p('B'));
  server.rev = 3;
  const fake = adapterFor(server);
  seen = fake.seen;
  api.defaults.adapter = fake.adapter;
  closeMergeDialog();
  useNotesStore.setState({
    conflict: null,
    shelves: [{ id: 's1', name: 'Work' }],
    notebooks: [
      { id: 'nb1', name: 'Projects', parent_id: null, shelf_id: 's1' },
      { id: 'nb2', name: 'Alpha', parent_id: 'nb1', shelf_id: 's1' },
    ],
  });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  api.defaults.adapter = originalAdapter;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function show() {
  return render(
    <I18nextProvider i18n={i18n}>
      <MemoryRouter initialEntries={['/']}>
        <Routes>
          <Route path="/" element={<NoteHeaderBar />} />
          <Route path="/settings" element={<div data-testid="settings-page" />} />
        </Routes>
      </MemoryRouter>
    </I18nextProvider>,
  );
}

const status = () => screen.getByTestId('save-status').getAttribute('data-state');
const conflictRequests = () => seen.filter((r) => r.url.startsWith('/notes/n1/conflict'));

describe('where the note lives', () => {
  it('shelf, notebooks from the top, then the title', () => {
    open(note());
    show();
    expect(screen.getByTestId('note-breadcrumb').textContent).toBe('WorkProjectsAlphaPlan');
    expect(screen.getByTestId('note-breadcrumb').title).toBe('Work › Projects › Alpha');
  });

  it.each<[string, Partial<NoteRecord>, string]>([
    ['no title', { title: '  ' }, 'WorkProjectsAlphaUntitled'],
    ['no notebook', { notebook_id: null }, 'UnassignedPlan'],
  ])('%s', (_what, over, text) => {
    open(note(over));
    show();
    expect(screen.getByTestId('note-breadcrumb').textContent).toBe(text);
  });

  it('an unknown notebook makes the lists load again, once for that id', async () => {
    const fetchNotebooks = vi.fn().mockResolvedValue(undefined);
    open(note({ notebook_id: 'nb-unknown' }), { fetchNotebooks });
    const view = show();
    await waitFor(() => expect(fetchNotebooks).toHaveBeenCalledTimes(1));
    view.unmount();
    show();
    await new Promise((r) => setTimeout(r, 20));
    expect(fetchNotebooks).toHaveBeenCalledTimes(1);
  });
});

describe('save status', () => {
  it.each<[string, () => void, string, string]>([
    ['saving', () => emitSaveStatus('saving'), 'saving', 'Saving…'],
    ['dirty', () => emitSaveStatus('dirty'), 'dirty', 'Unsaved changes — click to save'],
    ['error with its text', () => emitSaveStatus('error', 'disk full'), 'error', 'Save failed: disk full'],
    ['saved', () => emitSaveStatus('saved'), 'saved', 'Saved'],
  ])('%s', (_what, emit, state, hint) => {
    open(note());
    show();
    act(emit);
    expect(status()).toBe(state);
    expect(screen.getByTestId('save-status').getAttribute('aria-label')).toBe(hint);
  });

  it('a click outside a conflict asks the editor to save', async () => {
    const user = userEvent.setup();
    const saves = vi.fn();
    const off = onAppEvent(MANUAL_SAVE_EVENT, saves);
    open(note());
    show();
    act(() => emitSaveStatus('dirty'));
    await user.click(screen.getByTestId('save-status'));
    off();
    expect(saves).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('conflicts', () => {
  it('a refused save with the same blocks settles quietly: no conflict, no dialog', async () => {
    const mine = envelope({ type: 'paragraph', attrs: { textAlign: null }, content: [{ type: 'text', text: 'A' }] }, p('B'));
    server.refuse(getDeviceId(), mine);
    open(note());
    show();
    let outcome;
    await act(async () => {
      outcome = await handleSaveConflict(useNotesStore, { noteId: 'n1', content: mine, error: { isAxiosError: true, response: { status: 409, data: { head_rev: 3 } } } });
    });
    expect(outcome).toMatchObject({ kind: 'settled', rev: 3 });
    expect(status()).not.toBe('conflict');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByTestId('conflict-pill')).toBeNull();
    expect(server.conflicts.size).toBe(0);
  });

  it('a real one shows as a conflict, and the status button opens the merge', async () => {
    const user = userEvent.setup();
    const mine = envelope(p('A'), p('X'));
    server.refuse(getDeviceId(), mine);
    open(note());
    show();
    await act(async () => {
      await handleSaveConflict(useNotesStore, { noteId: 'n1', content: mine, error: { isAxiosError: true, response: { status: 409, data: { head_rev: 3, ours_version_id: 'v1' } } } });
    });
    expect(status()).toBe('conflict');
    expect(screen.getByTestId('save-status').getAttribute('aria-label')).toBe('Conflict — click to merge');
    await user.click(screen.getByTestId('save-status'));
    expect(await screen.findByRole('dialog', { name: 'Content conflict' })).toBeTruthy();
    expect((await screen.findAllByTestId('merge-change')).length).toBe(1);
  });

  it('opening a note asks the server after a moment and records a conflict it reports', async () => {
    server.refuse(getDeviceId(), envelope(p('Z')));
    open(note());
    show();
    expect(status()).toBe('idle');
    expect(conflictRequests()).toEqual([]);
    await waitFor(() => expect(status()).toBe('conflict'), { timeout: CONFLICT_PROBE_DELAY_MS + 1000 });
    expect(conflictRequests().map((r) => r.url)).toEqual([`/notes/n1/conflict?device_id=${getDeviceId()}&without_content=1`]);
    expect(useNotesStore.getState().conflict).toMatchObject({ noteId: 'n1', headRev: 3, oursVersionId: 'v1' });
  });

  it('a note whose local side of a conflict waits on this device shows the conflict after a reload, though the server holds none', async () => {
    setOfflineOwnerId('u-header');
    await useNotesStore.context.db.putCachedNote({ ...note({ content: envelope(p('A'), p('mine')) }), dirty: true, conflicted: true, syncStatus: 'pending_update', serverUpdatedAt: 1 });
    try {
      open(note());
      show();
      await waitFor(() => expect(status()).toBe('conflict'), { timeout: CONFLICT_PROBE_DELAY_MS + 1000 });
      expect(server.conflicts.size).toBe(0);
      expect(useNotesStore.getState().conflict).toMatchObject({ noteId: 'n1', headRev: 3, oursVersionId: '' });
    } finally {
      await useNotesStore.context.db.deleteCachedNote('n1');
      setOfflineOwnerId(null);
    }
  });

  it('a note left before the moment passes is not asked about', async () => {
    vi.useFakeTimers();
    open(note());
    show();
    act(() => open(note({ id: 'n2' })));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(CONFLICT_PROBE_DELAY_MS + 10);
    });
    expect(conflictRequests()).toEqual([]);
  });

  it("the store's conflict for this note shows at once, without asking", () => {
    open(note(), { conflict: { noteId: 'n1', headRev: 3, oursVersionId: 'v1', at: 1 } });
    show();
    expect(status()).toBe('conflict');
  });

  it("another note's conflict: a pill with its title that opens that note's merge", async () => {
    const user = userEvent.setup();
    const other = note({ id: 'n9', title: 'Budget' });
    open(note(), { conflict: { noteId: 'n9', headRev: 1, oursVersionId: 'v1', at: 1 } });
    useNotesStore.setState({ notes: [note(), other] });
    server.noteId = 'n9';
    server.refuse(getDeviceId(), envelope(p('Z')));
    show();
    const pill = screen.getByTestId('conflict-pill');
    expect(pill.textContent).toBe('“Budget” has changes to merge');
    expect(pill.title).toBe('Click to open the merge dialog');
    await user.click(pill);
    await screen.findByRole('dialog', { name: 'Content conflict' });
    await waitFor(() => expect(seen.some((r) => r.url.startsWith('/notes/n9/conflict?device_id='))).toBe(true));
  });

  it('a pill without a known title says so generically', () => {
    open(note(), { conflict: { noteId: 'n-unknown', headRev: 1, oursVersionId: '', at: 1 } });
    show();
    expect(screen.getByTestId('conflict-pill').textContent).toBe('Another note has changes to merge');
  });
});

describe('actions', () => {
  it('star and pin are saved on the note', async () => {
    const user = userEvent.setup();
    open(note());
    show();
    await user.click(screen.getByTestId('note-star'));
    await user.click(screen.getByTestId('note-pin'));
    await waitFor(() => expect(seen.filter((r) => r.method === 'PATCH').map((r) => r.body)).toEqual([expect.objectContaining({ starred: true }), expect.objectContaining({ pinned: true })]));
  });

  it('the theme button cycles light → dark → system → light and applies it', async () => {
    const user = userEvent.setup();
    useUiPrefsStore.getState().setThemeMode('light');
    open(note());
    show();
    const seenModes: string[] = [];
    for (let i = 0; i < 3; i += 1) {
      await user.click(screen.getByTestId('theme-toggle'));
      seenModes.push(`${useUiPrefsStore.getState().themeMode}:${document.documentElement.classList.contains('dark')}`);
    }
    expect(seenModes[0]).toBe('dark:true');
    expect(seenModes[1]?.startsWith('system:')).toBe(true);
    expect(seenModes[2]).toBe('light:false');
  });

  it('the menu opens the versions of the note', async () => {
    const user = userEvent.setup();
    open(note());
    show();
    await user.click(screen.getByTestId('note-menu'));
    await user.click(screen.getByRole('menuitem', { name: 'Version history' }));
    expect(await screen.findByRole('dialog', { name: 'Version history' })).toBeTruthy();
  });

  it('the menu goes to the settings and toggles focus mode', async () => {
    const user = userEvent.setup();
    useUiPrefsStore.getState().setFocusMode(false);
    open(note());
    show();
    await user.click(screen.getByTestId('note-menu'));
    await user.click(screen.getByRole('menuitem', { name: 'Focus mode' }));
    expect(useUiPrefsStore.getState().focusMode).toBe(true);
    await user.click(screen.getByTestId('note-menu'));
    expect(screen.getByRole('menuitem', { name: 'Exit focus mode' })).toBeTruthy();
    await user.click(screen.getByRole('menuitem', { name: 'Settings' }));
    expect(await screen.findByTestId('settings-page')).toBeTruthy();
  });

  it('reset collaboration: confirmed, sent, announced, then the page reloads', async () => {
    const user = userEvent.setup();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    const reload = vi.spyOn(headerEnvironment, 'reload').mockImplementation(() => undefined);
    open(note());
    show();
    await user.click(screen.getByTestId('note-menu'));
    await user.click(screen.getByRole('menuitem', { name: 'Reset collaboration' }));
    await waitFor(() => expect(reload).toHaveBeenCalled());
    expect(seen.filter((r) => r.method === 'POST').map((r) => r.url)).toEqual(['/notes/n1/reset-sync']);
    expect(alert).toHaveBeenCalledWith('Reset done. Page will reload with last saved content.');
  });

  it('reset collaboration refused: the server message is shown and nothing reloads', async () => {
    const user = userEvent.setup();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    const reload = vi.spyOn(headerEnvironment, 'reload').mockImplementation(() => undefined);
    server.fail('POST /notes/n1/reset-sync', { status: 403, body: { error: 'FORBIDDEN', message: 'Read-only share' } });
    open(note());
    show();
    await user.click(screen.getByTestId('note-menu'));
    await user.click(screen.getByRole('menuitem', { name: 'Reset collaboration' }));
    await waitFor(() => expect(alert).toHaveBeenCalledWith('Reset failed: Read-only share'));
    expect(reload).not.toHaveBeenCalled();
  });

  it('reset collaboration not confirmed: nothing is sent', async () => {
    const user = userEvent.setup();
    vi.spyOn(window, 'confirm').mockReturnValue(false);
    open(note());
    show();
    await user.click(screen.getByTestId('note-menu'));
    await user.click(screen.getByRole('menuitem', { name: 'Reset collaboration' }));
    await new Promise((r) => setTimeout(r, 20));
    expect(seen.filter((r) => r.method === 'POST')).toEqual([]);
  });

  it('without an open note there is no note action', () => {
    open(null);
    show();
    expect(screen.queryByTestId('save-status')).toBeNull();
    expect(screen.queryByTestId('note-star')).toBeNull();
    expect(screen.getByTestId('theme-toggle')).toBeTruthy();
  });
});
