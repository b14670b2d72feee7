// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type * as UiPrefsModule from './ui-prefs';

const KEY = 'tavrin_ui';

/** The store as a fresh page load sees it, with `stored` in local storage. */
async function loadWith(stored: string | null): Promise<typeof UiPrefsModule> {
  localStorage.clear();
  if (stored !== null) localStorage.setItem(KEY, stored);
  vi.resetModules();
  return import('./ui-prefs');
}

const storedState = (): Record<string, unknown> => (JSON.parse(localStorage.getItem(KEY) ?? 'null') as { state: Record<string, unknown> }).state;

beforeEach(() => localStorage.clear());

describe('UI preferences', () => {
  it('start at the defaults without a stored value', async () => {
    const { useUiPrefsStore, DEFAULT_UI_PREFS } = await loadWith(null);
    const state = useUiPrefsStore.getState();
    for (const [key, value] of Object.entries(DEFAULT_UI_PREFS)) expect([key, state[key as keyof typeof state]]).toEqual([key, value]);
  });

  it.each<[string, string | null, Record<string, unknown>]>([
    ['stored fields win, missing ones keep their defaults', JSON.stringify({ state: { themeMode: 'dark', sidebarWidth: 300 }, version: 0 }), { themeMode: 'dark', sidebarWidth: 300, syncIntervalSec: 300 }],
    ['session-only fields start at their defaults', JSON.stringify({ state: { focusMode: true, searchOpen: true, currentModule: 'mail', railInFocusMode: true }, version: 0 }), { focusMode: false, searchOpen: false, currentModule: 'note', railInFocusMode: true }],
    ['unreadable JSON leaves the defaults', '{not json', { themeMode: 'system', sidebarOpen: true }],
    ['a state that is not an object leaves the defaults', JSON.stringify({ state: 5, version: 0 }), { themeMode: 'system' }],
    ['values of the wrong kind keep their defaults', JSON.stringify({ state: { sidebarOpen: 'no', sidebarWidth: '99', soundEnabled: false }, version: 0 }), { sidebarOpen: true, sidebarWidth: 240, soundEnabled: false }],
  ])('%s', async (_name, stored, expected) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { useUiPrefsStore } = await loadWith(stored);
    expect(useUiPrefsStore.getState()).toMatchObject(expected);
  });

  it('every setter replaces its field and the persisted ones are written at once as {state, version: 0}', async () => {
    const { useUiPrefsStore } = await loadWith(null);
    const s = useUiPrefsStore.getState();
    s.setThemeMode('dark');
    s.setSidebarSkin('ink');
    s.setSkinMotion(false);
    s.setViewMode('grid');
    s.setEditorMode('markdown');
    s.setSidebarOpen(false);
    s.setNoteListOpen(false);
    s.setSidebarWidth(280);
    s.setNoteListWidth(360);
    s.setFocusMode(true);
    s.setSearchOpen(true);
    s.setCurrentModule('mail');
    s.setRailInFocusMode(true);
    s.setSoundEnabled(false);
    s.setHapticIntensity('strong');
    s.setSyncMode('manual');
    s.setSyncIntervalSec(900);
    const persisted = {
      themeMode: 'dark',
      sidebarSkin: 'ink',
      skinMotion: false,
      viewMode: 'grid',
      editorMode: 'markdown',
      sidebarOpen: false,
      noteListOpen: false,
      sidebarWidth: 280,
      noteListWidth: 360,
      railInFocusMode: true,
      soundEnabled: false,
      hapticIntensity: 'strong',
      syncMode: 'manual',
      syncIntervalSec: 900,
    };
    expect(useUiPrefsStore.getState()).toMatchObject({ ...persisted, focusMode: true, searchOpen: true, currentModule: 'mail' });
    expect(JSON.parse(localStorage.getItem(KEY) ?? '')).toEqual({ state: persisted, version: 0 });

    const reloaded = (await loadWith(localStorage.getItem(KEY))).useUiPrefsStore.getState();
    expect(reloaded).toMatchObject({ ...persisted, focusMode: false, searchOpen: false, currentModule: 'note' });
  });

  it('a change of a session-only field does not store it', async () => {
    const { useUiPrefsStore } = await loadWith(null);
    useUiPrefsStore.getState().setFocusMode(true);
    expect(storedState()).not.toHaveProperty('focusMode');
  });
});
