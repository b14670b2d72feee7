// The session's life cycle with a scripted socket and fake clocks: which states it goes
// through, when it asks for tickets and when it stops for good.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WebsocketProvider } from 'y-websocket';
import type * as Y from 'yjs';
import { forgetPermanentFailures, isPermanentlyFailed } from './failed-notes';
import { type CollabEnvironment, type CollabSession, type CollabStatus, openCollabSession } from './session';
import { userColor } from './user-color';

const BASE = 'ws://127.0.0.1:9/sync';

/** A socket the test opens, feeds and closes as the server would. */
class ScriptedSocket {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  static all: ScriptedSocket[] = [];

  readonly CONNECTING = 0;
  readonly OPEN = 1;
  readonly CLOSING = 2;
  readonly CLOSED = 3;
  readyState = 0;
  binaryType = 'blob';
  sent: unknown[] = [];
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: unknown) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;

  constructor(readonly url: string) {
    ScriptedSocket.all.push(this);
  }

  send(data: unknown): void {
    this.sent.push(data);
  }

  close(): void {
    this.readyState = 3;
  }

  accept(): void {
    this.readyState = 1;
    this.onopen?.({});
  }

  closeFromServer(code: number, reason = ''): void {
    this.readyState = 3;
    this.onclose?.({ code, reason });
  }

  get ticket(): string | null {
    return new URL(this.url.replace(/^ws/, 'http')).searchParams.get('ticket');
  }
}

const lastSocket = (): ScriptedSocket => {
  const socket = ScriptedSocket.all.at(-1);
  if (!socket) throw new Error('no socket was opened');
  return socket;
};

interface Harness {
  env: CollabEnvironment;
  /** Times (fake clock, ms since the start) at which a ticket was requested. */
  ticketTimes: number[];
  deleted: string[];
  persisted: { name: string; destroyed: boolean }[];
  providers: WebsocketProvider[];
  failTickets: (count: number) => void;
}

let t0: number;
let sessions: CollabSession[];

function harness(overrides: Partial<CollabEnvironment> = {}): Harness {
  let failing = 0;
  let issued = 0;
  const h: Harness = {
    ticketTimes: [],
    deleted: [],
    persisted: [],
    providers: [],
    failTickets: (count) => {
      failing = count;
    },
    env: {
      accessToken: () => 'access-token',
      fetchTicket: async () => {
        h.ticketTimes.push(Date.now() - t0);
        if (failing > 0) {
          failing -= 1;
          throw new Error('ticket refused');
        }
        issued += 1;
        return `t${issued}`;
      },
      syncBase: () => BASE,
      createProvider: (base, room, doc) => {
        const provider = new WebsocketProvider(base, room, doc, {
          connect: false,
          disableBc: true,
          WebSocketPolyfill: ScriptedSocket as unknown as typeof WebSocket,
        });
        h.providers.push(provider);
        return provider;
      },
      createPersistence: (name) => {
        const entry = { name, destroyed: false };
        h.persisted.push(entry);
        return { destroy: () => (entry.destroyed = true) };
      },
      deleteDatabase: async (name) => {
        h.deleted.push(name);
      },
      ...overrides,
    },
  };
  return h;
}

function open(h: Harness, noteId: string | null, user = 'alice', enabled = true): CollabSession {
  const session = openCollabSession(noteId, user, enabled, h.env);
  sessions.push(session);
  return session;
}

/** Every status the session publishes, starting with its first. */
function statuses(session: CollabSession): CollabStatus[] {
  const seen: CollabStatus[] = [session.state.status];
  session.subscribe((state) => {
    if (seen.at(-1) !== state.status) seen.push(state.status);
  });
  return seen;
}

beforeEach(() => {
  vi.useFakeTimers();
  t0 = Date.now();
  sessions = [];
  ScriptedSocket.all = [];
  forgetPermanentFailures();
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  for (const session of sessions) session.destroy();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('a note that is not co-edited', () => {
  it('without a note: idle, no document, nothing requested', async () => {
    const h = harness();
    const session = open(h, null, '');
    await vi.advanceTimersByTimeAsync(5000);
    expect(session.state).toMatchObject({ doc: null, provider: null, status: 'idle', user: { name: 'Anonymous', color: userColor('Anonymous') } });
    expect(h.ticketTimes).toEqual([]);
  });

  it.each(['local_42', 'local_7f3a-uuid', '__opt_1700000000000', '__opt_1700000000000_2'])(
    'a temporary id %s gets a local document and "failed" without any request',
    async (noteId) => {
      const h = harness();
      const session = open(h, noteId);
      await vi.advanceTimersByTimeAsync(60_000);
      expect(session.state.status).toBe('failed');
      expect(session.state.doc).not.toBeNull();
      expect(session.state.provider).toBeNull();
      expect(h.ticketTimes).toEqual([]);
      expect(h.persisted).toEqual([]);
      expect(ScriptedSocket.all).toEqual([]);
      expect(console.debug).toHaveBeenCalledWith('[collab] 临时ID或黑名单,降级单机模式');
    },
  );

  it('switched off: deletes the note\'s local database, opens no socket, stays idle', async () => {
    const h = harness();
    const session = open(h, 'n1', 'alice', false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.deleted).toEqual(['tavrin-note-n1']);
    expect(session.state).toMatchObject({ provider: null, status: 'idle' });
    expect(session.state.doc).not.toBeNull();
    expect(h.ticketTimes).toEqual([]);
    expect(h.persisted).toEqual([]);
    expect(ScriptedSocket.all).toEqual([]);
  });

  it('switched off: a failing delete does not matter', async () => {
    const h = harness({ deleteDatabase: () => Promise.reject(new Error('blocked')) });
    const session = open(h, 'n1', 'alice', false);
    await vi.advanceTimersByTimeAsync(10);
    expect(session.state.status).toBe('idle');
    expect(session.state.doc).not.toBeNull();
  });

  it('signed out: a local document and "failed"', async () => {
    const h = harness({ accessToken: () => null });
    const session = open(h, 'n1');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(session.state.status).toBe('failed');
    expect(session.state.doc).not.toBeNull();
    expect(h.ticketTimes).toEqual([]);
    expect(ScriptedSocket.all).toEqual([]);
  });

  it('a provider that cannot be created leaves an editable local document', async () => {
    const h = harness({
      createProvider: () => {
        throw new Error('bad url');
      },
    });
    const session = open(h, 'n1');
    expect(console.warn).toHaveBeenCalledWith('WS provider init failed', expect.any(Error));
    expect(session.state.status).toBe('failed');
    expect(session.state.provider).toBeNull();
    expect(session.state.doc).not.toBeNull();
    // The note's local copy was opened for the provider and is closed again, not deleted.
    expect(h.persisted).toEqual([{ name: 'tavrin-note-n1', destroyed: true }]);
    expect(h.deleted).toEqual([]);
  });
});

describe('connecting', () => {
  it('goes on without a local copy when storage is unavailable', async () => {
    const h = harness({
      createPersistence: () => {
        throw new Error('no IndexedDB');
      },
    });
    const session = open(h, 'n1');
    await vi.advanceTimersByTimeAsync(0);
    lastSocket().accept();
    expect(session.state.status).toBe('connected');
    expect(console.warn).toHaveBeenCalledWith('[collab] local copy unavailable', expect.any(Error));
  });

  it('uses a fresh ticket in the socket address and goes connecting → connected', async () => {
    const h = harness();
    const session = open(h, 'n1', 'bob');
    const seen = statuses(session);
    expect(session.state.status).toBe('connecting');
    expect(h.persisted).toEqual([{ name: 'tavrin-note-n1', destroyed: false }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(lastSocket().url).toBe(`${BASE}/n1?ticket=t1`);
    lastSocket().accept();
    expect(seen).toEqual(['connecting', 'connected']);
    expect(session.state.provider?.awareness.getLocalState()).toMatchObject({ user: { name: 'bob', color: userColor('bob') } });
  });

  it('puts the note id into the path as one segment', async () => {
    const h = harness();
    open(h, 'a/b?c=1');
    await vi.advanceTimersByTimeAsync(0);
    expect(lastSocket().url).toBe(`${BASE}/a%2Fb%3Fc%3D1?ticket=t1`);
  });

  it('maps the provider\'s status events', async () => {
    const h = harness();
    const session = open(h, 'n1');
    await vi.advanceTimersByTimeAsync(0);
    const provider = h.providers[0]!;
    const cases: [string, CollabStatus][] = [
      ['connected', 'connected'],
      ['connecting', 'connecting'],
      ['disconnected', 'disconnected'],
      ['something-new', 'disconnected'],
    ];
    for (const [event, status] of cases) {
      provider.emit('status', [{ status: event as 'connected' }]);
      expect(session.state.status).toBe(status);
    }
    expect(console.debug).toHaveBeenCalledWith('[collab] status', 'something-new');
  });

  it('after a server close retries about every second, each time with a new ticket', async () => {
    const h = harness();
    const session = open(h, 'n1');
    const seen = statuses(session);
    await vi.advanceTimersByTimeAsync(0);
    for (let round = 1; round <= 4; round++) {
      const socket = lastSocket();
      expect(socket.ticket).toBe(`t${round}`);
      socket.accept();
      socket.closeFromServer(4401, 'ticket not valid');
      expect(session.state.status).toBe('disconnected');
      await vi.advanceTimersByTimeAsync(999);
      expect(ScriptedSocket.all).toHaveLength(round);
      await vi.advanceTimersByTimeAsync(1);
      expect(ScriptedSocket.all).toHaveLength(round + 1);
    }
    expect(h.ticketTimes).toEqual([0, 1000, 2000, 3000, 4000]);
    expect(seen).toEqual(['connecting', 'connected', 'disconnected', 'connecting', 'connected', 'disconnected', 'connecting', 'connected', 'disconnected', 'connecting', 'connected', 'disconnected', 'connecting']);
  });

  it('a socket that never opens is retried too', async () => {
    const h = harness();
    const session = open(h, 'n1');
    await vi.advanceTimersByTimeAsync(0);
    lastSocket().closeFromServer(1006);
    await vi.advanceTimersByTimeAsync(1000);
    expect(ScriptedSocket.all).toHaveLength(2);
    expect(lastSocket().ticket).toBe('t2');
    lastSocket().accept();
    expect(session.state.status).toBe('connected');
  });

  it('backs off 1, 2, 4, 8 s while tickets fail, capped at 30 s, and starts over after a ticket', async () => {
    const h = harness();
    h.failTickets(4);
    const session = open(h, 'n1');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(h.ticketTimes).toEqual([0, 1000, 3000, 7000, 15_000]);
    expect(lastSocket().ticket).toBe('t1');
    // Editing never waits for the network.
    expect(session.state.doc).not.toBeNull();

    // A long outage: gaps double up to the cap and stay there.
    lastSocket().accept();
    h.failTickets(10);
    const closedAt = Date.now() - t0;
    lastSocket().closeFromServer(1001);
    const from = h.ticketTimes.length;
    await vi.advanceTimersByTimeAsync(400_000);
    const times = h.ticketTimes.slice(from);
    const gaps = times.slice(1).map((time, i) => time - times[i]!);
    expect(times[0]! - closedAt).toBe(1000);
    expect(gaps).toEqual([2000, 4000, 8000, 16_000, 30_000, 30_000, 30_000, 30_000, 30_000, 30_000]);
    expect(lastSocket().ticket).toBe('t2');
  });

  it('a provider that heard nothing for 30 s closes and is reconnected with a new ticket', async () => {
    const h = harness();
    const session = open(h, 'n1');
    await vi.advanceTimersByTimeAsync(0);
    lastSocket().accept();
    expect(session.state.status).toBe('connected');
    await vi.advanceTimersByTimeAsync(6000);
    expect(session.state.status).toBe('connected');
    // The provider's watchdog reads the real clock: make the last message 31 s old.
    h.providers[0]!.wsLastMessageReceived -= 31_000;
    await vi.advanceTimersByTimeAsync(3000);
    expect(session.state.status).toBe('disconnected');
    expect(ScriptedSocket.all).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(ScriptedSocket.all).toHaveLength(2);
    expect(lastSocket().ticket).toBe('t2');
  });
});

describe('closes that end co-editing', () => {
  it.each([4403, 4404, 1008])('code %i: "failed", no further attempts, note kept alone until reload', async (code) => {
    const h = harness();
    const session = open(h, 'n1');
    await vi.advanceTimersByTimeAsync(0);
    lastSocket().accept();
    lastSocket().closeFromServer(code, 'gone');
    expect(session.state.status).toBe('failed');
    expect(isPermanentlyFailed('n1')).toBe(true);
    expect(console.warn).toHaveBeenCalledWith('[collab] permanent failure, stop reconnecting', code, 'n1');
    await vi.advanceTimersByTimeAsync(120_000);
    expect(h.ticketTimes).toEqual([0]);
    expect(ScriptedSocket.all).toHaveLength(1);
    expect(session.state.doc).not.toBeNull();

    // Switching away and back: still alone, still no request.
    session.destroy();
    const again = open(h, 'n1');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(again.state).toMatchObject({ status: 'failed', provider: null });
    expect(h.ticketTimes).toEqual([0]);

    // Other notes are not affected.
    const other = open(h, 'n2');
    await vi.advanceTimersByTimeAsync(0);
    lastSocket().accept();
    expect(other.state.status).toBe('connected');

    // A reload forgets the refusal.
    forgetPermanentFailures();
    const reloaded = open(h, 'n1');
    await vi.advanceTimersByTimeAsync(0);
    expect(lastSocket().url).toBe(`${BASE}/n1?ticket=t3`);
    expect(reloaded.state.status).toBe('connecting');
  });
});

describe('tear-down', () => {
  it('releases provider, document and local copy without deleting it, and stops every timer', async () => {
    const h = harness();
    const session = open(h, 'n1');
    await vi.advanceTimersByTimeAsync(0);
    lastSocket().closeFromServer(1006);
    const { doc, provider } = session.state as { doc: Y.Doc; provider: WebsocketProvider };
    const destroyed = vi.spyOn(provider, 'destroy');
    session.destroy();
    expect(destroyed).toHaveBeenCalled();
    expect(doc.isDestroyed).toBe(true);
    expect(h.persisted).toEqual([{ name: 'tavrin-note-n1', destroyed: true }]);
    expect(h.deleted).toEqual([]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.ticketTimes).toEqual([0]);
    expect(ScriptedSocket.all).toHaveLength(1);
  });

  it('a ticket that arrives after the tear-down is not used', async () => {
    let release: (ticket: string) => void = () => {};
    const h = harness({ fetchTicket: () => new Promise<string>((resolve) => (release = resolve)) });
    const session = open(h, 'n1');
    session.destroy();
    release('late');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(ScriptedSocket.all).toEqual([]);
  });

  it('stops publishing states', async () => {
    const h = harness();
    const session = open(h, 'n1');
    const listener = vi.fn();
    await vi.advanceTimersByTimeAsync(0);
    session.subscribe(listener);
    const socket = lastSocket();
    session.destroy();
    socket.accept();
    socket.closeFromServer(4404);
    expect(listener).not.toHaveBeenCalled();
    expect(isPermanentlyFailed('n1')).toBe(false);
  });
});
