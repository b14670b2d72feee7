export * from './auth';
export * from './users';
export * from './library';
export * from './notes';
export * from './attachments';
export * from './system';
export * from './shares';
