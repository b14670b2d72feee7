// What the editing session needs from layers that plug in later: the inline image registry and
// presence reporting. Each has a harmless default so the editor works without them.

import type { Editor, JSONContent } from '@tiptap/core';

export interface InlineImageHooks {
  /** Points the image registry at the note being edited. */
  bindNote(noteId: string): void;
  /** A stored document with its attachment and large inline images turned into in-memory handles. */
  registerDocument(doc: JSONContent, noteId: string): JSONContent;
  /** Uploads the editor's inline images so saves carry references instead of data. */
  uploadInline(editor: Editor, noteId: string): Promise<void>;
}

const noImages: InlineImageHooks = {
  bindNote: () => undefined,
  registerDocument: (doc) => doc,
  uploadInline: async () => undefined,
};

let imageHooks: InlineImageHooks = noImages;

export function setInlineImageHooks(hooks: InlineImageHooks | null): void {
  imageHooks = hooks ?? noImages;
}

export function inlineImageHooks(): InlineImageHooks {
  return imageHooks;
}

export type PresenceState = 'viewing' | 'editing' | 'leave';
export type PresenceReporter = (noteId: string, state: PresenceState) => void;

let presenceReporter: PresenceReporter = () => undefined;

/** Installed by the realtime layer: tells other windows whether this one views or edits a note. */
export function setPresenceReporter(reporter: PresenceReporter | null): void {
  presenceReporter = reporter ?? (() => undefined);
}

export function reportPresence(noteId: string, state: PresenceState): void {
  try {
    presenceReporter(noteId, state);
  } catch {
    // Presence is advisory; editing goes on without it.
  }
}
