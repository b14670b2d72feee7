// The server and data tabs of the settings window.
import { registerSettingsTab } from '../SettingsPage';
import { BackupSettingsPage } from './BackupSettingsPage';
import { ServerSettingsPage } from './ServerSettingsPage';

registerSettingsTab('server', ServerSettingsPage);
registerSettingsTab('data', BackupSettingsPage);

export { BackupSettingsPage, toggleShelf } from './BackupSettingsPage';
export { ServerSettingsPage, visibleLanAddresses } from './ServerSettingsPage';
export { SwitchServerDialog, type SwitchServerDialogProps } from './SwitchServerDialog';
export * from './backup-api';
