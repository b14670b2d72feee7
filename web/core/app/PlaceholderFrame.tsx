// The signed-in frame until the real one lands: who is signed in, sign-out, the notes module's
// place, and the offline banner when the server cannot be reached.
import { useEffect, useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';
import { getBaseUrl } from '../api/base-url';
import { isDesktopShell } from '../host/desktop';
import { LanguageMenu } from '../i18n/LanguageMenu';
import { useOnline } from '../offline/hooks';
import { connectivity } from '../offline/page';
import { useAuthStore } from '../stores/session';

export const PRODUCT_NAME = 'Tavrin';
/** How often the placeholder checks that the server still answers. */
export const SERVER_WATCH_MS = 10_000;

const unreachableListeners = new Set<() => void>();

function subscribeUnreachable(listener: () => void): () => void {
  const stopBack = connectivity.onServerBack(listener);
  unreachableListeners.add(listener);
  return () => {
    stopBack();
    unreachableListeners.delete(listener);
  };
}

/** A server that hangs counts as gone after this long. */
export const SERVER_WATCH_TIMEOUT_MS = 3000;

/** Notes the server as unreachable when /health gets no answer in time or a 5xx. */
async function checkServer(): Promise<void> {
  if (connectivity.isServerUnreachable()) return;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), SERVER_WATCH_TIMEOUT_MS);
  let answered = false;
  try {
    const response = await fetch(`${getBaseUrl()}/health`, { credentials: 'omit', cache: 'no-store', signal: controller.signal });
    answered = response.status < 500;
  } catch {
    answered = false;
  } finally {
    clearTimeout(timer);
  }
  if (!answered && !connectivity.isServerUnreachable()) {
    connectivity.noteServerUnreachable();
    for (const listener of [...unreachableListeners]) listener();
  }
}

function useServerReachable(): boolean {
  useEffect(() => {
    void checkServer();
    const timer = setInterval(() => void checkServer(), SERVER_WATCH_MS);
    const onFocus = (): void => void checkServer();
    window.addEventListener('focus', onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, []);
  return !useSyncExternalStore(subscribeUnreachable, () => connectivity.isServerUnreachable());
}

// Stands for the user's name inside the translated line, so the name gets its own element
// wherever a language puts it.
const MARK = '\u0000';

function SignedInLine({ text, name }: { text: string; name: string }) {
  const at = text.indexOf(MARK);
  const before = at < 0 ? `${text} ` : text.slice(0, at);
  const after = at < 0 ? '' : text.slice(at + MARK.length);
  return (
    <>
      {before}
      <strong data-testid="signed-in-user">{name}</strong>
      {after}
    </>
  );
}

export function PlaceholderFrame({ desktop = isDesktopShell() }: { desktop?: boolean }) {
  const { t } = useTranslation();
  const user = useAuthStore((s) => s.user);
  const online = useOnline();
  const reachable = useServerReachable();
  const name = user?.username ?? '';

  return (
    <div data-testid="main-frame" style={{ display: 'flex', flexDirection: 'column', height: '100%' }}>
      {!online || !reachable ? (
        <div data-testid="offline-banner" role="status" style={{ background: '#FEF3C7', color: '#92400E', padding: '6px 16px', fontSize: 13 }}>
          {t('shell.offlineBanner')}
        </div>
      ) : null}
      <header style={{ display: 'flex', alignItems: 'center', gap: 16, padding: '12px 24px', borderBottom: '1px solid #E7E2DA' }}>
        <h1 style={{ margin: 0, fontSize: 20 }}>{PRODUCT_NAME}</h1>
        <span style={{ flex: 1 }} />
        <span>
          <SignedInLine text={t('auth.signedInAs', { name: MARK })} name={name} />
        </span>
        <LanguageMenu />
        <button data-testid="logout" type="button" onClick={() => void useAuthStore.getState().logout()}>
          {t('auth.logout')}
        </button>
      </header>
      <main data-testid="module-notes" style={{ flex: 1, padding: 24 }}>
        <h2 style={{ marginTop: 0 }}>{t('shell.tabNote')}</h2>
        <p style={{ color: '#6B645B' }}>{t('auth.comingSoon')}</p>
        <p data-testid="host" style={{ color: '#6B645B', fontSize: 13 }}>
          {desktop ? t('shell.hostDesktop') : t('shell.hostBrowser')}
        </p>
      </main>
    </div>
  );
}
