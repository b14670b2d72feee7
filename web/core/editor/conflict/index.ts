// Conflict merge, version history and the bar above the note editor.
export { canonicalJson } from './canonical';
export { type BlockKeyer, type KeyedBlock, blockKeys, createBlockKeyer } from './block-keys';
export { lcsPairs } from './lcs';
export { type Hunk, type MergeChoice, applyMergeChoices, changeHunkCount, diffBlocks, uniformChoices } from './hunks';
export { type AttachmentRef, type ConflictSide, collectAttachments, comparableDoc, conflictSide } from './side';
export { type ConflictPeer, type ConflictState, fetchConflictState, readConflictState } from './conflict-api';
export { type FalseConflictResult, sameBlocks, settleFalseConflict } from './false-conflict';
export { type ConflictLoad, type LatestOnly, latestOnly, loadConflictState } from './load-state';
export { type BlockPreview, type MergeRow, type MergeView, mergeView } from './merge-view';
export { type SaveConflictInput, type SaveConflictOutcome, clearConflictOf, conflictRecordOf, finishMerge, handleSaveConflict } from './resolution';
export { type Breadcrumb, noteBreadcrumb } from './breadcrumb';
export { type VersionItem, type VersionOrigin, readVersionList, versionLabel, versionOrigin } from './version-label';
export { closeMergeDialog, openMergeDialog, useMergeDialogStore } from './merge-dialog-store';
export { MERGE_DIALOG_WIDTH, MergeDialog, type MergeDialogProps, NOTE_PRESENCE_EVENT, NOTE_UPDATED_EVENT } from './MergeDialog';
export { VERSION_DIALOG_WIDTH, VersionHistoryDialog, type VersionHistoryDialogProps, contentText } from './VersionHistoryDialog';
export { CONFLICT_PROBE_DELAY_MS, NOTE_HEADER_HEIGHT, NoteHeaderBar, type NoteHeaderBarProps, headerEnvironment } from './NoteHeaderBar';
