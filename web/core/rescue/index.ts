export * from './rescue-copy';
export * from './sweep';
export * from './open-notes';
export * from './editor-access';
export * from './handoff';
