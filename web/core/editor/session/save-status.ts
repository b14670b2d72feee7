// The save status of the open editor, published to the rest of the page as a window event.

import { dispatchAppEvent, onAppEvent } from '../../platform/events';

export const SAVE_EVENT = 'tavrin:save-status';
export const MANUAL_SAVE_EVENT = 'tavrin:manual-save';
/** How long "saved" shows before the status falls back to "idle". */
export const SAVED_SHOWN_MS = 1500;

export type SaveState = 'idle' | 'dirty' | 'saving' | 'saved' | 'error' | 'conflict';

export interface SaveStatusDetail {
  state: SaveState;
  error?: string;
}

let idleTimer: ReturnType<typeof setTimeout> | null = null;
let current: SaveStatusDetail = { state: 'idle' };

/** Publishes a status; "saved" turns into "idle" after a moment unless another status came first. */
export function emitSaveStatus(state: SaveState, error?: string): void {
  if (idleTimer !== null) {
    clearTimeout(idleTimer);
    idleTimer = null;
  }
  current = error === undefined ? { state } : { state, error };
  dispatchAppEvent(SAVE_EVENT, current);
  if (state === 'saved') {
    idleTimer = setTimeout(() => {
      idleTimer = null;
      emitSaveStatus('idle');
    }, SAVED_SHOWN_MS);
  }
}

/** The last published status (for views that mount after it was sent). */
export function currentSaveStatus(): SaveStatusDetail {
  return current;
}

export function onSaveStatus(listener: (detail: SaveStatusDetail) => void): () => void {
  return onAppEvent<SaveStatusDetail>(SAVE_EVENT, listener);
}

/** Asks the open editor to save now. */
export function emitManualSave(): void {
  dispatchAppEvent(MANUAL_SAVE_EVENT);
}
