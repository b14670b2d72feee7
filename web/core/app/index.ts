// The application root: page start-up, hash routes with their guards, error log and screen,
// keyboard shim, activity tracker and the registries through which entry/ hands over features.
export * from './pages';
export { AppRoot, parseMeetingPopoutHash, runStartup, startupHash } from './AppRoot';
export { ErrorBoundary } from './ErrorBoundary';
export { ERROR_LOG_KEY, installErrorLog, recordUiError, type UiErrorEntry } from './error-log';
export { installMobileKeyboardShim } from './keyboard-shim';
export { activityTracker, type ActivitySession } from './activity-tracker';
export { DeepLinkListener, shareTokenOf } from './DeepLinkListener';
export { GUARD_LOADING_TEXT, LoadingScreen, RedirectIfAuthed, RequireAuth, RequireMobileServer } from './guards';
export { SidecarFailureNotice, sidecarFailure } from './SidecarFailureNotice';
export { startPage } from './startup';
