// The vertical module rail of the desktop frame.
import { Bell, CircleUser, FileText, ListTodo, type LucideIcon, Mail, Paperclip, Settings } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router-dom';
import { shortcutHint } from '../platform/shortcut-hint';
import { useServerInfo } from '../stores/server-info';
import { useUiPrefsStore } from '../stores/ui-prefs';
import { useFeedback } from '../ui/feedback';
import { hasUndismissedUpdate, useUpdateStore } from '../update/store';
import { useModuleSwitch } from './frame-hooks';
import { useImportantMailDot } from './important-mail';
import { MODULES, type ModuleId, moduleOrDefault } from './modules';
import { RAIL_STYLES, RailButton } from './RailButton';

/** After the mail dot has shown this long, dots stop pulsing. */
export const DOT_PULSE_MS = 4900;

const ICONS: Record<ModuleId, LucideIcon> = {
  note: FileText,
  mail: Mail,
  task: ListTodo,
  attach: Paperclip,
};

function useModuleLabels(): Record<ModuleId, string> {
  const { t } = useTranslation();
  return { note: t('shell.tabNote'), mail: t('shell.tabMail'), task: t('shell.tabTask'), attach: t('shell.tabAttach') };
}

export function ModuleRail() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const feedback = useFeedback();
  const chosen = moduleOrDefault(useUiPrefsStore((s) => s.currentModule));
  // On a page outside the frame (settings, calendar) no module is the one shown.
  const current = useLocation().pathname === '/' ? chosen : null;
  const setModule = useModuleSwitch();
  const labels = useModuleLabels();
  const mailDot = useImportantMailDot();
  const version = useServerInfo().version;
  const updateDot = useUpdateStore((s) => hasUndismissedUpdate(s.status, s.dismissedVersion));
  const [notificationsOpen, setNotificationsOpen] = useState(false);
  const [pulse, setPulse] = useState(true);
  const loadUpdate = useUpdateStore((s) => s.load);

  useEffect(() => {
    void loadUpdate().catch(() => undefined);
  }, [loadUpdate]);

  useEffect(() => {
    if (!mailDot || !pulse) return undefined;
    const timer = setTimeout(() => setPulse(false), DOT_PULSE_MS);
    return () => clearTimeout(timer);
  }, [mailDot, pulse]);

  const click = (action: () => void) => (): void => {
    feedback('navTick');
    action();
  };
  const showVersion = !!version && version !== 'unknown';

  return (
    <nav
      data-testid="module-rail"
      style={{
        width: 48,
        flexShrink: 0,
        background: 'var(--nav-active)',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        padding: '10px 0',
        gap: 6,
        position: 'relative',
      }}
    >
      <style>{RAIL_STYLES}</style>
      {MODULES.map((module, i) => (
        <RailButton
          key={module}
          testId={`rail-${module}`}
          icon={ICONS[module]}
          label={labels[module]}
          hint={shortcutHint({ key: String(i + 1), shift: true })}
          active={current === module}
          dot={module === 'mail' && mailDot}
          pulse={pulse}
          onClick={click(() => setModule(module))}
        />
      ))}
      <div style={{ width: 24, height: 1, background: 'var(--nav-hover)', margin: '6px 0' }} />
      {showVersion ? (
        <span data-testid="rail-version" style={{ fontSize: 9, fontFamily: 'ui-monospace, SFMono-Regular, Menlo, monospace', color: 'var(--nav-text-dim)' }}>
          v{version}
        </span>
      ) : null}
      <div style={{ flex: 1 }} />
      <RailButton
        testId="rail-notifications"
        icon={Bell}
        label={t('shell.tabNotifications')}
        expanded={notificationsOpen}
        onClick={click(() => setNotificationsOpen((open) => !open))}
      />
      <RailButton testId="rail-account" icon={CircleUser} label={t('shell.tabAccount')} onClick={click(() => navigate('/settings'))} />
      <RailButton
        testId="rail-settings"
        icon={Settings}
        label={t('shell.tabSettings')}
        hint={shortcutHint({ key: ',' })}
        dot={updateDot}
        pulse={pulse}
        onClick={click(() => navigate('/settings'))}
      />
    </nav>
  );
}
