// Hands the feature pages and the connection rules to core's router and API layer.
import { createElement } from 'react';
import { setEntryRouteResolver } from '../core/api';
import { registerEntryRules, registerPages } from '../core/app';
import { AppShell, PlaceholderFrame } from '../core/frame';
import { currentServerMode, resolveEntryRoute } from '../features/connection';
import { startAndSignInPages } from '../features/start';

export function registerFeatures(): void {
  registerEntryRules({ resolveEntryRoute, isLocalMode: () => currentServerMode() === 'local' });
  setEntryRouteResolver(resolveEntryRoute);
  // Settings and the calendar are not built yet: they show inside the frame, with a way back.
  registerPages({
    ...startAndSignInPages,
    home: AppShell,
    settings: () => createElement(PlaceholderFrame, { name: 'settings' }),
    calendar: () => createElement(PlaceholderFrame, { name: 'calendar' }),
  });
}
