import type { Awareness } from 'y-protocols/awareness';
import { userColor } from './user-color';

export interface CollabPeer {
  clientId: number;
  name: string;
  color: string;
}

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

/**
 * A colour another participant announced, if it is a plain "#RRGGBB": anything else could
 * carry more than a colour into a style.
 */
export function safePeerColor(color: unknown, name: string): string {
  return typeof color === 'string' && HEX_COLOR.test(color) ? color : userColor(name);
}

/** The other participants of a shared document that announced a user, in arrival order. */
export function awarenessPeers(awareness: Awareness): CollabPeer[] {
  const peers: CollabPeer[] = [];
  awareness.getStates().forEach((state, clientId) => {
    if (clientId === awareness.clientID) return;
    const user = (state as { user?: unknown }).user;
    if (user === null || typeof user !== 'object') return;
    const rawName = (user as { name?: unknown }).name;
    const name = typeof rawName === 'string' && rawName !== '' ? rawName : 'Anonymous';
    peers.push({ clientId, name, color: safePeerColor((user as { color?: unknown }).color, name) });
  });
  return peers;
}
