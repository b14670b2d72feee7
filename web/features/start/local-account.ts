// Pure rules of the local account page.
import { getErrorData } from '../../core/api';
import { type FormMessage, LOCAL_PASSWORD_MIN, PASSWORD_MAX, USERNAME_MAX } from '../auth/forms';

export type LocalTab = 'login' | 'create';

export interface ExistingUser {
  username: string;
  createdAt: string;
}

export function canSubmitLocal(username: string, password: string, busy: boolean): boolean {
  return username.trim() !== '' && password !== '' && !busy;
}

export function checkLocal(tab: LocalTab, username: string, password: string, email: string): FormMessage | null {
  if (tab === 'create' && [...password].length < LOCAL_PASSWORD_MIN) return { key: 'auth.localPasswordTooShort' };
  if ([...username.trim()].length > USERNAME_MAX) return { key: 'auth.tooLong', values: { max: USERNAME_MAX } };
  if ([...password].length > PASSWORD_MAX) return { key: 'auth.tooLong', values: { max: PASSWORD_MAX } };
  if (tab === 'create' && [...email.trim()].length > USERNAME_MAX) return { key: 'auth.tooLong', values: { max: USERNAME_MAX } };
  return null;
}

/** The accounts a refused creation lists (desktop server only). */
export function existingUsersOf(error: unknown): ExistingUser[] {
  const data = getErrorData(error);
  const list = data !== null && typeof data === 'object' ? (data as { existingUsers?: unknown }).existingUsers : undefined;
  if (!Array.isArray(list)) return [];
  return list.flatMap((entry): ExistingUser[] => {
    if (entry === null || typeof entry !== 'object') return [];
    const { username, createdAt } = entry as { username?: unknown; createdAt?: unknown };
    return typeof username === 'string' ? [{ username, createdAt: typeof createdAt === 'string' ? createdAt : '' }] : [];
  });
}

/** `createdAt` as a local date and time; the text as given when it is not a date. */
export function localDateTime(iso: string, locale?: string): string {
  const time = Date.parse(iso);
  return Number.isNaN(time) ? iso : new Date(time).toLocaleString(locale);
}
