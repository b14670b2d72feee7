// Puts the caret into the title of a note that was just created: the request waits until that
// note's title field is shown (the editor appears once the note is loaded), at most a while.

const WAIT_MS = 10_000;

let pending: { noteId: string; until: number } | null = null;
const listeners = new Set<{ noteId: string; focus: () => void }>();

/** Asks for the caret in the title of this note, now or as soon as its field is shown. */
export function requestTitleFocus(noteId: string, now = Date.now()): void {
  for (const listener of listeners) {
    if (listener.noteId === noteId) {
      pending = null;
      listener.focus();
      return;
    }
  }
  pending = { noteId, until: now + WAIT_MS };
}

/** Whether a field of this note that is just shown should take the caret (the request is used up). */
export function takeTitleFocus(noteId: string, now = Date.now()): boolean {
  if (!pending || pending.noteId !== noteId || pending.until < now) return false;
  pending = null;
  return true;
}

/** A shown title field; returns its removal. */
export function onTitleFocusRequest(noteId: string, focus: () => void): () => void {
  const entry = { noteId, focus };
  listeners.add(entry);
  return () => listeners.delete(entry);
}
