// What surrounds the rich-text editor: title, facts, co-editing badge, tags, and the views shown
// when there is no editable note.
export { CollabStatusBadge, usePeers, type AwarenessSource, type CollabStatusBadgeProps } from './CollabStatusBadge';
export { EmptyNoteState, NoteLoadingView, RecordingNotePlaceholder, type NoteLoadingViewProps } from './EmptyStates';
export { FactsLine, type FactsLineProps } from './FactsLine';
export {
  DEFAULT_TAG_COLOR,
  DEFAULT_TAG_ICON,
  MAX_PEER_AVATARS,
  SIZE_DANGER_CHARS,
  SIZE_WARN_CHARS,
  TAG_COLORS,
  TAG_ICON_GROUPS,
  formatByteSize,
  sizeColor,
  tagColor,
  type TagIconGroup,
} from './format';
export { NoteEditorHeader, type NoteEditorHeaderProps } from './NoteEditorHeader';
export { TagBar, TagCreateForm, type TagBarProps } from './TagBar';
export { TagChip, type TagChipProps } from './TagChip';
export { TITLE_SAVE_DELAY_MS, TitleField, type TitleFieldProps } from './TitleField';
