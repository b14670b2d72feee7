// Connection modes: the stored service record, the entry route and the address test.
export * from './server-config';
export * from './connection-test';
