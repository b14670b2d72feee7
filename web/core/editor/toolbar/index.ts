// The editor's input surface: toolbar and its menus, the find bar and the voice recorder.
export { EditorToolbar, editLink, insertImageByAddress, tableOpsEntries, toolbarState, type EditorToolbarProps } from './EditorToolbar';
export { ColorMenu, FontSizeMenu } from './menus';
export { BG_COLORS, FONT_SIZES, TEXT_COLORS, fontSizeLabel } from './palette';
export { FindBar, FIND_TYPING_DELAY_MS, type FindBarProps } from './FindBar';
export { findCounter, steppedIndex } from './find-logic';
export {
  FIND_ACTIVE_CLASS,
  FIND_HIGHLIGHT_CLASS,
  SearchHighlight,
  findMatches,
  literalPattern,
  scrollToMatch,
  scrollableAncestor,
  searchHighlightKey,
  searchStateOf,
  type FindMatch,
  type SearchHighlightStorage,
} from './search-highlight';
export { AudioRecordDialog, canRecord, type AudioRecordDialogProps } from './AudioRecordDialog';
export { clipExtension, clipFileName, clockText, pickRecordingMime, sizeText, type RecordedClip } from './recording';
export { insertRecordedClip } from './insert-clip';
export { editorNoteId, insertFileAsAttachment, insertPickedFiles, readAsDataUrl } from './file-insert';
