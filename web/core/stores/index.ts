export * from './session';
export * from './session-hooks';
export * from './server-info';
export * from './ui-prefs';
export * from './theme';
