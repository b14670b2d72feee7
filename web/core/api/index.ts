// The server interface of the web application: transport, tokens, identities and clients.
export * from './base-url';
export * from './tokens';
export * from './errors';
export * from './http';
export * from './ws';
export * from './cloud';
export * from './login-crypto';
export * from './clients';
export { getClientId, getDeviceId } from '../platform/ids';
