// The hash routes of every window, with their guards (outer first). Feature pages come from the
// page registry; a page that is not built yet shows a plain placeholder.
import type { ComponentType, ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Navigate, Outlet, type RouteObject } from 'react-router-dom';
import { DeepLinkListener } from './DeepLinkListener';
import { LoginOrEntry, RedirectIfAuthed, RequireAuth, RequireMobileServer } from './guards';
import { type PageName, getPage, getSignedInPlaceholder } from './pages';

function Unavailable({ name }: { name: string }) {
  const { t } = useTranslation();
  return (
    <main data-testid={`page-unavailable-${name}`} style={{ padding: '2rem' }}>
      {t('auth.comingSoon')}
    </main>
  );
}

function page(name: PageName): ReactNode {
  const Page: ComponentType | undefined = getPage(name);
  return Page ? <Page /> : <Unavailable name={name} />;
}

const pending = (name: string): ReactNode => <Unavailable name={name} />;

/** A signed-in page not built yet: inside the frame where one is registered, so there is a way back. */
function SignedInPending({ name }: { name: string }) {
  const Placeholder = getSignedInPlaceholder();
  return Placeholder ? <Placeholder name={name} /> : <Unavailable name={name} />;
}

function signedInPage(name: PageName): ReactNode {
  const Page: ComponentType | undefined = getPage(name);
  return Page ? <Page /> : <SignedInPending name={name} />;
}

const mobile = (children: ReactNode): ReactNode => <RequireMobileServer>{children}</RequireMobileServer>;
const authed = (children: ReactNode): ReactNode => mobile(<RequireAuth>{children}</RequireAuth>);
const guest = (children: ReactNode): ReactNode => mobile(<RedirectIfAuthed>{children}</RedirectIfAuthed>);

/** Listeners that live inside the router, beside every route. */
function RouterChrome() {
  return (
    <>
      <DeepLinkListener />
      <Outlet />
    </>
  );
}

/** Built when the router is made, so pages registered before that are used. */
export function appRoutes(): RouteObject[] {
  return [
    {
      element: <RouterChrome />,
      children: [
        { path: '/p/:token', element: pending('share') },
        { path: '/embed/editor', element: pending('embed-editor') },
        { path: '/popout/:noteId', element: authed(pending('popout')) },
        { path: '/embed/mail', element: pending('embed-mail') },
        { path: '/embed/mail/compose', element: pending('embed-mail-compose') },
        { path: '/setup', element: pending('setup') },
        { path: '/verify-email', element: page('verifyEmail') },
        { path: '/forgot-password', element: mobile(page('forgotPassword')) },
        { path: '/reset-password', element: mobile(page('resetPassword')) },
        { path: '/start', element: page('start') },
        { path: '/start/cloud', element: page('startCloud') },
        { path: '/start/local-account', element: page('startLocalAccount') },
        { path: '/start/server', element: page('startServer') },
        { path: '/login', element: guest(<LoginOrEntry>{page('login')}</LoginOrEntry>) },
        { path: '/register', element: guest(page('register')) },
        { path: '/settings', element: authed(signedInPage('settings')) },
        { path: '/calendar', element: authed(signedInPage('calendar')) },
        { path: '/meeting/:noteId', element: authed(<SignedInPending name="meeting" />) },
        { path: '/', element: authed(page('home')) },
        { path: '*', element: <Navigate to="/" replace /> },
      ],
    },
  ];
}
