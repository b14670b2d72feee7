// The mobile frame's bottom tab bar: one tab per module.
import { FileText, ListTodo, Mail, Paperclip } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useFeedback } from '../ui/feedback';
import { MODULES, type ModuleId } from './modules';

const ICONS = { note: FileText, mail: Mail, task: ListTodo, attach: Paperclip } as const;

export function MobileTabBar({ current, mailDot, onSelect }: { current: ModuleId; mailDot: boolean; onSelect(module: ModuleId): void }) {
  const { t } = useTranslation();
  const feedback = useFeedback();
  const labels: Record<ModuleId, string> = { note: t('shell.tabNote'), mail: t('shell.tabMail'), task: t('shell.tabTask'), attach: t('shell.tabAttach') };
  return (
    <nav
      data-testid="mobile-tab-bar"
      style={{
        flexShrink: 0,
        display: 'flex',
        height: 'calc(49px + env(safe-area-inset-bottom, 0px))',
        paddingBottom: 'env(safe-area-inset-bottom, 0px)',
        boxSizing: 'border-box',
        borderTop: '1px solid var(--border)',
        background: 'var(--surface)',
      }}
    >
      {MODULES.map((module) => {
        const Icon = ICONS[module];
        const active = module === current;
        return (
          <button
            key={module}
            type="button"
            data-testid={`tab-${module}`}
            data-active={active ? 'true' : undefined}
            onClick={() => {
              feedback('navTick');
              onSelect(module);
            }}
            style={{
              flex: 1,
              border: 'none',
              background: 'transparent',
              display: 'flex',
              flexDirection: 'column',
              alignItems: 'center',
              justifyContent: 'center',
              gap: 2,
              fontSize: 10,
              color: active ? 'var(--accent)' : 'var(--text-muted)',
              position: 'relative',
              cursor: 'pointer',
            }}
          >
            <span style={{ position: 'relative', display: 'flex' }}>
              <Icon size={20} />
              {module === 'mail' && mailDot && !active ? (
                <span data-testid="tab-mail-dot" aria-hidden="true" style={{ position: 'absolute', top: -2, right: -4, width: 8, height: 8, borderRadius: '50%', background: '#DC2626' }} />
              ) : null}
            </span>
            {labels[module]}
          </button>
        );
      })}
    </nav>
  );
}
