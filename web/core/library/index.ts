export { LibrarySidebar } from './LibrarySidebar';
export * from './note-list';
