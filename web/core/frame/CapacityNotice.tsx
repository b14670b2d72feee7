// The server's capacity notice on top of both frames, dismissible for a day.
import { AlertTriangle, Info, X } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { readStorage, writeStorage } from '../platform/storage';
import { useServerInfoStore } from '../stores/server-info';
import { CAPACITY_DISMISSED_KEY, capacityNoticeOf, capacityNoticeVisible, parseDismissedAt } from './capacity';

const COLOURS = {
  warning: { background: '#FEF3C7', border: '#FDE68A', text: '#78350F' },
  info: { background: '#DBEAFE', border: '#BFDBFE', text: '#1E3A8A' },
} as const;

export function CapacityNotice({ now = Date.now }: { now?: () => number }) {
  const { t } = useTranslation();
  const info = useServerInfoStore((s) => s.info);
  const [dismissedAt, setDismissedAt] = useState(() => parseDismissedAt(readStorage(CAPACITY_DISMISSED_KEY)));
  const notice = capacityNoticeOf(info);
  if (!notice || !capacityNoticeVisible(info, dismissedAt, now())) return null;
  const colours = COLOURS[notice.severity];
  const Icon = notice.severity === 'warning' ? AlertTriangle : Info;
  const dismiss = (): void => {
    const at = now();
    writeStorage(CAPACITY_DISMISSED_KEY, String(at));
    setDismissedAt(at);
  };
  return (
    <div
      data-testid="capacity-notice"
      data-severity={notice.severity}
      role="status"
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '6px 12px',
        fontSize: 13,
        background: colours.background,
        borderBottom: `1px solid ${colours.border}`,
        color: colours.text,
        flexShrink: 0,
      }}
    >
      <Icon size={15} />
      <span style={{ flex: 1, minWidth: 0 }}>{notice.notice}</span>
      <button
        type="button"
        data-testid="capacity-dismiss"
        title={t('app.dismissToday')}
        aria-label={t('app.dismissToday')}
        onClick={dismiss}
        style={{ border: 'none', background: 'transparent', color: colours.text, cursor: 'pointer', padding: 2, display: 'flex' }}
      >
        <X size={14} />
      </button>
    </div>
  );
}
