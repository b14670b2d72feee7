// The settings window (route /settings): its frame, the preference pages, the account and the
// members pages. Other features add their own tab pages with registerSettingsTab.
import { ImportSettingsPage } from './pages/ImportSettingsPage';
import { registerSettingsTab } from './SettingsPage';
import { StorageSettingsPage } from './storage/StorageSettingsPage';

export { SettingsPage, registerSettingsTab } from './SettingsPage';
export { StorageSettingsPage } from './storage/StorageSettingsPage';
export { formatBytes } from './storage/format';

registerSettingsTab('storage', StorageSettingsPage);
export { type SettingsTab, TAB_GROUPS, isTabVisible } from './tabs';
export {
  DEFAULT_TASK_REPORT_SETTINGS,
  TASK_REPORT_SETTINGS_KEY,
  type TaskReportSettings,
  readTaskReportSettings,
  writeTaskReportSettings,
} from './task-report-settings';
export { adminUsersApi, notificationPrefsApi } from './api';
export { AppearanceSettingsPage } from './pages/AppearanceSettingsPage';
export { LanguageSettingsPage } from './pages/LanguageSettingsPage';
export { NotificationSettingsPage } from './pages/NotificationSettingsPage';
export { NotebookDepthSettings, NotesEditorSettings } from './pages/NotesSettingsPage';
export { TaskSettingsPage } from './pages/TaskSettingsPage';
export { AboutSettingsPage } from './pages/AboutSettingsPage';
export { AccountSettingsPage, CloudEmailBinding } from './pages/AccountSettingsPage';
export { MembersSettingsPage } from './pages/MembersSettingsPage';
// Registers the server and data tabs.
export { BackupSettingsPage, ServerSettingsPage, SwitchServerDialog } from './backup';
export { ImportDialog, ImportSettingsPage, prepareEnexImport } from './pages/ImportSettingsPage';
export { parseEnex, type EnexNote } from './enex';

registerSettingsTab('import', ImportSettingsPage);
