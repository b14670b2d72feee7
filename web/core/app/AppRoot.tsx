import { useEffect, useState } from 'react';
import { RouterProvider, createHashRouter } from 'react-router-dom';
import { useNativeMenuLabels } from '../frame/native-menu';
import { sendWindowTitle } from '../frame/window-title';
import { LANGUAGES } from '../i18n/languages';
import { AUTH_CLEARED_EVENT, onAppEvent } from '../platform/events';
import { useServerInfoStore } from '../stores/server-info';
import { useAuthStore } from '../stores/session';
import { applySidebarSkin, applySkinMotion, applyThemeMode } from '../stores/theme';
import { useUiPrefsStore } from '../stores/ui-prefs';
import { PromptDialogHost } from '../ui/PromptDialogHost';
import { activityTracker } from './activity-tracker';
import { getEntryRules, getSignedInServices } from './pages';
import { appRoutes } from './routes';
import { installSelectionGuard } from './selection-guard';
import { SidecarFailureNotice } from './SidecarFailureNotice';

/** Hashes that never take part in sign-in: public, embedded and link-handling pages. */
const OUTSIDE_SESSION = ['#/embed/', '#/p/', '#/setup', '#/verify-email', '#/reset-password', '#/forgot-password'];
const GUEST_PAGES = ['#/start', '#/login', '#/register'];
const API_BASE_CHANGED_EVENT = 'tavrin:api-base-changed';

/** The note id of the meeting window's hash ("#/meeting/<id>?popout=1"), else null. */
export function parseMeetingPopoutHash(hash: string): string | null {
  const match = /^#\/meeting\/([^?/#]+)\?(.*)$/.exec(hash);
  if (!match) return null;
  return new URLSearchParams(match[2]).get('popout') === '1' ? decodeURIComponent(match[1] as string) : null;
}

/** Where start-up moves the hash for an entry route, or null to leave it. */
export function startupHash(hash: string, entryRoute: string): string | null {
  if (OUTSIDE_SESSION.some((prefix) => hash.startsWith(prefix))) return null;
  if (entryRoute === '/') return GUEST_PAGES.some((prefix) => hash.startsWith(prefix)) ? '#/' : null;
  return hash.startsWith(`#${entryRoute}`) ? null : `#${entryRoute}`;
}

/** Runs once when the root mounts: server info, session, and the entry route. */
export function runStartup(win: Window = window): void {
  const hash = win.location.hash;
  if (OUTSIDE_SESSION.some((prefix) => hash.startsWith(prefix))) return;
  void useServerInfoStore.getState().refresh().catch(() => undefined);
  void useAuthStore.getState().init().catch(() => undefined);
  const next = startupHash(hash, getEntryRules().resolveEntryRoute());
  if (next !== null) win.location.hash = next;
}

/** Invisible names of every language, each tagged with its own language, so fonts and readers know them. */
function LanguageNames() {
  return (
    <div
      aria-hidden="true"
      style={{ position: 'absolute', left: -10000, top: 0, width: 1, height: 1, overflow: 'hidden' }}
    >
      {LANGUAGES.map((language) => (
        <span key={language.code} lang={language.code}>
          {language.name}
        </span>
      ))}
    </div>
  );
}

function useThemeFromPrefs(): void {
  const themeMode = useUiPrefsStore((s) => s.themeMode);
  const sidebarSkin = useUiPrefsStore((s) => s.sidebarSkin);
  const skinMotion = useUiPrefsStore((s) => s.skinMotion);
  useEffect(() => applyThemeMode(themeMode), [themeMode]);
  useEffect(() => applySidebarSkin(sidebarSkin), [sidebarSkin]);
  useEffect(() => applySkinMotion(skinMotion), [skinMotion]);
}

/** Services of a signed-in user; the main window only, so popouts open no second socket. */
function useSignedInServices(): void {
  const userId = useAuthStore((s) => s.user?.id ?? null);
  useEffect(() => {
    if (window.location.hash.startsWith('#/popout/')) return undefined;
    const services = getSignedInServices();
    if (userId === null) {
      // The window still named the last open note (sign-out keeps the window): no note is open now.
      void sendWindowTitle('');
      activityTracker.destroy();
      for (const service of services) {
        try {
          service.stop();
        } catch {
          // One failing service never blocks the others.
        }
      }
      return undefined;
    }
    activityTracker.init();
    for (const service of services) {
      try {
        service.start(userId);
      } catch {
        // As above.
      }
    }
    return () => {
      for (const service of services) {
        try {
          service.stop();
        } catch {
          // As above.
        }
      }
    };
  }, [userId]);
}

function MainRoot() {
  const [router] = useState(() => createHashRouter(appRoutes()));
  useThemeFromPrefs();
  useSignedInServices();
  // Every window but the meeting window keeps the native menu in the page's language.
  useNativeMenuLabels();
  useEffect(() => {
    // Code that moves with history.replaceState and a hashchange event is followed too.
    const follow = (): void => {
      const path = window.location.hash.slice(1) || '/';
      const { pathname, search } = router.state.location;
      if (path !== pathname + search) void router.navigate(path, { replace: true });
    };
    window.addEventListener('hashchange', follow);
    return () => window.removeEventListener('hashchange', follow);
  }, [router]);
  useEffect(() => installSelectionGuard(window), []);
  useEffect(() => {
    runStartup();
    const refresh = (): void => void useServerInfoStore.getState().refresh().catch(() => undefined);
    const stopCleared = onAppEvent(AUTH_CLEARED_EVENT, refresh);
    // The desktop shell may name its server only after the page started.
    window.addEventListener(API_BASE_CHANGED_EVENT, refresh);
    return () => {
      stopCleared();
      window.removeEventListener(API_BASE_CHANGED_EVENT, refresh);
    };
  }, []);
  return (
    <>
      <LanguageNames />
      <SidecarFailureNotice />
      <RouterProvider router={router} />
      <PromptDialogHost />
    </>
  );
}

function MeetingWindow({ noteId }: { noteId: string }) {
  return <main data-testid="meeting-window" data-note-id={noteId} />;
}

/** The root of every window; the meeting window shows only its own page. */
export function AppRoot() {
  const [meetingNoteId] = useState(() => parseMeetingPopoutHash(window.location.hash));
  if (meetingNoteId !== null) return <MeetingWindow noteId={meetingNoteId} />;
  return <MainRoot />;
}
