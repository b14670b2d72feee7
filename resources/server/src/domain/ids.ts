import { randomBytes } from 'node:crypto';

/** A new record id: 24 hex digits, safe in URL paths and socket room names. */
export const newId = (): string => randomBytes(12).toString('hex');
