// Identifiers of notes and notebooks that do not exist on the server yet.

export const LOCAL_PREFIX = 'local_';
export const TEMP_PREFIX = '__opt_';
export const UNASSIGNED_NOTEBOOK_ID = 'local_unassigned';

export function newLocalNoteId(): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (typeof c?.randomUUID === 'function') return LOCAL_PREFIX + c.randomUUID();
  return `${LOCAL_PREFIX}${Date.now()}_${Math.floor(Math.random() * 1_000_000_000)}`;
}

let tempNoteCounter = 0;
/** A temporary note id while an online creation is on its way (unique within the page). */
export function newTempNoteId(): string {
  tempNoteCounter += 1;
  const now = Date.now();
  return tempNoteCounter === 1 ? `${TEMP_PREFIX}${now}` : `${TEMP_PREFIX}${now}_${tempNoteCounter}`;
}

let tempNotebookCounter = 0;
export function newTempNotebookId(): string {
  tempNotebookCounter += 1;
  return `${TEMP_PREFIX}nb_${Date.now()}_${tempNotebookCounter}`;
}

export const isLocalId = (id: string): boolean => id.startsWith(LOCAL_PREFIX) && id !== UNASSIGNED_NOTEBOOK_ID;
export const isTempId = (id: string): boolean => id.startsWith(TEMP_PREFIX);
