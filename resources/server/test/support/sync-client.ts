import * as decoding from 'lib0/decoding';
import * as encoding from 'lib0/encoding';
import WebSocket from 'ws';
import * as awarenessProtocol from 'y-protocols/awareness';
import * as syncProtocol from 'y-protocols/sync';
import * as Y from 'yjs';
import { call } from './api';

const SYNC = 0;
const AWARENESS = 1;

export interface Closed {
  code: number;
  reason: string;
}

/** A page's side of the co-editing socket, as the web client's provider speaks it. */
export interface SyncClient {
  doc: Y.Doc;
  awareness: awarenessProtocol.Awareness;
  socket: WebSocket;
  /** Resolves when the server's step 2 has been applied. */
  synced: Promise<void>;
  closed: Promise<Closed>;
  /** Every awareness update received: the client ids it names. */
  awarenessSeen: number[][];
  /** Raw frames received, in order. */
  frames: Uint8Array[];
  send(bytes: Uint8Array): void;
  close(): Promise<Closed>;
}

export const syncUrl = (base: string, noteId: string, ticket: string): string =>
  `${base.replace(/^http/, 'ws')}/sync/${noteId}?ticket=${encodeURIComponent(ticket)}`;

export async function syncTicket(base: string, token: string): Promise<string> {
  const answer = await call(base, 'POST', '/api/ws-ticket', { token, body: { scope: 'sync' } });
  if (answer.status !== 200) throw new Error(`ws-ticket: ${answer.status}`);
  return answer.body.ticket;
}

export function encode(write: (encoder: encoding.Encoder) => void): Uint8Array {
  const encoder = encoding.createEncoder();
  write(encoder);
  return encoding.toUint8Array(encoder);
}

/**
 * Opens the socket at url with a fresh document (or the one given). Like the provider it sends its
 * step 1 (and its awareness) when open, answers the server's step 1, and sends its own changes.
 * With passive set it sends nothing by itself.
 */
export function openSync(url: string, options: { doc?: Y.Doc; passive?: boolean } = {}): SyncClient {
  const doc = options.doc ?? new Y.Doc();
  const awareness = new awarenessProtocol.Awareness(doc);
  awareness.setLocalState(null);
  const socket = new WebSocket(url);
  socket.binaryType = 'nodebuffer';
  const frames: Uint8Array[] = [];
  const awarenessSeen: number[][] = [];
  let markSynced!: () => void;
  const synced = new Promise<void>((resolve) => (markSynced = resolve));
  const closed = new Promise<Closed>((resolve) => socket.once('close', (code, reason) => resolve({ code, reason: String(reason) })));
  const send = (bytes: Uint8Array): void => {
    if (socket.readyState === WebSocket.OPEN) socket.send(bytes);
  };

  socket.on('open', () => {
    if (options.passive) return;
    send(encode((e) => {
      encoding.writeVarUint(e, SYNC);
      syncProtocol.writeSyncStep1(e, doc);
    }));
    if (awareness.getLocalState() !== null) {
      send(encode((e) => {
        encoding.writeVarUint(e, AWARENESS);
        encoding.writeVarUint8Array(e, awarenessProtocol.encodeAwarenessUpdate(awareness, [doc.clientID]));
      }));
    }
  });
  socket.on('message', (data: Buffer) => {
    const bytes = new Uint8Array(data);
    frames.push(bytes);
    const decoder = decoding.createDecoder(bytes);
    const type = decoding.readVarUint(decoder);
    if (type === SYNC) {
      const reply = encoding.createEncoder();
      encoding.writeVarUint(reply, SYNC);
      const kind = syncProtocol.readSyncMessage(decoder, reply, doc, socket);
      if (kind === syncProtocol.messageYjsSyncStep2) markSynced();
      if (encoding.length(reply) > 1 && !options.passive) send(encoding.toUint8Array(reply));
    } else if (type === AWARENESS) {
      const update = decoding.readVarUint8Array(decoder);
      const ids: number[] = [];
      const peek = decoding.createDecoder(update);
      const count = decoding.readVarUint(peek);
      for (let i = 0; i < count; i++) {
        ids.push(decoding.readVarUint(peek));
        decoding.readVarUint(peek);
        decoding.readVarString(peek);
      }
      awarenessSeen.push(ids);
      awarenessProtocol.applyAwarenessUpdate(awareness, update, socket);
    }
  });
  doc.on('update', (update: Uint8Array, origin: unknown) => {
    if (origin === socket || options.passive) return;
    send(encode((e) => {
      encoding.writeVarUint(e, SYNC);
      syncProtocol.writeUpdate(e, update);
    }));
  });
  awareness.on('update', ({ added, updated, removed }: { added: number[]; updated: number[]; removed: number[] }, origin: unknown) => {
    if (origin !== 'local') return;
    send(encode((e) => {
      encoding.writeVarUint(e, AWARENESS);
      encoding.writeVarUint8Array(e, awarenessProtocol.encodeAwarenessUpdate(awareness, [...added, ...updated, ...removed]));
    }));
  });

  return {
    doc,
    awareness,
    socket,
    synced,
    closed,
    awarenessSeen,
    frames,
    send,
    async close() {
      awareness.destroy();
      if (socket.readyState === WebSocket.CONNECTING || socket.readyState === WebSocket.OPEN) socket.close();
      return closed;
    },
  };
}

/** A signed-in user's connection to a note's room, synced. */
export async function joinNote(base: string, token: string, noteId: string, doc?: Y.Doc): Promise<SyncClient> {
  const client = openSync(syncUrl(base, noteId, await syncTicket(base, token)), { doc });
  const outcome = await Promise.race([client.synced.then(() => null), client.closed]);
  if (outcome !== null) throw new Error(`sync socket closed: ${outcome.code} ${outcome.reason}`);
  return client;
}
