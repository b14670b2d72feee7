// Window-level listeners of the frames: the native menu, the keyboard shortcuts, dropped
// files, the main window's close, the activity tracker and the theme.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { type NavigateFunction, useLocation, useNavigate } from 'react-router-dom';
import { attachmentApi } from '../api/clients/attachments';
import { activityTracker } from '../app/activity-tracker';
import { dropHeldTyping, holdTypingForTitle, requestTitleFocus } from '../editor/header/title-focus';
import { desktopBridge } from '../host/desktop';
import { useNotesStore } from '../stores/notes';
import { applyThemeMode } from '../stores/theme';
import { useUiPrefsStore } from '../stores/ui-prefs';
import { interceptMainWindowClose } from './close-guard';
import { installFileDrop } from './file-drop';
import { MENU_EVENT, type MenuDeps, runMenuAction } from './menu-actions';
import { type ModuleId, moduleOrDefault } from './modules';
import { desktopShortcut, shellShortcut } from './shortcuts';

const prefs = () => useUiPrefsStore.getState();

/** Mod+K, Mod+. and Escape (in focus mode), for both frames. */
export function useShellShortcuts(): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent): void => {
      const action = shellShortcut(event, prefs().focusMode);
      if (action === null) return;
      event.preventDefault();
      if (action === 'openSearch') prefs().setSearchOpen(true);
      else if (action === 'toggleFocus') prefs().setFocusMode(!prefs().focusMode);
      else prefs().setFocusMode(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

/**
 * Switches the module; from a page outside the frame (settings, calendar) it also goes back to
 * the frame, so that the module is shown.
 */
export function useModuleSwitch(): (module: ModuleId) => void {
  const navigate = useNavigate();
  const path = useRef('/');
  path.current = useLocation().pathname;
  const go = useRef<(module: ModuleId) => void>(() => undefined);
  go.current = (module) => switchModule(module, path.current, navigate);
  return useRef((module: ModuleId) => go.current(module)).current;
}

function switchModule(module: ModuleId, pathname: string, navigate: NavigateFunction): void {
  prefs().setCurrentModule(module);
  if (pathname !== '/') navigate('/');
}

/** Settings, modules by number and previous/next module, for the desktop frame. */
export function useDesktopShortcuts(): void {
  const navigate = useNavigate();
  const setModule = useModuleSwitch();
  useEffect(() => {
    const onKey = (event: KeyboardEvent): void => {
      const action = desktopShortcut(event, prefs().currentModule);
      if (action === null) return;
      event.preventDefault();
      if (action.kind === 'settings') navigate('/settings');
      else setModule(action.module);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [navigate, setModule]);
}

/**
 * The caret leaves whatever had it (a sidebar row would take the next space as a click) and goes
 * into the new note's title as soon as that shows.
 */
export function focusNewNoteTitle(id: string): void {
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body) active.blur();
  requestTitleFocus(id);
}

/** Native menu items (`tavrin:menu` with the item id) while the frame is shown. */
export function useMenuEvents(): void {
  const navigate = useNavigate();
  const setModule = useModuleSwitch();
  const { t } = useTranslation();
  useEffect(() => {
    const deps: MenuDeps = {
      firstNotebookId: () => useNotesStore.getState().notebooks[0]?.id ?? null,
      createNote: (notebookId, options) => useNotesStore.getState().createNote(notebookId, options),
      selectNote: (id) => useNotesStore.getState().selectNote(id),
      setModule,
      toggleFocus: () => prefs().setFocusMode(!prefs().focusMode),
      navigate: (path, state) => navigate(path, state ? { state } : undefined),
      dispatch: (name) => window.dispatchEvent(new CustomEvent(name)),
      newTodoTitle: () => t('shell.newTodoTitle'),
      focusNewNote: focusNewNoteTitle,
    };
    const onMenu = (event: Event): void => {
      const id = (event as CustomEvent<unknown>).detail;
      if (id !== 'new_note') {
        void runMenuAction(id, deps).catch((error: unknown) => console.warn('[menu] action failed', error));
        return;
      }
      // Typing straight after New Note goes into the new note's title once it shows; without a
      // new note (no notebook, or the server refused) it is dropped.
      holdTypingForTitle();
      let made = false;
      const focusNewNote = (noteId: string): void => {
        made = true;
        focusNewNoteTitle(noteId);
      };
      void runMenuAction(id, { ...deps, focusNewNote })
        .then(() => {
          if (!made) dropHeldTyping();
        })
        .catch((error: unknown) => {
          dropHeldTyping();
          console.warn('[menu] action failed', error);
        });
    };
    window.addEventListener(MENU_EVENT, onMenu);
    return () => window.removeEventListener(MENU_EVENT, onMenu);
  }, [navigate, setModule, t]);
}

/** Files dropped onto the window become attachments of the open note. */
export function useFileDrop(): void {
  useEffect(
    () =>
      installFileDrop(window, () => useNotesStore.getState().currentNoteId, {
        upload: (file, noteId) => attachmentApi.upload(file, noteId),
        dispatch: (name, detail) => window.dispatchEvent(new CustomEvent(name, { detail })),
        logError: (...args) => console.error(...args),
      }),
    [],
  );
}

/** In the desktop shell's main window: closing it closes the note popouts first. */
export function useMainWindowClose(): void {
  useEffect(() => {
    const bridge = desktopBridge();
    return bridge ? interceptMainWindowClose(bridge) : undefined;
  }, []);
}

/** Tells the activity tracker which module and note the user is in. */
export function useActivityReporting(module: ModuleId, noteId: string | null): void {
  useEffect(() => activityTracker.setModule(module), [module]);
  useEffect(() => activityTracker.setNoteId(noteId), [noteId]);
}

/** Applies the theme; "system" also follows the platform's dark-mode changes. */
export function useThemeMode(): void {
  const mode = useUiPrefsStore((s) => s.themeMode);
  useEffect(() => {
    applyThemeMode(mode);
    if (mode !== 'system' || typeof window.matchMedia !== 'function') return undefined;
    const query = window.matchMedia('(prefers-color-scheme: dark)');
    const follow = (): void => applyThemeMode('system');
    query.addEventListener('change', follow);
    return () => query.removeEventListener('change', follow);
  }, [mode]);
}

/** The current module of the UI preferences, a known one. */
export function useCurrentModule(): ModuleId {
  return moduleOrDefault(useUiPrefsStore((s) => s.currentModule));
}
