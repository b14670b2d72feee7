// The editing session of a rich-text note: which editor a note gets, how it is seeded, and how
// edits reach the server (autosave, manual save, save on leaving, unload keep-alive).
export { NoteView, registerNoteTypeView, type NoteTypeViewProps, type NoteTypeWithView, type NoteViewProps } from './NoteView';
export { CollabEditorGate, withinCollabLimit, type CollabEditorGateProps } from './CollabEditorGate';
export { EDITOR_CONTENT_ID, INSERT_ATTACHMENT_EVENT, NoteEditor, type NoteEditorProps } from './NoteEditor';
export { editorExtensions, Typography, type EditorExtensionOptions } from './extensions';
export {
  AUTOSAVE_DELAY_MS,
  EditorSession,
  countLoadedImages,
  type EditorSessionOptions,
  type InsertAttachmentDetail,
  type SeedProvider,
  type SnapshotResult,
} from './session';
export { installEditorHooks, type EditorWindowHooks, type HookTarget } from './window-hooks';
export {
  MANUAL_SAVE_EVENT,
  SAVED_SHOWN_MS,
  SAVE_EVENT,
  currentSaveStatus,
  emitManualSave,
  emitSaveStatus,
  onSaveStatus,
  type SaveState,
  type SaveStatusDetail,
} from './save-status';
export {
  ATTACHMENT_WEIGHT,
  HEAVY_WEIGHT,
  LARGE_WEIGHT,
  NEAR_EMPTY_WEIGHT,
  contentWeight,
  hasUnresolvedImageRef,
  isCollapse,
  shouldSkipExitSave,
} from './guards';
export { adaptiveSaveTimeoutMs, buildNoteSaveBody, type NoteSaveBody } from './save-body';
export { autosaveErrorMessage, exitSaveErrorMessage } from './save-errors';
export { createSaveInFlightCounter, type SaveInFlightCounter } from './counter';
export { persistConflictedContent, persistUnsavedContent } from './persist';
export { saveNoteContent, type SaveOutcome } from './save-request';
export { simpleMarkdownToHtml } from './simple-markdown';
export { notePreview } from './preview';
export { setInlineImageHooks, setPresenceReporter, type InlineImageHooks, type PresenceReporter, type PresenceState } from './seams';
