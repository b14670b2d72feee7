import { readStorage, writeStorage } from './storage';

export const DEVICE_ID_KEY = 'tavrin.deviceId';
export const CLIENT_ID_KEY = 'tavrin.clientId';
/** Used when storage refuses to keep a device id. */
export const EPHEMERAL_DEVICE_ID = 'd-ephemeral';

/** 8 base-36 characters from a random fraction (padded: a short fraction has fewer digits). */
function randomTail(): string {
  return Math.random().toString(36).slice(2, 10).padEnd(8, '0');
}

/** Names this browser profile; created once and kept in local storage. */
export function getDeviceId(): string {
  try {
    const store = window.localStorage;
    const stored = store.getItem(DEVICE_ID_KEY);
    if (stored) return stored;
    const id = `d-${randomTail()}`;
    store.setItem(DEVICE_ID_KEY, id);
    return id;
  } catch {
    return EPHEMERAL_DEVICE_ID;
  }
}

// Drawn once per page load, so every window (and every reload) is a different client.
const clientId = `c-${randomTail()}`;

/** Names this page load; mirrored into session storage for code that reads it from there. */
export function getClientId(): string {
  if (readStorage(CLIENT_ID_KEY, 'session') !== clientId) {
    writeStorage(CLIENT_ID_KEY, clientId, 'session');
  }
  return clientId;
}
