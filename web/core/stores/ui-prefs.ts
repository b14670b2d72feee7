import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import { readStorage, removeStorage, writeStorage } from '../platform/storage';

export const UI_PREFS_KEY = 'tavrin_ui';

export type ThemeMode = 'light' | 'dark' | 'system';
export const SIDEBAR_SKINS = ['default', 'ink', 'spring', 'summer', 'autumn', 'winter'] as const;
export type SidebarSkin = (typeof SIDEBAR_SKINS)[number];
export type HapticIntensity = 'off' | 'weak' | 'standard' | 'strong';
export type SyncMode = 'auto' | 'manual';
export const SYNC_INTERVALS_SEC = [60, 300, 900, 1800] as const;

export interface UiPrefs {
  themeMode: ThemeMode;
  sidebarSkin: SidebarSkin;
  skinMotion: boolean;
  viewMode: string;
  editorMode: string;
  sidebarOpen: boolean;
  noteListOpen: boolean;
  sidebarWidth: number;
  noteListWidth: number;
  focusMode: boolean;
  searchOpen: boolean;
  currentModule: string;
  railInFocusMode: boolean;
  soundEnabled: boolean;
  hapticIntensity: HapticIntensity;
  syncMode: SyncMode;
  syncIntervalSec: number;
}

export const DEFAULT_UI_PREFS: Readonly<UiPrefs> = Object.freeze({
  themeMode: 'system',
  sidebarSkin: 'default',
  skinMotion: true,
  viewMode: 'list',
  editorMode: 'wysiwyg',
  sidebarOpen: true,
  noteListOpen: true,
  sidebarWidth: 240,
  noteListWidth: 320,
  focusMode: false,
  searchOpen: false,
  currentModule: 'note',
  railInFocusMode: false,
  soundEnabled: true,
  hapticIntensity: 'standard',
  syncMode: 'auto',
  syncIntervalSec: 300,
});

/** Fields that start at their defaults on every load. */
const SESSION_ONLY = new Set<keyof UiPrefs>(['focusMode', 'searchOpen', 'currentModule']);
const PERSISTED = (Object.keys(DEFAULT_UI_PREFS) as (keyof UiPrefs)[]).filter((key) => !SESSION_ONLY.has(key));

type Setters = { [K in keyof UiPrefs as `set${Capitalize<K & string>}`]: (value: UiPrefs[K]) => void };
export type UiPrefsState = UiPrefs & Setters;

const setterName = (key: string): string => `set${key.charAt(0).toUpperCase()}${key.slice(1)}`;

/** The persisted fields of a stored state; a value of the wrong kind keeps its default. */
export function pickPersisted(stored: unknown): Partial<UiPrefs> {
  if (stored === null || typeof stored !== 'object') return {};
  const out: Record<string, unknown> = {};
  for (const key of PERSISTED) {
    const value = (stored as Record<string, unknown>)[key];
    if (value !== undefined && typeof value === typeof DEFAULT_UI_PREFS[key]) out[key] = value;
  }
  return out as Partial<UiPrefs>;
}

const safeStorage = createJSONStorage<Partial<UiPrefs>>(() => ({
  getItem: (name) => readStorage(name),
  setItem: (name, value) => {
    writeStorage(name, value);
  },
  removeItem: (name) => removeStorage(name),
}));

export const useUiPrefsStore = create<UiPrefsState>()(
  persist(
    (set) => {
      const setters: Record<string, (value: unknown) => void> = {};
      for (const key of Object.keys(DEFAULT_UI_PREFS)) setters[setterName(key)] = (value) => set({ [key]: value } as Partial<UiPrefsState>);
      return { ...DEFAULT_UI_PREFS, ...(setters as unknown as Setters) };
    },
    {
      name: UI_PREFS_KEY,
      version: 0,
      storage: safeStorage,
      partialize: (state) => {
        const out: Record<string, unknown> = {};
        for (const key of PERSISTED) out[key] = state[key];
        return out as Partial<UiPrefs>;
      },
      merge: (persisted, current) => ({ ...current, ...pickPersisted(persisted) }),
    },
  ),
);
