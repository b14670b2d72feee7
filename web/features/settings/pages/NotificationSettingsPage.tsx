import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Card, PageHeader, SectionLabel, SettingRow, Toggle } from '../../../core/ui';
import {
  DEFAULT_NOTIFICATION_PREFS,
  type NotificationPrefs,
  type PushType,
  formatMinutes,
  notificationPrefsApi,
  notificationPrefsBody,
  parseMinutes,
} from '../api';

/** Minutes east of UTC of this browser. */
export const browserOffsetEast = (): number => -new Date().getTimezoneOffset();

function TimeField({ value, onChange, testId }: { value: number | null; onChange: (minutes: number | null) => void; testId: string }) {
  const [text, setText] = useState(formatMinutes(value));
  useEffect(() => setText(formatMinutes(value)), [value]);
  return (
    <input
      data-testid={testId}
      type="time"
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onChange(parseMinutes(e.target.value));
      }}
      style={{ padding: '4px 8px', borderRadius: 8, border: '1px solid var(--border)', background: 'var(--surface)', color: 'var(--text)' }}
    />
  );
}

export function NotificationSettingsPage() {
  const { t } = useTranslation();
  const [prefs, setPrefs] = useState<NotificationPrefs>({ ...DEFAULT_NOTIFICATION_PREFS, enabled: { ...DEFAULT_NOTIFICATION_PREFS.enabled } });
  const [quietOn, setQuietOn] = useState(false);
  const [saving, setSaving] = useState(0);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    notificationPrefsApi
      .get()
      .then((loaded) => {
        if (!alive.current) return;
        setPrefs(loaded);
        setQuietOn(loaded.quietStart !== null && loaded.quietEnd !== null);
      })
      .catch(() => undefined);
    return () => {
      alive.current = false;
    };
  }, []);

  const save = (next: NotificationPrefs, nextQuiet: boolean): void => {
    setPrefs(next);
    setQuietOn(nextQuiet);
    setSaving((n) => n + 1);
    notificationPrefsApi
      .put(notificationPrefsBody(next, nextQuiet, browserOffsetEast()))
      .catch(() => undefined)
      .finally(() => {
        if (alive.current) setSaving((n) => n - 1);
      });
  };

  const types: { type: PushType; label: string }[] = [
    { type: 'todo_reminder', label: t('settings.notifTodo') },
    { type: 'mail_new', label: t('settings.notifMail') },
    { type: 'ai_summary', label: t('settings.notifAiSummary') },
  ];

  return (
    <div data-testid="settings-notifications">
      <PageHeader title={t('settings.notifications')} subtitle={t('settings.notificationsSubtitle')} />
      {saving > 0 ? <div data-testid="notif-saving" style={{ fontSize: 12, color: 'var(--text-muted)', marginBottom: 8 }}>{t('settings.savingShort')}</div> : null}
      <Card>
        <SettingRow label={t('settings.muteAll')}>
          <Toggle checked={prefs.globalMuted} label={t('settings.muteAll')} onChange={(on) => save({ ...prefs, globalMuted: on }, quietOn)} />
        </SettingRow>
        <SettingRow label={t('settings.doNotDisturb')} hint={quietOn ? t('settings.quietCrossNight') : undefined} last>
          <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
            {quietOn ? (
              <>
                <TimeField testId="quiet-start" value={prefs.quietStart} onChange={(m) => save({ ...prefs, quietStart: m }, true)} />
                <span>{t('settings.quietTo')}</span>
                <TimeField testId="quiet-end" value={prefs.quietEnd} onChange={(m) => save({ ...prefs, quietEnd: m }, true)} />
              </>
            ) : null}
            <Toggle
              checked={quietOn}
              label={t('settings.doNotDisturb')}
              onChange={(on) => save(on ? prefs : { ...prefs, quietStart: null, quietEnd: null }, on)}
            />
          </div>
        </SettingRow>
      </Card>
      <div style={{ height: 20 }} />
      <SectionLabel>{t('settings.notifByType')}</SectionLabel>
      <Card>
        {types.map(({ type, label }, i) => (
          <SettingRow key={type} label={label} last={i === types.length - 1}>
            <Toggle checked={prefs.enabled[type]} label={label} onChange={(on) => save({ ...prefs, enabled: { ...prefs.enabled, [type]: on } }, quietOn)} />
          </SettingRow>
        ))}
      </Card>
    </div>
  );
}
