// Titles that could not be saved (too long, or refused by the server), kept on this device per
// note until a title of that note is saved, so that what was typed survives a restart.
import { readStorage, removeStorage, writeStorage } from '../../platform/storage';

const PREFIX = 'tavrin.titleDraft.';

export function readTitleDraft(noteId: string): string | null {
  return readStorage(PREFIX + noteId);
}

export function writeTitleDraft(noteId: string, title: string): void {
  writeStorage(PREFIX + noteId, title);
}

export function clearTitleDraft(noteId: string): void {
  removeStorage(PREFIX + noteId);
}
