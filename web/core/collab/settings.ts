import { LOCAL_PREFIX, TEMP_PREFIX } from '../offline/ids';
import { readStorage } from '../platform/storage';

/** Local-storage switch of co-editing for rich-text notes ("true" = on, anything else = off). */
export const COLLAB_ENABLED_KEY = 'tavrin.collabEnabled';

/** Rich-text notes longer than this are edited alone: the shared document would make typing lag. */
export const COLLAB_MAX_CONTENT_LENGTH = 500_000;

export function isCollabSwitchedOn(): boolean {
  return readStorage(COLLAB_ENABLED_KEY) === 'true';
}

/** Whether a rich-text note of this content length is co-edited (no content counts as empty). */
export function collabEnabledFor(contentLength: number | null | undefined): boolean {
  return isCollabSwitchedOn() && (contentLength ?? 0) <= COLLAB_MAX_CONTENT_LENGTH;
}

/** The shared document's parts: the rich-text editor's fragment and the mind map's JSON text. */
export const RICH_TEXT_FRAGMENT = 'default';
export const MINDMAP_MAP = 'mindmap';
export const MINDMAP_DATA_KEY = 'data';

/** One local database per co-edited note. */
export function noteDatabaseName(noteId: string): string {
  return `tavrin-note-${noteId}`;
}

/** Ids the server does not know yet (created offline or optimistically); never co-edited. */
export function isTemporaryNoteId(noteId: string): boolean {
  return noteId.startsWith(LOCAL_PREFIX) || noteId.startsWith(TEMP_PREFIX);
}
