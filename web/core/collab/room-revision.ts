// Which server revision the words of a shared document come from. Every window that saves the
// room's words (or loads a server copy into the room) records the revision it got, in the room
// itself, so that all windows of the room know it. A newer server revision the room never
// recorded was written from outside the room (a window without co-editing): the room's words do
// not build on it.
import type * as Y from 'yjs';

/** The shared document's map of facts about the room (beside the rich-text fragment). */
export const ROOM_STATE_MAP = 'tavrin-room';
const REVISION_KEY = 'rev';

export function readRoomRevision(doc: Y.Doc): number | undefined {
  const value: unknown = doc.getMap(ROOM_STATE_MAP).get(REVISION_KEY);
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

/** Records the revision unless the room already knows a newer one. */
export function recordRoomRevision(doc: Y.Doc, rev: number): void {
  if (!Number.isFinite(rev)) return;
  const known = readRoomRevision(doc);
  if (known !== undefined && known >= rev) return;
  doc.getMap(ROOM_STATE_MAP).set(REVISION_KEY, rev);
}
