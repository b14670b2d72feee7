// Update status of the server and of the mobile app, and the one way to open outside addresses.
export { parseVersion, isNewerVersion } from './version';
export { type UpdateStatus, type UpgradeHint, DOWNLOAD_DEPLOYS, readUpdateStatus } from './types';
export { DISMISSED_VERSION_KEY, type UpdateState, hasUndismissedUpdate, useUpdateStatus, useUpdateStore } from './store';
export { type MobileStoreUpdate, checkMobileStore, useMobileStoreUpdate } from './mobile-store';
export { type UpdateAction, updateAction } from './action';
export { UpdateBanner } from './UpdateBanner';
export { UpdateSection } from './UpdateSection';
export { ExternalLink } from './ExternalLink';
export { isExternalAddress, openExternal } from './open-external';
