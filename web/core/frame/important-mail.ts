// The mail attention dot of the rail and the tab bar: asked of the server at mount and every
// 5 minutes; any failure (no mail service, offline) counts as nothing important.
import { useEffect, useState } from 'react';
import { api } from '../api/http';

export const IMPORTANT_MAIL_POLL_MS = 300_000;

export async function fetchImportantMail(): Promise<boolean> {
  try {
    const response = await api.get<{ has_important?: unknown }>('/mail/important');
    return response.data?.has_important === true;
  } catch {
    return false;
  }
}

export function useImportantMailDot(): boolean {
  const [important, setImportant] = useState(false);
  useEffect(() => {
    let alive = true;
    const check = (): void => {
      void fetchImportantMail().then((value) => {
        if (alive) setImportant(value);
      });
    };
    check();
    const timer = setInterval(check, IMPORTANT_MAIL_POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, []);
  return important;
}
