import * as decoding from 'lib0/decoding';
import * as encoding from 'lib0/encoding';
import type { RawData, WebSocket } from 'ws';
import * as awarenessProtocol from 'y-protocols/awareness';
import * as syncProtocol from 'y-protocols/sync';
import * as Y from 'yjs';
import type { SocketRoute } from './sockets';
import type { SyncStore } from './sync-store';

/** Co-editing sockets live at /sync/<note id>. */
export const SYNC_PATH_PREFIX = '/sync/';

/** Closes the page treats as final for the note until it reloads. */
export const CLOSE_NOTE_GONE = 4404;
export const CLOSE_MALFORMED = 1008;
/** A server-side failure: the page reconnects and sends again what the room lacks. */
export const CLOSE_SERVER_ERROR = 1011;

const MESSAGE_SYNC = 0;
const MESSAGE_AWARENESS = 1;
const MESSAGE_AUTH = 2;
const MESSAGE_QUERY_AWARENESS = 3;

/** Stored updates of one note before they are folded into one. */
const LOG_FOLD_AT = 500;

const NOTE_ID = /^[A-Za-z0-9_-]{1,64}$/;

/** Transaction origin of the server's own changes to a shared document. */
const SERVER_ORIGIN = Symbol('server');

type Log = (line: string) => void;

function noteIdOf(path: string): string | null {
  let id: string;
  try {
    id = decodeURIComponent(path.slice(SYNC_PATH_PREFIX.length));
  } catch {
    return null;
  }
  return NOTE_ID.test(id) ? id : null;
}

function bytesOf(data: RawData): Uint8Array {
  if (Array.isArray(data)) return Buffer.concat(data);
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
}

function send(socket: WebSocket, message: Uint8Array): void {
  if (socket.readyState === socket.OPEN) socket.send(message, { binary: true });
}

function message(write: (encoder: encoding.Encoder) => void): Uint8Array {
  const encoder = encoding.createEncoder();
  write(encoder);
  return encoding.toUint8Array(encoder);
}

function awarenessMessage(awareness: awarenessProtocol.Awareness, clients: number[]): Uint8Array {
  return message((encoder) => {
    encoding.writeVarUint(encoder, MESSAGE_AWARENESS);
    encoding.writeVarUint8Array(encoder, awarenessProtocol.encodeAwarenessUpdate(awareness, clients));
  });
}

/**
 * One note's shared document with its connected pages. Every change is stored as it is applied, so
 * the document survives a restart; the pages' awareness (who is here, their cursors) is memory only.
 */
class Room {
  readonly doc = new Y.Doc();
  readonly awareness = new awarenessProtocol.Awareness(this.doc);
  /** Connected pages and the awareness client ids each one introduced. */
  private readonly members = new Map<WebSocket, Set<number>>();
  private logged: number;
  private closed = false;

  constructor(
    readonly noteId: string,
    private readonly store: SyncStore,
    private readonly log: Log,
    /** Takes the room out of the open rooms; called once, when it ends. */
    private readonly release: (room: Room) => void,
  ) {
    const stored = store.load(noteId);
    try {
      if (stored.length > 0) Y.applyUpdate(this.doc, Y.mergeUpdates(stored), SERVER_ORIGIN);
    } catch (error) {
      this.awareness.destroy();
      this.doc.destroy();
      throw error;
    }
    this.logged = stored.length;
    // The server has no awareness state of its own.
    this.awareness.setLocalState(null);
    this.doc.on('update', (update: Uint8Array, origin: unknown) => this.changed(update, origin));
    this.awareness.on('update', (change: { added: number[]; updated: number[]; removed: number[] }, origin: unknown) =>
      this.awarenessChanged(change, origin),
    );
  }

  get memberCount(): number {
    return this.members.size;
  }

  join(socket: WebSocket): void {
    this.members.set(socket, new Set());
    socket.on('message', (data: RawData, isBinary: boolean) => this.receive(socket, data, isBinary));
    socket.on('close', () => this.leave(socket));
    send(socket, message((encoder) => {
      encoding.writeVarUint(encoder, MESSAGE_SYNC);
      syncProtocol.writeSyncStep1(encoder, this.doc);
    }));
    // The whole state at once, without waiting for the page's step 1: a page that seeds an empty
    // document as soon as it is connected then finds the stored one already there.
    if (this.doc.store.clients.size > 0) {
      send(socket, message((encoder) => {
        encoding.writeVarUint(encoder, MESSAGE_SYNC);
        syncProtocol.writeSyncStep2(encoder, this.doc);
      }));
    }
    const present = [...this.awareness.getStates().keys()];
    if (present.length > 0) send(socket, awarenessMessage(this.awareness, present));
  }

  /** The server's own change to the document, stored and sent to every page like a page's. */
  transact(change: (doc: Y.Doc) => void): void {
    this.doc.transact(() => change(this.doc), SERVER_ORIGIN);
  }

  /** Ends the room: every page is closed with code, nothing more is stored. */
  discard(code: number, reason: string): void {
    if (this.closed) return;
    this.closed = true;
    this.release(this);
    for (const socket of this.members.keys()) socket.close(code, reason);
    this.members.clear();
    this.awareness.destroy();
    this.doc.destroy();
  }

  /** Folds the stored log into one update, then ends the room (no pages are left). */
  unload(): void {
    if (this.closed) return;
    this.fold();
    this.discard(1001, 'room closed');
  }

  private fold(): void {
    if (this.logged <= 1 || !this.store.open) return;
    try {
      this.store.replace(this.noteId, Y.encodeStateAsUpdate(this.doc));
      this.logged = 1;
    } catch (error) {
      // The log stays as it was, still complete.
      this.log(`[sync] note ${this.noteId}: folding the stored updates failed: ${(error as Error).message}`);
    }
  }

  private receive(socket: WebSocket, data: RawData, isBinary: boolean): void {
    if (this.closed || !this.members.has(socket)) return;
    try {
      if (!isBinary) throw new Error('text frame');
      const decoder = decoding.createDecoder(bytesOf(data));
      switch (decoding.readVarUint(decoder)) {
        case MESSAGE_SYNC:
          this.receiveSync(socket, decoder);
          break;
        case MESSAGE_AWARENESS:
          awarenessProtocol.applyAwarenessUpdate(this.awareness, decoding.readVarUint8Array(decoder), socket);
          break;
        case MESSAGE_QUERY_AWARENESS: {
          const present = [...this.awareness.getStates().keys()];
          if (present.length > 0) send(socket, awarenessMessage(this.awareness, present));
          break;
        }
        case MESSAGE_AUTH:
          break; // permission messages go from the server to pages only
        default:
          throw new Error('unknown message type');
      }
    } catch (error) {
      if (this.closed) return;
      this.log(`[sync] note ${this.noteId}: closing a page after a malformed message: ${(error as Error).message}`);
      socket.close(CLOSE_MALFORMED, 'malformed message');
    }
  }

  private receiveSync(socket: WebSocket, decoder: decoding.Decoder): void {
    const kind = decoding.readVarUint(decoder);
    if (kind === syncProtocol.messageYjsSyncStep1) {
      const stateVector = decoding.readVarUint8Array(decoder);
      send(socket, message((encoder) => {
        encoding.writeVarUint(encoder, MESSAGE_SYNC);
        syncProtocol.writeSyncStep2(encoder, this.doc, stateVector);
      }));
    } else if (kind === syncProtocol.messageYjsSyncStep2 || kind === syncProtocol.messageYjsUpdate) {
      Y.applyUpdate(this.doc, decoding.readVarUint8Array(decoder), socket);
    } else {
      throw new Error('unknown sync message');
    }
  }

  private changed(update: Uint8Array, origin: unknown): void {
    if (this.closed) return;
    try {
      this.store.append(this.noteId, update);
      this.logged++;
      if (this.logged >= LOG_FOLD_AT) this.fold();
    } catch (error) {
      // Not stored: the pages still hold the change and send it again after reconnecting to a room
      // loaded afresh from what was stored.
      this.log(`[sync] note ${this.noteId}: storing an update failed: ${(error as Error).message}`);
      this.discard(CLOSE_SERVER_ERROR, 'update not stored');
      return;
    }
    const out = message((encoder) => {
      encoding.writeVarUint(encoder, MESSAGE_SYNC);
      syncProtocol.writeUpdate(encoder, update);
    });
    for (const socket of this.members.keys()) if (socket !== origin) send(socket, out);
  }

  private awarenessChanged({ added, updated, removed }: { added: number[]; updated: number[]; removed: number[] }, origin: unknown): void {
    if (this.closed) return;
    const own = this.members.get(origin as WebSocket);
    if (own) {
      for (const id of [...added, ...updated]) own.add(id);
      for (const id of removed) own.delete(id);
    }
    // To every page, the sender included: the echo is what a lone page hears while it is idle, and
    // a page closes a socket on which it heard nothing for 30 s.
    const out = awarenessMessage(this.awareness, [...added, ...updated, ...removed]);
    for (const socket of this.members.keys()) send(socket, out);
  }

  private leave(socket: WebSocket): void {
    const own = this.members.get(socket);
    if (!own || this.closed) return;
    this.members.delete(socket);
    if (own.size > 0) awarenessProtocol.removeAwarenessStates(this.awareness, [...own], null);
    if (this.members.size === 0) this.unload();
  }
}

/**
 * The co-editing socket: one room per note, speaking the Yjs sync and awareness protocol. Saving
 * stays with the REST calls; the server never writes the note's content from the shared document.
 */
export class SyncRooms implements SocketRoute {
  readonly scope = 'sync' as const;
  private readonly rooms = new Map<string, Room>();

  constructor(
    private readonly store: SyncStore,
    private readonly log: Log = (line) => process.stderr.write(`${line}\n`),
  ) {}

  static matches(path: string): boolean {
    return path.startsWith(SYNC_PATH_PREFIX);
  }

  onConnection(socket: WebSocket, userId: number, _req: unknown, path: string): void {
    const noteId = noteIdOf(path);
    if (noteId === null || !this.store.canCoEdit(userId, noteId)) {
      socket.close(CLOSE_NOTE_GONE, 'note not found');
      return;
    }
    let room: Room;
    try {
      room = this.room(noteId);
    } catch (error) {
      this.log(`[sync] note ${noteId}: the stored document cannot be loaded: ${(error as Error).message}`);
      socket.close(CLOSE_SERVER_ERROR, 'document not loadable');
      return;
    }
    room.join(socket);
  }

  /** Pages connected to a note's room (0 when it is not open). */
  members(noteId: string): number {
    return this.rooms.get(noteId)?.memberCount ?? 0;
  }

  /** The note went to the trash or was deleted for good: its pages are closed for good. */
  closeNote(noteId: string): void {
    this.rooms.get(noteId)?.discard(CLOSE_NOTE_GONE, 'note deleted');
  }

  /**
   * Forgets the note's shared document. Connected pages are closed with a final code: were they let
   * back in, the first one would fill the emptied room again from its own copy.
   */
  reset(noteId: string): void {
    this.rooms.get(noteId)?.discard(CLOSE_NOTE_GONE, 'co-editing was reset');
    this.store.drop(noteId);
  }

  /**
   * Puts a mind map's content into its shared map, for a content change the pages did not make (a
   * version restore): the pages show what the shared map holds, not the stored content. A note that
   * was never co-edited is left alone; its pages seed the map from the content.
   */
  setMindmapData(noteId: string, content: string): void {
    if (!this.rooms.has(noteId) && !this.store.has(noteId)) return;
    try {
      const room = this.room(noteId);
      room.transact((doc) => {
        const map = doc.getMap('mindmap');
        if (map.get('data') !== content) map.set('data', content);
      });
      if (room.memberCount === 0) room.unload();
    } catch (error) {
      // The content change itself is stored; only the shared map lags behind.
      this.log(`[sync] note ${noteId}: the shared mind map was not updated: ${(error as Error).message}`);
    }
  }

  /** Folds and closes every room before the database closes. */
  shutdown(): void {
    for (const room of [...this.rooms.values()]) room.unload();
  }

  private room(noteId: string): Room {
    let room = this.rooms.get(noteId);
    if (!room) {
      room = new Room(noteId, this.store, this.log, (ended) => {
        if (this.rooms.get(ended.noteId) === ended) this.rooms.delete(ended.noteId);
      });
      this.rooms.set(noteId, room);
    }
    return room;
  }
}
