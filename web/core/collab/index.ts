// Co-editing: one shared document per open note, kept locally and synchronised over a socket.
export { CollabBinding, buildPeerCursor, peerSelectionAttrs, type CollabBindingOptions } from './binding';
export { forgetPermanentFailures, isPermanentlyFailed } from './failed-notes';
export { awarenessPeers, safePeerColor, type CollabPeer } from './peers';
export { PERMANENT_CLOSE_CODES, RECONNECT_BASE_MS, RECONNECT_MAX_MS, closeAction, reconnectDelay, type CloseAction } from './reconnect';
export {
  ANONYMOUS_USER,
  collabEnvironment,
  collabUser,
  openCollabSession,
  type CollabEnvironment,
  type CollabSession,
  type CollabState,
  type CollabStatus,
  type CollabUser,
  type LocalPersistence,
} from './session';
export {
  COLLAB_ENABLED_KEY,
  COLLAB_MAX_CONTENT_LENGTH,
  MINDMAP_DATA_KEY,
  MINDMAP_MAP,
  RICH_TEXT_FRAGMENT,
  collabEnabledFor,
  isCollabSwitchedOn,
  isTemporaryNoteId,
  noteDatabaseName,
} from './settings';
export { ROOM_STATE_MAP, readRoomRevision, recordRoomRevision } from './room-revision';
export { SEED_ORIGIN, seedClientId, seedSharedDocument } from './seed';
export { useCollabPeers, useCollaboration } from './use-collaboration';
export { USER_COLORS, userColor, type UserColor } from './user-color';
