// Page registry: how core's router gets the pages that live in features/.
//
// Core never imports features/, so entry/ (the composition root) hands the feature pages over
// once, before the first render:
//
//   registerPages({ start, startCloud, startLocalAccount, startServer,
//                   login, register, verifyEmail, forgotPassword, resetPassword });
//
// Each value is a React component without required props. The router (routes.tsx) wraps them in
// their guards; the pages themselves only render. Routes and guards:
//   start             /start                  none
//   startCloud        /start/cloud            none
//   startLocalAccount /start/local-account    none
//   startServer       /start/server           none
//   verifyEmail       /verify-email           none
//   forgotPassword    /forgot-password        RequireMobileServer
//   resetPassword     /reset-password         RequireMobileServer
//   login             /login                  RequireMobileServer, RedirectIfAuthed (local mode: entry route)
//   register          /register               RequireMobileServer, RedirectIfAuthed
// The router is react-router-dom's hash router (createHashRouter; react-router-dom is installed).
// Pages move with its `useNavigate()` / `<Link>` and read the guard's return path with
// `useLocation().state?.next` (RequireAuth sets `{ next: "/path?query" }`). Setting
// `window.location.hash` also works (the router follows it); `history.pushState`/`replaceState`
// alone is NOT seen by the router, and `history.state` holds the router's own wrapper, not `next`.
// A page that is not registered shows a plain placeholder, so routes never break.
import type { ComponentType } from 'react';

export interface FeaturePages {
  start: ComponentType;
  startCloud: ComponentType;
  startLocalAccount: ComponentType;
  startServer: ComponentType;
  login: ComponentType;
  register: ComponentType;
  verifyEmail: ComponentType;
  forgotPassword: ComponentType;
  resetPassword: ComponentType;
  /** The signed-in application frame at "/". */
  home: ComponentType;
  settings: ComponentType;
  calendar: ComponentType;
}

export type PageName = keyof FeaturePages;

let pages: Partial<FeaturePages> = {};

/** Hands feature pages to the router; later calls add to or replace earlier ones. */
export function registerPages(next: Partial<FeaturePages>): void {
  pages = { ...pages, ...next };
}

export function getPage(name: PageName): ComponentType | undefined {
  return pages[name];
}

/** How signed-out pages are chosen; the connection feature knows the stored service record. */
export interface EntryRules {
  /** The first page without a session ("/", "/start", "/start/local-account" or "/login"). */
  resolveEntryRoute(): string;
  /** The stored mode is the desktop's own local server: "/login" leads to the entry route. */
  isLocalMode(): boolean;
}

const DEFAULT_RULES: EntryRules = { resolveEntryRoute: () => '/start', isLocalMode: () => false };
let entryRules: EntryRules = DEFAULT_RULES;

export function registerEntryRules(rules: EntryRules): void {
  entryRules = rules;
}

export function getEntryRules(): EntryRules {
  return entryRules;
}

/** Work that runs only while a user is signed in, in the main window (not in popouts). */
export interface SignedInService {
  start(userId: string | number): void;
  stop(): void;
}

const signedInServices: SignedInService[] = [];

export function registerSignedInService(service: SignedInService): void {
  if (!signedInServices.includes(service)) signedInServices.push(service);
}

export function getSignedInServices(): readonly SignedInService[] {
  return signedInServices;
}

/**
 * What a signed-in page that is not built yet shows (the frame with a way back, from the
 * composition root); without one, a plain placeholder.
 */
let signedInPlaceholder: ComponentType<{ name: string }> | null = null;

export function registerSignedInPlaceholder(component: ComponentType<{ name: string }>): void {
  signedInPlaceholder = component;
}

export function getSignedInPlaceholder(): ComponentType<{ name: string }> | null {
  return signedInPlaceholder;
}

/** For tests: forget every registration. */
export function resetPages(): void {
  pages = {};
  signedInPlaceholder = null;
  entryRules = DEFAULT_RULES;
  signedInServices.length = 0;
}
