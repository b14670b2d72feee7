// The settings window: a header, the tab list and one tab page. Pages of tabs that other parts
// of the application own come from the tab registry; until they are registered their tab shows
// a placeholder rather than an empty page.
import { ArrowLeft, Moon, Sun } from 'lucide-react';
import { type ComponentType, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router-dom';
import { activityTracker } from '../../core/app';
import { ModuleRail, isEditableTarget, useDesktopShortcuts, useMenuEvents, useThemeMode } from '../../core/frame';
import { Flag, findLanguage } from '../../core/i18n';
import { applyThemeMode, isDarkMode, useAuthStore, useServerInfo, useUiPrefsStore } from '../../core/stores';
import { AboutSettingsPage } from './pages/AboutSettingsPage';
import { AccountSettingsPage } from './pages/AccountSettingsPage';
import { AppearanceSettingsPage } from './pages/AppearanceSettingsPage';
import { LanguageSettingsPage } from './pages/LanguageSettingsPage';
import { MembersSettingsPage } from './pages/MembersSettingsPage';
import { NotesSettingsPage } from './pages/NotesSettingsPage';
import { NotificationSettingsPage } from './pages/NotificationSettingsPage';
import { TaskSettingsPage } from './pages/TaskSettingsPage';
import { type SettingsTab, TAB_GROUPS, isSettingsTab, isTabVisible } from './tabs';

/** Pages other features add to the frame (mail, AI, storage, import, backup, server, connection). */
const registered = new Map<SettingsTab, ComponentType>();

export function registerSettingsTab(tab: SettingsTab, page: ComponentType): void {
  registered.set(tab, page);
}

function tabOfState(state: unknown): SettingsTab | null {
  const tab = (state as { tab?: unknown } | null)?.tab;
  return isSettingsTab(tab) ? tab : null;
}

function PendingTab({ tab, label }: { tab: SettingsTab; label: string }) {
  const { t } = useTranslation();
  return (
    <div data-testid={`settings-pending-${tab}`}>
      <h1 style={{ margin: 0, fontSize: 28, fontWeight: 800, color: 'var(--text)' }}>{label}</h1>
      <p style={{ color: 'var(--text-muted)' }}>{t('auth.comingSoon')}</p>
    </div>
  );
}

function TabPage({ tab, onSelect }: { tab: SettingsTab; onSelect: (tab: SettingsTab) => void }) {
  const { t } = useTranslation();
  const Page = registered.get(tab);
  if (Page) return <Page />;
  switch (tab) {
    case 'account':
      return <AccountSettingsPage />;
    case 'appearance':
      return <AppearanceSettingsPage />;
    case 'language':
      return <LanguageSettingsPage />;
    case 'notifications':
      return <NotificationSettingsPage />;
    case 'notes':
      return <NotesSettingsPage />;
    case 'task':
      return <TaskSettingsPage onNavigateToAi={() => onSelect('ai')} />;
    case 'members':
      return <MembersSettingsPage />;
    case 'about':
      return <AboutSettingsPage />;
    default: {
      const item = TAB_GROUPS.flatMap((g) => g.items).find((i) => i.key === tab);
      return <PendingTab tab={tab} label={item ? t(item.label) : tab} />;
    }
  }
}

export function SettingsPage() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const info = useServerInfo();
  const role = useAuthStore((s) => s.user?.role);
  const themeMode = useUiPrefsStore((s) => s.themeMode);
  const setThemeMode = useUiPrefsStore((s) => s.setThemeMode);
  const [tab, setTab] = useState<SettingsTab>(() => tabOfState(location.state) ?? 'account');
  useThemeMode();
  useMenuEvents();
  useDesktopShortcuts();

  // Another page may open a tab while the settings are already showing.
  useEffect(() => {
    const next = tabOfState(location.state);
    if (next) setTab(next);
  }, [location.state, location.key]);

  // Escape leaves for the notes, as every page the rail leads to does (not while a dialog is open
  // or a field has the caret).
  useEffect(() => {
    const onKey = (event: KeyboardEvent): void => {
      if (event.key !== 'Escape' || event.defaultPrevented || isEditableTarget(event.target)) return;
      if (document.querySelector('[role="dialog"]')) return;
      event.preventDefault();
      navigate('/');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [navigate]);

  const goBack = (): void => {
    // Opened directly (nothing before it in this window's history): back means the notes.
    const index = (window.history.state as { idx?: number } | null)?.idx ?? 0;
    if (index > 0) navigate(-1);
    else navigate('/');
  };

  useEffect(() => {
    activityTracker.setModule('settings');
    return () => activityTracker.setModule(null);
  }, []);

  const dark = isDarkMode(themeMode);
  const toggleTheme = (): void => {
    const next = dark ? 'light' : 'dark';
    setThemeMode(next);
    applyThemeMode(next);
  };
  const language = findLanguage(i18n.language);
  const aiOff = info.features?.ai_enabled === false;

  return (
    <div data-testid="main-frame" data-frame="settings" style={{ display: 'flex', height: '100%', width: '100%', background: 'var(--app-bg)' }}>
      <ModuleRail />
    <div data-testid="settings-page" style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', height: '100%', background: 'var(--app-bg)', color: 'var(--text)' }}>
      <header style={{ height: 60, flex: 'none', display: 'flex', alignItems: 'center', gap: 12, padding: '0 16px', borderBottom: '1px solid var(--border)' }}>
        <button type="button" data-testid="settings-back" onClick={goBack} style={plainButton}>
          <ArrowLeft size={18} /> {t('app.back')}
        </button>
        <span style={{ width: 1, height: 20, background: 'var(--border)' }} />
        <h1 style={{ margin: 0, fontSize: 17, fontWeight: 700 }}>{t('settings.title')}</h1>
        <span style={{ flex: 1 }} />
        <span data-testid="settings-current-language" style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 13, color: 'var(--text-muted)' }}>
          <Flag code={language.flagCode} /> {language.short}
        </span>
        <button type="button" data-testid="settings-theme-toggle" aria-label={dark ? t('settings.themeLight') : t('settings.themeDark')} onClick={toggleTheme} style={plainButton}>
          {dark ? <Sun size={18} /> : <Moon size={18} />}
        </button>
      </header>
      <div style={{ flex: 1, minHeight: 0, display: 'flex' }}>
        <nav data-testid="settings-nav" style={{ width: 224, flex: 'none', overflowY: 'auto', padding: '12px 10px', borderInlineEnd: '1px solid var(--border)' }}>
          {TAB_GROUPS.map((group) => {
            const items = group.items.filter((item) => isTabVisible(item.key, info, role));
            if (items.length === 0) return null;
            return (
              <div key={group.heading} style={{ marginBottom: 14 }}>
                <div style={{ fontSize: 11.5, fontWeight: 700, color: 'var(--text-muted)', textTransform: 'uppercase', padding: '0 10px 6px' }}>{t(group.heading)}</div>
                {items.map((item) => {
                  const active = item.key === tab;
                  return (
                    <button
                      key={item.key}
                      type="button"
                      data-testid={`settings-tab-${item.key}`}
                      aria-current={active ? 'page' : undefined}
                      onClick={() => setTab(item.key)}
                      style={{
                        ...plainButton,
                        width: '100%',
                        justifyContent: 'space-between',
                        padding: '8px 10px',
                        borderRadius: 8,
                        fontWeight: active ? 700 : 500,
                        background: active ? 'var(--surface-sunk)' : 'transparent',
                        color: active ? 'var(--accent)' : 'var(--text)',
                      }}
                    >
                      <span>{t(item.label)}</span>
                      {item.key === 'ai' && aiOff ? (
                        <span data-testid="settings-ai-badge" style={{ fontSize: 11, minWidth: 18, borderRadius: 9, background: '#ef4444', color: '#fff', textAlign: 'center' }}>
                          1
                        </span>
                      ) : null}
                    </button>
                  );
                })}
              </div>
            );
          })}
        </nav>
        <main data-testid={`settings-content-${tab}`} style={{ flex: 1, minWidth: 0, overflowY: 'auto', padding: '28px 24px' }}>
          <div style={{ maxWidth: 920, margin: '0 auto' }}>{isTabVisible(tab, info, role) ? <TabPage tab={tab} onSelect={setTab} /> : null}</div>
        </main>
      </div>
    </div>
    </div>
  );
}

const plainButton = {
  display: 'flex',
  alignItems: 'center',
  gap: 6,
  border: 'none',
  background: 'transparent',
  color: 'var(--text)',
  cursor: 'pointer',
  fontSize: 14,
  padding: '6px 8px',
} as const;
