// Hands the feature pages and the connection rules to core's router and API layer.
import { setEntryRouteResolver } from '../core/api';
import { registerEntryRules, registerPages, registerSignedInPlaceholder } from '../core/app';
import { AppShell, PlaceholderFrame } from '../core/frame';
import { currentServerMode, resolveEntryRoute } from '../features/connection';
import { SettingsPage } from '../features/settings';
import { startAndSignInPages } from '../features/start';

export function registerFeatures(): void {
  registerEntryRules({ resolveEntryRoute, isLocalMode: () => currentServerMode() === 'local' });
  setEntryRouteResolver(resolveEntryRoute);
  registerPages({ ...startAndSignInPages, home: AppShell, settings: SettingsPage });
  // Signed-in pages not built yet (settings, calendar, the meeting page) show inside the frame,
  // with a way back.
  registerSignedInPlaceholder(PlaceholderFrame);
}
