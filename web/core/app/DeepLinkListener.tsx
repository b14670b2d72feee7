import { useEffect } from 'react';
import { useNavigate } from 'react-router-dom';

interface UrlOpenHandle {
  remove(): Promise<void> | void;
}

interface CapacitorApp {
  addListener(event: 'appUrlOpen', listener: (data: { url?: string }) => void): Promise<UrlOpenHandle> | UrlOpenHandle;
}

interface CapacitorLike {
  isNativePlatform?: () => boolean;
  Plugins?: { App?: CapacitorApp };
}

const SHARE_LINK = 'tavrin://p/';

/** The share token of a "tavrin://p/<token>" link, or null. */
export function shareTokenOf(url: string): string | null {
  if (!url.startsWith(SHARE_LINK)) return null;
  const token = url.slice(SHARE_LINK.length).split(/[?&#/]/)[0] ?? '';
  return token === '' ? null : token;
}

/** Opens share links handed to a native mobile shell; does nothing elsewhere. */
export function DeepLinkListener() {
  const navigate = useNavigate();
  useEffect(() => {
    let handle: UrlOpenHandle | null = null;
    let gone = false;
    try {
      const capacitor = (window as { Capacitor?: CapacitorLike }).Capacitor;
      const app = capacitor?.Plugins?.App;
      if (!capacitor?.isNativePlatform?.() || !app) return undefined;
      void Promise.resolve(
        app.addListener('appUrlOpen', ({ url }) => {
          const token = typeof url === 'string' ? shareTokenOf(url) : null;
          if (token) navigate(`/p/${token}`);
        }),
      )
        .then((h) => {
          if (gone) void h.remove();
          else handle = h;
        })
        .catch(() => undefined);
    } catch {
      // No listener: links simply do not open the app's page.
    }
    return () => {
      gone = true;
      void Promise.resolve(handle?.remove()).catch(() => undefined);
    };
  }, [navigate]);
  return null;
}
