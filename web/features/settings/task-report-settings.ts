// The task reports' own settings, kept per browser profile (not on the server).
export const TASK_REPORT_SETTINGS_KEY = 'task_report_settings';

export interface TaskReportSettings {
  /** First day of the weekly report window, 0 = Sunday. */
  weekStartDay: number;
  monthPeriodType: 'natural' | 'custom';
  /** First day of a custom monthly period (1..28); the period ends the day before, next month. */
  monthCustomStartDay: number;
  weeklyPrompt: string;
  monthlyPrompt: string;
}

export const DEFAULT_TASK_REPORT_SETTINGS: Readonly<TaskReportSettings> = Object.freeze({
  weekStartDay: 1,
  monthPeriodType: 'natural',
  monthCustomStartDay: 26,
  weeklyPrompt: '',
  monthlyPrompt: '',
});

/** A typed start day, rounded and kept inside 1..28 (every month has those days). */
export function clampMonthStartDay(value: number): number {
  if (!Number.isFinite(value)) return DEFAULT_TASK_REPORT_SETTINGS.monthCustomStartDay;
  return Math.min(28, Math.max(1, Math.round(value)));
}

/** The last day of a custom period starting on `startDay`: the day before it (0 = the month's last day). */
export function customPeriodEndDay(startDay: number): number {
  return clampMonthStartDay(startDay) - 1;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** The stored record over the defaults; a missing or unreadable value gives the defaults. */
export function readTaskReportSettings(): TaskReportSettings {
  let stored: unknown = null;
  try {
    const raw = storage()?.getItem(TASK_REPORT_SETTINGS_KEY);
    stored = raw ? JSON.parse(raw) : null;
  } catch {
    stored = null;
  }
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return { ...DEFAULT_TASK_REPORT_SETTINGS };
  return { ...DEFAULT_TASK_REPORT_SETTINGS, ...(stored as Partial<TaskReportSettings>) };
}

/** Stores the whole record. */
export function writeTaskReportSettings(settings: TaskReportSettings): void {
  storage()?.setItem(TASK_REPORT_SETTINGS_KEY, JSON.stringify(settings));
}
