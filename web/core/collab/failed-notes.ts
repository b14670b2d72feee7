// Notes whose socket the server closed for good during this page's life. They are edited alone
// until the page reloads, also when the user leaves the note and comes back.

const failed = new Set<string>();

export function markPermanentlyFailed(noteId: string): void {
  failed.add(noteId);
}

export function isPermanentlyFailed(noteId: string): boolean {
  return failed.has(noteId);
}

/** What a page reload does; for tests that simulate one. */
export function forgetPermanentFailures(): void {
  failed.clear();
}
