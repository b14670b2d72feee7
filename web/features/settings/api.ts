// Server calls of the settings pages: member administration and push preferences.
import { api } from '../../core/api';

export interface MemberRecord {
  id: number;
  username: string;
  email: string;
  role: string;
  created_at: string;
}

export const adminUsersApi = {
  async list(): Promise<MemberRecord[]> {
    const { data } = await api.get('/admin/users');
    return Array.isArray(data?.users) ? (data.users as MemberRecord[]) : [];
  },
  async create(body: { username: string; password: string; email?: string }): Promise<void> {
    await api.post('/admin/users', body);
  },
  async resetPassword(id: number, password: string): Promise<void> {
    await api.post(`/admin/users/${encodeURIComponent(String(id))}/reset-password`, { password });
  },
  async remove(id: number): Promise<void> {
    await api.delete(`/admin/users/${encodeURIComponent(String(id))}`);
  },
};

export const PUSH_TYPES = ['todo_reminder', 'mail_new', 'ai_summary'] as const;
export type PushType = (typeof PUSH_TYPES)[number];

export interface NotificationPrefs {
  enabled: Record<PushType, boolean>;
  globalMuted: boolean;
  /** Minutes after midnight; both null when there is no quiet window. */
  quietStart: number | null;
  quietEnd: number | null;
}

export const DEFAULT_NOTIFICATION_PREFS: Readonly<NotificationPrefs> = Object.freeze({
  enabled: { todo_reminder: true, mail_new: true, ai_summary: true },
  globalMuted: false,
  quietStart: null,
  quietEnd: null,
});

/** The server's snake-case answer over the defaults: unknown types are ignored, missing ones stay on. */
export function parseNotificationPrefs(data: unknown): NotificationPrefs {
  const out: NotificationPrefs = { ...DEFAULT_NOTIFICATION_PREFS, enabled: { ...DEFAULT_NOTIFICATION_PREFS.enabled } };
  const body = (data ?? {}) as { prefs?: unknown; settings?: unknown };
  if (Array.isArray(body.prefs)) {
    for (const item of body.prefs as { type?: unknown; enabled?: unknown }[]) {
      if (typeof item?.type === 'string' && (PUSH_TYPES as readonly string[]).includes(item.type)) {
        out.enabled[item.type as PushType] = item.enabled !== 0;
      }
    }
  }
  const settings = body.settings as { global_muted?: unknown; quiet_start?: unknown; quiet_end?: unknown } | null | undefined;
  if (settings && typeof settings === 'object') {
    out.globalMuted = settings.global_muted === 1 || settings.global_muted === true;
    const start = typeof settings.quiet_start === 'number' ? settings.quiet_start : null;
    const end = typeof settings.quiet_end === 'number' ? settings.quiet_end : null;
    if (start !== null && end !== null) {
      out.quietStart = start;
      out.quietEnd = end;
    }
  }
  return out;
}

/** The camel-case body of the save; `quietOn` with a time not chosen yet sends 0. */
export function notificationPrefsBody(prefs: NotificationPrefs, quietOn: boolean, tzOffsetMin: number) {
  return {
    prefs: PUSH_TYPES.map((type) => ({ type, enabled: prefs.enabled[type] })),
    settings: {
      globalMuted: prefs.globalMuted,
      quietStart: quietOn ? (prefs.quietStart ?? 0) : null,
      quietEnd: quietOn ? (prefs.quietEnd ?? 0) : null,
      tzOffsetMin,
    },
  };
}

export const notificationPrefsApi = {
  async get(): Promise<NotificationPrefs> {
    const { data } = await api.get('/notifications/prefs');
    return parseNotificationPrefs(data);
  },
  async put(body: ReturnType<typeof notificationPrefsBody>): Promise<void> {
    await api.put('/notifications/prefs', body);
  },
};

/** "HH:MM" of minutes after midnight. */
export function formatMinutes(minutes: number | null): string {
  if (minutes === null) return '';
  return `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}`;
}

/** Minutes after midnight of "H:MM" or "HH:MM"; anything else gives none. */
export function parseMinutes(text: string): number | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  if (h > 23 || min > 59) return null;
  return h * 60 + min;
}
