import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card, Notice, PageHeader, SectionLabel, SegmentedControl, SettingRow } from '../../../core/ui';
import { type TaskReportSettings, clampMonthStartDay, customPeriodEndDay, readTaskReportSettings, writeTaskReportSettings } from '../task-report-settings';

export const SAVED_HINT_MS = 2000;

const fieldStyle = { width: '100%', padding: '8px 10px', borderRadius: 8, border: '1px solid var(--border)', background: 'var(--surface)', color: 'var(--text)', font: 'inherit' } as const;

export function TaskSettingsPage({ onNavigateToAi }: { onNavigateToAi: () => void }) {
  const { t } = useTranslation();
  const [draft, setDraft] = useState<TaskReportSettings>(readTaskReportSettings);
  const [startText, setStartText] = useState(String(draft.monthCustomStartDay));
  const [saved, setSaved] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const edit = (change: Partial<TaskReportSettings>): void => {
    setSaved(false);
    setDraft((d) => ({ ...d, ...change }));
  };
  const save = (): void => {
    writeTaskReportSettings(draft);
    setSaved(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setSaved(false), SAVED_HINT_MS);
  };
  const weekdays = [
    t('settings.weekdaySun'),
    t('settings.weekdayMon'),
    t('settings.weekdayTue'),
    t('settings.weekdayWed'),
    t('settings.weekdayThu'),
    t('settings.weekdayFri'),
    t('settings.weekdaySat'),
  ];
  const endDay = customPeriodEndDay(draft.monthCustomStartDay);

  return (
    <div data-testid="settings-task">
      <PageHeader title={t('settings.tasksTitle')} subtitle={t('settings.tasksSubtitle')} />
      <Notice
        action={
          <Button size="sm" variant="secondary" data-testid="task-configure-ai" onClick={onNavigateToAi}>
            {t('settings.tasksConfigure')}
          </Button>
        }
      >
        {t('settings.tasksAiBanner')}
      </Notice>
      <div style={{ height: 20 }} />
      <SectionLabel>{t('settings.weeklyReport')}</SectionLabel>
      <Card>
        <SettingRow label={t('settings.weekStartsOn')}>
          <select data-testid="week-start" value={draft.weekStartDay} onChange={(e) => edit({ weekStartDay: Number(e.target.value) })} style={{ ...fieldStyle, width: 'auto' }}>
            {weekdays.map((name, day) => (
              <option key={day} value={day}>
                {name}
              </option>
            ))}
          </select>
        </SettingRow>
        <SettingRow label={t('settings.aiInstructions')} hint={t('settings.weeklyPromptHint')} last align="flex-start">
          <textarea data-testid="weekly-prompt" rows={4} value={draft.weeklyPrompt} placeholder={t('settings.weeklyPromptPh')} onChange={(e) => edit({ weeklyPrompt: e.target.value })} style={{ ...fieldStyle, minWidth: 320 }} />
        </SettingRow>
      </Card>
      <div style={{ height: 20 }} />
      <SectionLabel>{t('settings.monthlyReport')}</SectionLabel>
      <Card>
        <SettingRow label={t('settings.period')} hint={draft.monthPeriodType === 'natural' ? t('settings.periodNaturalHint') : undefined}>
          <SegmentedControl<'natural' | 'custom'>
            value={draft.monthPeriodType}
            onChange={(v) => edit({ monthPeriodType: v })}
            options={[
              { value: 'natural', label: <span data-testid="period-natural">{t('settings.periodNatural')}</span> },
              { value: 'custom', label: <span data-testid="period-custom">{t('settings.periodCustom')}</span> },
            ]}
          />
        </SettingRow>
        {draft.monthPeriodType === 'custom' ? (
          <SettingRow label={t('settings.taskCustomEvery')}>
            <span style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
              <input
                data-testid="month-start"
                type="number"
                min={1}
                max={28}
                value={startText}
                onChange={(e) => {
                  setStartText(e.target.value);
                  if (e.target.value.trim() !== '') edit({ monthCustomStartDay: clampMonthStartDay(Number(e.target.value)) });
                }}
                onBlur={() => setStartText(String(draft.monthCustomStartDay))}
                style={{ ...fieldStyle, width: 72 }}
              />
              <span data-testid="month-end">{endDay === 0 ? t('settings.taskCustomToMonthEnd') : t('settings.taskCustomTo', { day: endDay })}</span>
            </span>
          </SettingRow>
        ) : null}
        <SettingRow label={t('settings.aiInstructions')} hint={t('settings.monthlyPromptHint')} last align="flex-start">
          <textarea data-testid="monthly-prompt" rows={4} value={draft.monthlyPrompt} onChange={(e) => edit({ monthlyPrompt: e.target.value })} style={{ ...fieldStyle, minWidth: 320 }} />
        </SettingRow>
      </Card>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, marginTop: 20 }}>
        <Button data-testid="task-save" onClick={save}>
          {t('settings.taskSaveSettings')}
        </Button>
        {saved ? <span data-testid="task-saved" style={{ color: '#16a34a', fontSize: 13 }}>{t('settings.taskSavedHint')}</span> : null}
      </div>
    </div>
  );
}
