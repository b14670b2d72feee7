// The native menu's texts in the user's language, sent to the desktop shell when the root
// mounts and whenever the language changes.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { desktopBridge, invoke } from '../host/desktop';
import type { MenuLabelKey, MenuLabels } from '../host/desktop-commands';

/** The fields of the shell's menu record, each the key of the same name in `menu`. */
export const MENU_LABEL_KEYS: readonly MenuLabelKey[] = [
  'appAbout', 'appServices', 'appHide', 'appHideOthers', 'appShowAll', 'appQuit',
  'fileTitle', 'fileNewNote', 'fileNewTodo', 'fileCloseWindow',
  'editTitle', 'editUndo', 'editRedo', 'editCut', 'editCopy', 'editPaste', 'editSelectAll',
  'viewTitle', 'viewFocus', 'viewNote', 'viewMail', 'viewTask', 'viewAttach', 'viewCalendar', 'viewSettings',
  'windowTitle', 'windowMinimize', 'windowMaximize',
  'helpTitle', 'helpAbout',
];

/** The record of all 30 texts through a translate function. */
export function buildMenuLabels(t: (key: string) => string): MenuLabels {
  return {
    appAbout: t('menu.appAbout'),
    appServices: t('menu.appServices'),
    appHide: t('menu.appHide'),
    appHideOthers: t('menu.appHideOthers'),
    appShowAll: t('menu.appShowAll'),
    appQuit: t('menu.appQuit'),
    fileTitle: t('menu.fileTitle'),
    fileNewNote: t('menu.fileNewNote'),
    fileNewTodo: t('menu.fileNewTodo'),
    fileCloseWindow: t('menu.fileCloseWindow'),
    editTitle: t('menu.editTitle'),
    editUndo: t('menu.editUndo'),
    editRedo: t('menu.editRedo'),
    editCut: t('menu.editCut'),
    editCopy: t('menu.editCopy'),
    editPaste: t('menu.editPaste'),
    editSelectAll: t('menu.editSelectAll'),
    viewTitle: t('menu.viewTitle'),
    viewFocus: t('menu.viewFocus'),
    viewNote: t('menu.viewNote'),
    viewMail: t('menu.viewMail'),
    viewTask: t('menu.viewTask'),
    viewAttach: t('menu.viewAttach'),
    viewCalendar: t('menu.viewCalendar'),
    viewSettings: t('menu.viewSettings'),
    windowTitle: t('menu.windowTitle'),
    windowMinimize: t('menu.windowMinimize'),
    windowMaximize: t('menu.windowMaximize'),
    helpTitle: t('menu.helpTitle'),
    helpAbout: t('menu.helpAbout'),
  };
}

/** Sends the labels to the shell; without the bridge nothing is sent, a refusal is ignored. */
export async function sendMenuLabels(labels: MenuLabels): Promise<void> {
  if (!desktopBridge()) return;
  try {
    await invoke('set_menu_language', { labels });
  } catch {
    // An older shell without the command keeps its built-in texts.
  }
}

/** Keeps the native menu in the page's language. */
export function useNativeMenuLabels(): void {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  useEffect(() => {
    void sendMenuLabels(buildMenuLabels((key) => t(key)));
  }, [t, language]);
}
