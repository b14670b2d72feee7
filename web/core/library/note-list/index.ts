export { NoteList } from './NoteList';
export { NoteListItem, NOTE_ROW_HEIGHT, type NoteListItemProps, type NoteRowHandlers } from './NoteListItem';
export { NotebookRow, NOTEBOOK_ROW_HEIGHT } from './NotebookRow';
export { BatchActionBar } from './BatchActionBar';
export { RestoreTargetDialog } from './RestoreTargetDialog';
export { RowMenu } from './RowMenu';
export { NOTE_DRAG_TYPE, startNoteDrag } from './drag';
export { prepareImport, importReport, type PreparedImport } from './markdown-import';
export {
  childNotebooksOfView,
  defaultNotebookForView,
  isMeetingNote,
  listTitleOfView,
  parentViewOf,
  relativeTime,
  singleClickEntersNotebook,
  uniqueMeetingTitle,
} from './view-helpers';
