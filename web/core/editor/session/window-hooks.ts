// Window functions through which other windows (note popouts) ask the open editor to save, whether
// it has unsaved work, and for its content.

import type { SnapshotResult } from './session';

export interface EditorWindowHooks {
  /** Saves pending edits now; resolves when that save has finished. */
  __tavrinFlushSave: () => Promise<void>;
  /** An autosave timer is waiting or a save is running. */
  __tavrinHasPendingSave: () => boolean;
  /** The note was changed in this window. */
  __tavrinHasUnsavedEdits: () => boolean;
  /** The content to hand to another window, or why it cannot be handed over. */
  __tavrinSnapshotContent: (noteId: string) => SnapshotResult;
}

declare global {
  interface Window extends Partial<EditorWindowHooks> {}
}

export interface HookTarget {
  flush(): Promise<void>;
  hasPendingSave(): boolean;
  hasUnsavedEdits(): boolean;
  snapshot(noteId: string): SnapshotResult;
}

/**
 * Installs the hooks for one editor. The returned function removes only hooks that are still this
 * editor's: a newer editor that installed its own keeps them.
 */
export function installEditorHooks(target: HookTarget, host: Window = window): () => void {
  const hooks: EditorWindowHooks = {
    __tavrinFlushSave: () => target.flush(),
    __tavrinHasPendingSave: () => target.hasPendingSave(),
    __tavrinHasUnsavedEdits: () => target.hasUnsavedEdits(),
    __tavrinSnapshotContent: (noteId: string) => target.snapshot(noteId),
  };
  Object.assign(host, hooks);
  return () => {
    for (const name of Object.keys(hooks) as (keyof EditorWindowHooks)[]) {
      if (host[name] === hooks[name]) delete host[name];
    }
  };
}
