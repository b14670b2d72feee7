import { randomBytes } from 'node:crypto';
import { ExpiringStore } from '../expiring-store';

export const WS_SCOPES = ['sync', 'notify'] as const;
export type WsScope = (typeof WS_SCOPES)[number];

const TICKET_TTL_MS = 60 * 1000;
const MAX_OPEN_TICKETS = 50_000;

/** One-time socket tickets: 256 random bits, bound to a user and a scope, valid 60 s, one connection each. */
export class WsTickets {
  private readonly open: ExpiringStore<{ userId: number; scope: WsScope }>;

  constructor(now: () => number) {
    this.open = new ExpiringStore(TICKET_TTL_MS, MAX_OPEN_TICKETS, now);
  }

  issue(userId: number, scope: WsScope): string {
    const ticket = randomBytes(32).toString('base64url');
    this.open.put(ticket, { userId, scope });
    return ticket;
  }

  /** Uses the ticket up; the user id when it was valid for this scope. */
  redeem(ticket: string, scope: WsScope): number | null {
    const entry = this.open.take(ticket);
    return entry !== null && entry.scope === scope ? entry.userId : null;
  }
}
