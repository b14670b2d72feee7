import { useEffect, useState } from 'react';
import type { WebsocketProvider } from 'y-websocket';
import { awarenessPeers, type CollabPeer } from './peers';
import { type CollabState, collabUser, openCollabSession } from './session';

interface Keyed {
  key: string;
  state: CollabState;
}

const keyOf = (noteId: string | null | undefined, userName: string, enabled: boolean): string =>
  JSON.stringify([noteId ?? null, userName, enabled]);

/**
 * The shared document of a note for as long as the component shows it. A change of note, user
 * or switch tears the previous document down before the next one opens. Until the first one
 * exists `doc` is null, and a render with new inputs never sees the previous note's document.
 */
export function useCollaboration(noteId: string | null | undefined, userName: string, enabled: boolean): CollabState {
  const key = keyOf(noteId, userName, enabled);
  const [current, setCurrent] = useState<Keyed | null>(null);

  useEffect(() => {
    const session = openCollabSession(noteId, userName, enabled);
    setCurrent({ key, state: session.state });
    const unsubscribe = session.subscribe((state) => setCurrent({ key, state }));
    return () => {
      unsubscribe();
      session.destroy();
    };
    // `key` stands for the three inputs.
  }, [key]);

  if (current && current.key === key) return current.state;
  return { doc: null, provider: null, status: 'idle', user: collabUser(userName) };
}

/** The other participants of a provider's document, following every awareness change. */
export function useCollabPeers(provider: WebsocketProvider | null): CollabPeer[] {
  const [peers, setPeers] = useState<CollabPeer[]>(() => (provider ? awarenessPeers(provider.awareness) : []));
  useEffect(() => {
    if (!provider) {
      setPeers([]);
      return undefined;
    }
    const awareness = provider.awareness;
    const update = (): void => setPeers(awarenessPeers(awareness));
    update();
    awareness.on('change', update);
    return () => awareness.off('change', update);
  }, [provider]);
  return peers;
}
