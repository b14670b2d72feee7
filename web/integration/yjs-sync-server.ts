// A small co-editing socket server for tests: the standard Yjs sync and awareness protocol over
// `ws`, one-time tickets, and switches to refuse or cut connections the way a real server does.
import { createServer, type IncomingMessage, type Server } from 'node:http';
import { createRequire } from 'node:module';
import type { Duplex } from 'node:stream';
import { randomBytes } from 'node:crypto';
import * as decoding from 'lib0/decoding';
import * as encoding from 'lib0/encoding';
import * as awarenessProtocol from 'y-protocols/awareness';
import * as syncProtocol from 'y-protocols/sync';
import * as Y from 'yjs';

// `ws` comes with jsdom; typed here by the little this server uses.
interface ServerSocket {
  readonly readyState: number;
  send(data: Uint8Array): void;
  close(code?: number, reason?: string): void;
  terminate(): void;
  on(event: 'message', listener: (data: Buffer) => void): void;
  on(event: 'close', listener: () => void): void;
}
interface SocketServer {
  handleUpgrade(req: IncomingMessage, socket: Duplex, head: Buffer, done: (ws: ServerSocket) => void): void;
  close(): void;
}
const { WebSocketServer } = createRequire(import.meta.url)('ws') as {
  WebSocketServer: new (options: { noServer: true }) => SocketServer;
};

const OPEN = 1;
const MESSAGE_SYNC = 0;
const MESSAGE_AWARENESS = 1;
const MESSAGE_QUERY_AWARENESS = 3;

class Room {
  readonly doc = new Y.Doc();
  readonly awareness = new awarenessProtocol.Awareness(this.doc);
  /** Awareness clients each connection introduced, removed when it closes. */
  readonly members = new Map<ServerSocket, Set<number>>();

  constructor() {
    this.awareness.setLocalState(null);
    this.doc.on('update', (update: Uint8Array, origin: unknown) => {
      const encoder = encoding.createEncoder();
      encoding.writeVarUint(encoder, MESSAGE_SYNC);
      syncProtocol.writeUpdate(encoder, update);
      this.broadcast(encoding.toUint8Array(encoder), origin as ServerSocket | null);
    });
    this.awareness.on('update', ({ added, updated, removed }: { added: number[]; updated: number[]; removed: number[] }, origin: unknown) => {
      const changed = [...added, ...updated, ...removed];
      const owned = this.members.get(origin as ServerSocket);
      if (owned) {
        for (const id of added) owned.add(id);
        for (const id of removed) owned.delete(id);
      }
      const encoder = encoding.createEncoder();
      encoding.writeVarUint(encoder, MESSAGE_AWARENESS);
      encoding.writeVarUint8Array(encoder, awarenessProtocol.encodeAwarenessUpdate(this.awareness, changed));
      // Awareness goes back to its sender too: that echo keeps a lone client's socket alive.
      this.broadcast(encoding.toUint8Array(encoder), null);
    });
  }

  broadcast(message: Uint8Array, except: ServerSocket | null): void {
    for (const member of this.members.keys()) {
      if (member !== except && member.readyState === OPEN) member.send(message);
    }
  }
}

export interface SyncServerOptions {
  /** Route prefix of the rooms. */
  path?: string;
}

export class TestSyncServer {
  private readonly http: Server;
  private readonly wss = new WebSocketServer({ noServer: true });
  private readonly tickets = new Set<string>();
  private readonly rooms = new Map<string, Room>();
  private readonly refusals = new Map<string, { code: number; left: number }>();
  private down = false;
  port = 0;
  /** Connection attempts per room, accepted or not. */
  readonly attempts = new Map<string, number>();

  constructor(private readonly options: SyncServerOptions = {}) {
    this.http = createServer((_req, res) => {
      res.writeHead(404).end();
    });
    this.http.on('upgrade', (req: IncomingMessage, socket: Duplex, head: Buffer) => this.upgrade(req, socket, head));
  }

  get syncBase(): string {
    return `ws://127.0.0.1:${this.port}${this.options.path ?? '/sync'}`;
  }

  async start(): Promise<void> {
    await new Promise<void>((resolve) => this.http.listen(0, '127.0.0.1', resolve));
    const address = this.http.address();
    if (address === null || typeof address === 'string') throw new Error('no port');
    this.port = address.port;
  }

  async stop(): Promise<void> {
    for (const room of this.rooms.values()) {
      for (const member of room.members.keys()) member.terminate();
      room.doc.destroy();
    }
    this.wss.close();
    await new Promise<void>((resolve) => this.http.close(() => resolve()));
    this.http.closeAllConnections();
  }

  /** A ticket good for one connection. */
  issueTicket = async (): Promise<string> => {
    const ticket = randomBytes(16).toString('hex');
    this.tickets.add(ticket);
    return ticket;
  };

  /** Accepts the next `times` sockets for the room and closes them at once with this code. */
  refuse(room: string, code: number, times = Number.POSITIVE_INFINITY): void {
    this.refusals.set(room, { code, left: times });
  }

  /** Refuses every upgrade, as a server that is down behind a proxy would. */
  setDown(down: boolean): void {
    this.down = down;
  }

  /** Closes the room's open sockets with a code. */
  closeRoom(room: string, code: number, reason = ''): void {
    for (const member of this.room(room).members.keys()) member.close(code, reason);
  }

  room(name: string): Room {
    let room = this.rooms.get(name);
    if (!room) this.rooms.set(name, (room = new Room()));
    return room;
  }

  connections(room: string): number {
    return this.rooms.get(room)?.members.size ?? 0;
  }

  private upgrade(req: IncomingMessage, socket: Duplex, head: Buffer): void {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const prefix = `${this.options.path ?? '/sync'}/`;
    if (!url.pathname.startsWith(prefix)) {
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    const name = decodeURIComponent(url.pathname.slice(prefix.length));
    this.attempts.set(name, (this.attempts.get(name) ?? 0) + 1);
    if (this.down) {
      socket.end('HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    this.wss.handleUpgrade(req, socket, head, (ws) => {
      const ticket = url.searchParams.get('ticket') ?? '';
      if (!this.tickets.delete(ticket)) {
        ws.close(4401, 'ticket not valid');
        return;
      }
      const refusal = this.refusals.get(name);
      if (refusal !== undefined && refusal.left > 0) {
        refusal.left -= 1;
        ws.close(refusal.code, 'refused');
        return;
      }
      this.join(this.room(name), ws);
    });
  }

  private join(room: Room, ws: ServerSocket): void {
    room.members.set(ws, new Set());
    ws.on('message', (data) => {
      try {
        this.receive(room, ws, new Uint8Array(data));
      } catch {
        ws.close(1011, 'bad message');
      }
    });
    ws.on('close', () => {
      const owned = room.members.get(ws);
      room.members.delete(ws);
      if (owned && owned.size > 0) awarenessProtocol.removeAwarenessStates(room.awareness, [...owned], null);
    });
    const step1 = encoding.createEncoder();
    encoding.writeVarUint(step1, MESSAGE_SYNC);
    syncProtocol.writeSyncStep1(step1, room.doc);
    ws.send(encoding.toUint8Array(step1));
    const states = [...room.awareness.getStates().keys()];
    if (states.length > 0) {
      const encoder = encoding.createEncoder();
      encoding.writeVarUint(encoder, MESSAGE_AWARENESS);
      encoding.writeVarUint8Array(encoder, awarenessProtocol.encodeAwarenessUpdate(room.awareness, states));
      ws.send(encoding.toUint8Array(encoder));
    }
  }

  private receive(room: Room, ws: ServerSocket, message: Uint8Array): void {
    const decoder = decoding.createDecoder(message);
    const encoder = encoding.createEncoder();
    switch (decoding.readVarUint(decoder)) {
      case MESSAGE_SYNC:
        encoding.writeVarUint(encoder, MESSAGE_SYNC);
        syncProtocol.readSyncMessage(decoder, encoder, room.doc, ws);
        if (encoding.length(encoder) > 1) ws.send(encoding.toUint8Array(encoder));
        break;
      case MESSAGE_AWARENESS:
        awarenessProtocol.applyAwarenessUpdate(room.awareness, decoding.readVarUint8Array(decoder), ws);
        break;
      case MESSAGE_QUERY_AWARENESS:
        encoding.writeVarUint(encoder, MESSAGE_AWARENESS);
        encoding.writeVarUint8Array(encoder, awarenessProtocol.encodeAwarenessUpdate(room.awareness, [...room.awareness.getStates().keys()]));
        ws.send(encoding.toUint8Array(encoder));
        break;
      default:
        break;
    }
  }
}
