// Pictures in notes: in-memory handles for inline data, the open note's bindings and downloads,
// the blob cache, the pending-upload queue and its drain, and the repair of lost attachments.
export * from './registry';
export * from './ids';
export * from './bindings';
export * from './queue';
export { createAttachmentStores, ATTACHMENTS_DB_NAME, PENDING_DB_NAME, BLOBS_STORE, PENDING_STORE, type PendingAttachment, type PendingKind, type AttachmentStores } from './stores';
export * from './local';
export { installInlineImages, uninstallInlineImages } from './install';
// The drain and the repair are loaded on demand: import('core/images/drain'), import('core/images/reconcile').
