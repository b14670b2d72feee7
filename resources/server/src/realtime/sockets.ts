import { STATUS_CODES, type IncomingMessage } from 'node:http';
import type { Duplex } from 'node:stream';
import { WebSocketServer, type WebSocket } from 'ws';
import { HttpError } from '../http/errors';
import type { WsScope, WsTickets } from './tickets';

/** Close code for a missing, used or expired ticket (the client fetches a new one and reconnects). */
export const CLOSE_TICKET_INVALID = 4401;
const HEARTBEAT_MS = 30_000;

export interface SocketRoute {
  scope: WsScope;
  /** Called for an accepted connection of a signed-in user. */
  onConnection(socket: WebSocket, userId: number, req: IncomingMessage, path: string): void;
}

/** Answers an upgrade request with an HTTP error in the usual JSON shape and closes the connection. */
export function refuseUpgrade(socket: Duplex, error: HttpError): void {
  const body = JSON.stringify({ ...error.extra, error: error.code, message: error.message });
  const reason = STATUS_CODES[error.status] ?? 'Error';
  socket.end(
    `HTTP/1.1 ${error.status} ${reason}\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`,
  );
}

/**
 * WebSocket endpoints at the origin root (not under /api). The server checks Host and Origin before
 * a socket gets here (trusted pages, the desktop page's tavrin://localhost included, and clients
 * without an Origin); the one-time ticket in the query is what authenticates.
 */
export class Sockets {
  private readonly wss = new WebSocketServer({ noServer: true, maxPayload: 16 * 1024 * 1024 });
  private readonly routes: { match: (path: string) => boolean; route: SocketRoute }[] = [];
  private readonly heartbeat: NodeJS.Timeout;
  private readonly alive = new WeakSet<WebSocket>();

  constructor(private readonly tickets: WsTickets) {
    this.heartbeat = setInterval(() => this.ping(), HEARTBEAT_MS);
    this.heartbeat.unref();
  }

  add(match: (path: string) => boolean, route: SocketRoute): this {
    this.routes.push({ match, route });
    return this;
  }

  handleUpgrade(req: IncomingMessage, socket: Duplex, head: Buffer): void {
    const url = new URL(req.url ?? '/', 'http://localhost');
    const entry = this.routes.find((candidate) => candidate.match(url.pathname));
    if (!entry) {
      refuseUpgrade(socket, new HttpError(404, 'Not Found', `Route GET:${url.pathname} not found`));
      return;
    }
    this.wss.handleUpgrade(req, socket, head, (ws) => {
      // After a protocol error (a frame over maxPayload, bad framing) ws closes that socket itself;
      // without a listener the error event would end the whole process.
      ws.on('error', () => {});
      const ticket = url.searchParams.get('ticket');
      const userId = ticket === null ? null : this.tickets.redeem(ticket, entry.route.scope);
      if (userId === null) {
        ws.close(CLOSE_TICKET_INVALID, 'ticket not valid');
        return;
      }
      this.alive.add(ws);
      ws.on('pong', () => this.alive.add(ws));
      entry.route.onConnection(ws, userId, req, url.pathname);
    });
  }

  private ping(): void {
    for (const ws of this.wss.clients) {
      if (!this.alive.has(ws)) {
        ws.terminate();
        continue;
      }
      this.alive.delete(ws);
      ws.ping();
    }
  }

  /** Says goodbye (1001) to every socket; those that do not answer within graceMs are cut. */
  close(graceMs = 500): void {
    clearInterval(this.heartbeat);
    for (const ws of this.wss.clients) ws.close(1001, 'server shutting down');
    setTimeout(() => {
      for (const ws of this.wss.clients) ws.terminate();
    }, graceMs).unref();
    this.wss.close();
  }
}

/** Open notification sockets per user; later features push their events through send(). */
export class NotificationHub implements SocketRoute {
  readonly scope = 'notify' as const;
  private readonly byUser = new Map<number, Set<WebSocket>>();

  onConnection(socket: WebSocket, userId: number): void {
    let set = this.byUser.get(userId);
    if (!set) this.byUser.set(userId, (set = new Set()));
    set.add(socket);
    socket.on('close', () => {
      set.delete(socket);
      if (set.size === 0 && this.byUser.get(userId) === set) this.byUser.delete(userId);
    });
    // Page messages (presence) are not handled yet; they are read and dropped.
    socket.on('message', () => {});
  }

  send(userId: number, message: Record<string, unknown>): number {
    const text = JSON.stringify(message);
    let sent = 0;
    for (const socket of this.byUser.get(userId) ?? []) {
      if (socket.readyState === socket.OPEN) {
        socket.send(text);
        sent++;
      }
    }
    return sent;
  }

  connections(userId: number): number {
    return this.byUser.get(userId)?.size ?? 0;
  }
}
