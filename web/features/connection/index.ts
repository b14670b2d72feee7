// Connection modes: the stored service record, the entry route, the address test and the mode dialog.
export * from './server-config';
export * from './connection-test';
export { ServiceModeDialog, type ServiceModeDialogProps } from './ServiceModeDialog';
