// The settings frame's tab list and who sees which tab.
import type { ServerInfo } from '../../core/stores';

export type SettingsTab =
  | 'account' | 'appearance' | 'language' | 'notifications' | 'notes' | 'task' | 'mail' | 'ai'
  | 'storage' | 'import' | 'data' | 'server' | 'cloudConnect' | 'members' | 'about';

export interface TabGroup {
  heading: string;
  items: { key: SettingsTab; label: string }[];
}

export const TAB_GROUPS: readonly TabGroup[] = [
  { heading: 'settings.navAccount', items: [{ key: 'account', label: 'settings.navAccount' }] },
  {
    heading: 'settings.navGeneral',
    items: [
      { key: 'appearance', label: 'settings.navAppearance' },
      { key: 'language', label: 'settings.navLanguage' },
      { key: 'notifications', label: 'settings.navNotifications' },
    ],
  },
  {
    heading: 'settings.navModules',
    items: [
      { key: 'notes', label: 'settings.navNotes' },
      { key: 'task', label: 'settings.navTasks' },
      { key: 'mail', label: 'settings.navMail' },
      { key: 'ai', label: 'settings.navAi' },
    ],
  },
  {
    heading: 'settings.navData',
    items: [
      { key: 'storage', label: 'settings.navStorage' },
      { key: 'import', label: 'settings.navImport' },
      { key: 'data', label: 'settings.navExport' },
    ],
  },
  {
    heading: 'settings.navSystem',
    items: [
      { key: 'server', label: 'settings.navServer' },
      { key: 'cloudConnect', label: 'settings.navCloud' },
      { key: 'members', label: 'settings.navMembers' },
      { key: 'about', label: 'settings.navAbout' },
    ],
  },
];

export const ALL_TABS: readonly SettingsTab[] = TAB_GROUPS.flatMap((g) => g.items.map((i) => i.key));

export function isSettingsTab(value: unknown): value is SettingsTab {
  return typeof value === 'string' && (ALL_TABS as readonly string[]).includes(value);
}

/** Whether the tab is offered to this user on this server (a missing mode counts as self-hosted). */
export function isTabVisible(tab: SettingsTab, info: Pick<ServerInfo, 'deployment_mode'> | null, role: string | null | undefined): boolean {
  const mode = info?.deployment_mode || 'self-hosted';
  if (tab === 'cloudConnect') return mode === 'self-hosted' || mode === 'local' || mode === 'icloud';
  if (tab === 'members') return (mode === 'self-hosted' || mode === 'local') && role === 'admin';
  return true;
}
