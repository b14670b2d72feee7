import { type ReactNode, useEffect } from 'react';
import { Navigate, useLocation } from 'react-router-dom';
import { MOBILE_API_URL_KEY } from '../api/base-url';
import { readStorage } from '../platform/storage';
import { useAuthStore } from '../stores/session';
import { ToastHost } from '../ui/ToastHost';
import { UpdateBanner } from '../update/UpdateBanner';
import { getEntryRules } from './pages';

/** The route-guard loading text is a fixed literal, shown before any table may be loaded. */
export const GUARD_LOADING_TEXT = '加载中…';

export function LoadingScreen() {
  return (
    <div
      data-testid="guard-loading"
      role="status"
      style={{
        position: 'fixed',
        inset: 0,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 12,
        background: 'var(--app-bg, #F5F3EE)',
        color: '#6B645B',
        fontSize: 14,
      }}
    >
      <span
        aria-hidden="true"
        style={{ width: 28, height: 28, borderRadius: '50%', border: '3px solid #D6D1C8', borderTopColor: '#0A6E8A', animation: 'spin 0.8s linear infinite' }}
      />
      {GUARD_LOADING_TEXT}
    </div>
  );
}

/** Signed-in pages: the entry route without a user, with `next` so sign-in can return. */
export function RequireAuth({ children }: { children: ReactNode }) {
  const initialized = useAuthStore((s) => s.initialized);
  const user = useAuthStore((s) => s.user);
  const location = useLocation();
  useEffect(() => {
    void useAuthStore.getState().init().catch(() => undefined);
  }, []);
  if (!initialized) return <LoadingScreen />;
  if (!user) {
    const entry = getEntryRules().resolveEntryRoute();
    // A token without a user (sign-out under way) must not bounce between "/" and itself.
    if (entry === '/') return <LoadingScreen />;
    return <Navigate to={entry} replace state={{ next: location.pathname + location.search }} />;
  }
  return (
    <>
      <UpdateBanner />
      <ToastHost />
      {children}
    </>
  );
}

/** Sign-in and registration: a signed-in user goes to the frame. */
export function RedirectIfAuthed({ children }: { children: ReactNode }) {
  const initialized = useAuthStore((s) => s.initialized);
  const user = useAuthStore((s) => s.user);
  if (!initialized) return null;
  if (user) return <Navigate to="/" replace />;
  return <>{children}</>;
}

export function needsMobileServer(win: Window = window): boolean {
  return Boolean(win.__TAVRIN_MOBILE_MODE__) && !readStorage(MOBILE_API_URL_KEY);
}

/** A mobile shell without a server address sets one up first. */
export function RequireMobileServer({ children }: { children: ReactNode }) {
  if (needsMobileServer()) return <Navigate to="/setup" replace />;
  return <>{children}</>;
}

/** In local mode the desktop's own account page replaces sign-in. */
export function LoginOrEntry({ children }: { children: ReactNode }) {
  const rules = getEntryRules();
  if (rules.isLocalMode()) return <Navigate to={rules.resolveEntryRoute()} replace />;
  return <>{children}</>;
}
