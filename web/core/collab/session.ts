// One note's shared document: created, connected, reconnected and torn down here, apart from
// React so that the whole life cycle can be driven by tests.
import { IndexeddbPersistence } from 'y-indexeddb';
import { WebsocketProvider } from 'y-websocket';
import * as Y from 'yjs';
import { getAccessToken } from '../api/tokens';
import { fetchWsTicket, getSyncWsBase } from '../api/ws';
import { isPermanentlyFailed, markPermanentlyFailed } from './failed-notes';
import { closeAction, reconnectDelay } from './reconnect';
import { isTemporaryNoteId, noteDatabaseName } from './settings';
import { userColor } from './user-color';

export type CollabStatus = 'idle' | 'connecting' | 'connected' | 'disconnected' | 'failed';

export interface CollabUser {
  name: string;
  color: string;
}

export interface CollabState {
  /** The shared document; null only when no note is given. */
  doc: Y.Doc | null;
  /** Null when the note is edited alone. */
  provider: WebsocketProvider | null;
  status: CollabStatus;
  user: CollabUser;
}

export const ANONYMOUS_USER = 'Anonymous';

/** A local copy of the document that can be closed without deleting it. */
export interface LocalPersistence {
  destroy(): unknown;
}

/** Everything the session reaches outside itself; replaced in tests. */
export interface CollabEnvironment {
  accessToken(): string | null;
  /** A one-connection ticket for the sync socket. */
  fetchTicket(): Promise<string>;
  syncBase(): string;
  /** A provider for the room, not yet connecting. */
  createProvider(base: string, room: string, doc: Y.Doc): WebsocketProvider;
  createPersistence(name: string, doc: Y.Doc): LocalPersistence;
  deleteDatabase(name: string): Promise<unknown>;
}

function deleteIndexedDb(name: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.deleteDatabase(name);
    request.onsuccess = () => resolve();
    request.onerror = () => reject(request.error ?? new Error(`could not delete ${name}`));
  });
}

export const collabEnvironment: CollabEnvironment = {
  accessToken: getAccessToken,
  fetchTicket: () => fetchWsTicket('sync'),
  syncBase: getSyncWsBase,
  createProvider: (base, room, doc) => new WebsocketProvider(base, room, doc, { connect: false }),
  createPersistence: (name, doc) => new IndexeddbPersistence(name, doc),
  deleteDatabase: deleteIndexedDb,
};

export function collabUser(userName: string): CollabUser {
  const name = userName || ANONYMOUS_USER;
  return { name, color: userColor(name) };
}

export interface CollabSession {
  readonly state: CollabState;
  /** Called with every new state; returns the unsubscribe function. */
  subscribe(listener: (state: CollabState) => void): () => void;
  /** Stops connecting and releases the document; the local database is kept. */
  destroy(): void;
}

type StatusEvent = { status: string };

/**
 * Opens the shared document of a note for a user. Without a note the state is idle and empty;
 * switched off, without a token, for temporary ids and for notes the server refused for good,
 * the document is local only.
 */
export function openCollabSession(
  noteId: string | null | undefined,
  userName: string,
  enabled: boolean,
  env: CollabEnvironment = collabEnvironment,
): CollabSession {
  const user = collabUser(userName);
  const listeners = new Set<(state: CollabState) => void>();
  let state: CollabState = { doc: null, provider: null, status: 'idle', user };
  let stopped = false;
  let destroyed = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let failures = 0;
  let persistence: LocalPersistence | null = null;
  let provider: WebsocketProvider | null = null;
  // Set while we close the socket ourselves, so that close is not taken for a server's.
  let closingLocally = false;

  const set = (patch: Partial<CollabState>): void => {
    state = { ...state, ...patch };
    for (const listener of listeners) listener(state);
  };

  const alone = (status: CollabStatus): void => {
    state = { ...state, doc: new Y.Doc(), status };
  };

  const disconnect = (): void => {
    if (!provider) return;
    closingLocally = true;
    try {
      provider.disconnect();
    } finally {
      closingLocally = false;
    }
  };

  const cancelTimer = (): void => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  const scheduleReconnect = (): void => {
    // The provider's own reconnection would reuse the spent ticket.
    disconnect();
    cancelTimer();
    const delay = reconnectDelay(failures);
    failures += 1;
    timer = setTimeout(() => {
      timer = null;
      void attempt();
    }, delay);
  };

  const attempt = async (): Promise<void> => {
    if (stopped || !provider) return;
    let ticket: string;
    try {
      ticket = await env.fetchTicket();
    } catch (error) {
      console.debug('[collab] ticket request failed', error);
      if (!stopped) scheduleReconnect();
      return;
    }
    if (stopped) return;
    provider.params = { ...provider.params, ticket };
    provider.connect();
    failures = 0;
  };

  const onStatus = ({ status }: StatusEvent): void => {
    console.debug('[collab] status', status);
    if (stopped) return;
    set({ status: status === 'connected' ? 'connected' : status === 'connecting' ? 'connecting' : 'disconnected' });
  };

  const onConnectionError = (event: Event): void => {
    const close = event as Partial<CloseEvent>;
    console.debug('[collab] connection-error', close.code, close.reason);
  };

  const onConnectionClose = (event: CloseEvent | null): void => {
    if (closingLocally || stopped) return;
    const code = event?.code ?? null;
    if (closeAction(code) === 'stop' && noteId) {
      console.warn('[collab] permanent failure, stop reconnecting', code, noteId);
      stopped = true;
      cancelTimer();
      disconnect();
      markPermanentlyFailed(noteId);
      set({ status: 'failed' });
      return;
    }
    scheduleReconnect();
  };

  const removeHandlers = (): void => {
    provider?.off('status', onStatus);
    provider?.off('connection-error', onConnectionError);
    provider?.off('connection-close', onConnectionClose);
  };

  if (!noteId) {
    // Idle and empty.
  } else if (!enabled) {
    void env.deleteDatabase(noteDatabaseName(noteId)).catch(() => {});
    alone('idle');
  } else if (!env.accessToken()) {
    alone('failed');
  } else if (isTemporaryNoteId(noteId) || isPermanentlyFailed(noteId)) {
    console.debug('[collab] 临时ID或黑名单,降级单机模式');
    alone('failed');
  } else {
    const doc = new Y.Doc();
    try {
      persistence = env.createPersistence(noteDatabaseName(noteId), doc);
    } catch (error) {
      // Without storage (some private modes) the note is still co-edited, just not kept offline.
      console.warn('[collab] local copy unavailable', error);
    }
    try {
      // The room is a path segment: an id with "/" or "?" must not reach another address.
      provider = env.createProvider(env.syncBase(), encodeURIComponent(noteId), doc);
    } catch (error) {
      console.warn('WS provider init failed', error);
    }
    if (provider) {
      provider.on('status', onStatus);
      provider.on('connection-error', onConnectionError);
      provider.on('connection-close', onConnectionClose);
      provider.awareness.setLocalStateField('user', user);
      state = { doc, provider, status: 'connecting', user };
      void attempt();
    } else {
      // Still editable: a local document without the note's local copy, like any other
      // note that cannot be co-edited.
      void persistence?.destroy();
      persistence = null;
      doc.destroy();
      alone('failed');
    }
  }

  return {
    get state() {
      return state;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    destroy() {
      if (destroyed) return;
      destroyed = true;
      stopped = true;
      cancelTimer();
      listeners.clear();
      removeHandlers();
      provider?.destroy();
      provider = null;
      void persistence?.destroy();
      persistence = null;
      state.doc?.destroy();
    },
  };
}
