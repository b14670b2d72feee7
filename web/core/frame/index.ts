// The signed-in application frame: desktop and mobile shells, the module rail, the notes
// module's layout, shortcuts, native menu handling, window title, file drop and window close.
export { AppShell, loadLibrary } from './AppShell';
export { DesktopShell } from './DesktopShell';
export { MobileShell } from './MobileShell';
export { NotesModule } from './NotesModule';
export { PlaceholderFrame } from './PlaceholderFrame';
export { EditorColumn } from './EditorColumn';
export { MODULES, type ModuleId, isModuleId, stepModule } from './modules';
export { registerModuleViews, type OtherModule } from './module-views';
export { MENU_LABEL_KEYS, buildMenuLabels, sendMenuLabels, useNativeMenuLabels } from './native-menu';
export { INSERT_ATTACHMENT_EVENT, type InsertAttachmentDetail } from './file-drop';
export { checkServer, useFrameOnline, useServerReachable, useServerWatch } from './server-watch';
export { useDesktopShortcuts, useMenuEvents, useThemeMode } from './frame-hooks';
export { ModuleRail } from './ModuleRail';
export { isEditableTarget } from './shortcuts';
