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

// What is typed between a new-note command and its title taking the caret (the note is made on
// the server and loaded first) is held here and handed to the title, instead of being lost or
// reaching whatever had the focus (a space would click a sidebar row).

const HOLD_MS = 5000;

let held: { text: string; stop: () => void } | null = null;

/** Starts holding typed characters (and Backspace over them) for a new note's title. */
export function holdTypingForTitle(target: Document = document, maxMs = HOLD_MS): void {
  dropHeldTyping();
  const active = target.activeElement;
  if (active instanceof HTMLElement && active !== target.body) active.blur();
  const state = { text: '', stop: () => undefined as void };
  const swallow = (event: KeyboardEvent): void => {
    event.preventDefault();
    event.stopPropagation();
  };
  const onKeyDown = (event: KeyboardEvent): void => {
    if (event.isComposing || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.key === 'Backspace') {
      state.text = Array.from(state.text).slice(0, -1).join('');
      swallow(event);
    } else if (Array.from(event.key).length === 1) {
      state.text += event.key;
      swallow(event);
    }
  };
  // The release of a held key must not act either (a space activates a button on release).
  const onKeyUp = (event: KeyboardEvent): void => {
    if (!event.ctrlKey && !event.metaKey && !event.altKey && (event.key === 'Backspace' || Array.from(event.key).length === 1)) swallow(event);
  };
  target.addEventListener('keydown', onKeyDown, true);
  target.addEventListener('keyup', onKeyUp, true);
  const timer = setTimeout(() => dropHeldTyping(), maxMs);
  state.stop = () => {
    clearTimeout(timer);
    target.removeEventListener('keydown', onKeyDown, true);
    target.removeEventListener('keyup', onKeyUp, true);
  };
  held = state;
}

/** Stops holding and answers what was typed meanwhile. */
export function takeHeldTyping(): string {
  if (!held) return '';
  const { text } = held;
  held.stop();
  held = null;
  return text;
}

/** Stops holding and forgets what was typed (no note was made). */
export function dropHeldTyping(): void {
  takeHeldTyping();
}
