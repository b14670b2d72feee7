// @vitest-environment jsdom
import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Awareness, applyAwarenessUpdate, encodeAwarenessUpdate } from 'y-protocols/awareness';
import { WebsocketProvider } from 'y-websocket';
import * as Y from 'yjs';
import { forgetPermanentFailures } from './failed-notes';
import { awarenessPeers } from './peers';
import { type CollabEnvironment, collabEnvironment } from './session';
import { useCollabPeers, useCollaboration } from './use-collaboration';
import { userColor } from './user-color';

const original: CollabEnvironment = { ...collabEnvironment };
let providers: WebsocketProvider[];
let deleted: string[];

/** A socket that never opens: the hook's states are what is looked at here. */
class SilentSocket {
  static readonly OPEN = 1;
  readonly OPEN = 1;
  readyState = 0;
  binaryType = 'blob';
  onopen = null;
  onmessage = null;
  onclose = null;
  onerror = null;
  send(): void {}
  close(): void {}
}

beforeEach(() => {
  providers = [];
  deleted = [];
  forgetPermanentFailures();
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  Object.assign(collabEnvironment, {
    accessToken: () => 'token',
    fetchTicket: async () => 'ticket',
    syncBase: () => 'ws://127.0.0.1:9/sync',
    createProvider: (base, room, doc) => {
      const provider = new WebsocketProvider(base, room, doc, {
        connect: false,
        disableBc: true,
        WebSocketPolyfill: SilentSocket as unknown as typeof WebSocket,
      });
      providers.push(provider);
      return provider;
    },
    createPersistence: () => ({ destroy: () => {} }),
    deleteDatabase: async (name) => {
      deleted.push(name);
    },
  } satisfies CollabEnvironment);
});

afterEach(() => {
  cleanup();
  Object.assign(collabEnvironment, original);
  vi.restoreAllMocks();
});

describe('useCollaboration', () => {
  it('opens the note\'s shared document and names the user', async () => {
    const { result } = renderHook(() => useCollaboration('n1', 'carol', true));
    await act(async () => {});
    expect(result.current.doc).toBeInstanceOf(Y.Doc);
    expect(result.current.provider).toBe(providers[0]);
    expect(result.current.status).toBe('connecting');
    expect(result.current.user).toEqual({ name: 'carol', color: userColor('carol') });
  });

  it('follows the session\'s status', async () => {
    const { result } = renderHook(() => useCollaboration('n1', 'carol', true));
    await act(async () => {});
    act(() => providers[0]!.emit('status', [{ status: 'connected' }]));
    expect(result.current.status).toBe('connected');
    act(() => providers[0]!.emit('status', [{ status: 'disconnected' }]));
    expect(result.current.status).toBe('disconnected');
  });

  it('tears the previous document down on every input change and never hands it out again', async () => {
    const { result, rerender } = renderHook((props: { id: string | null; user: string; on: boolean }) => useCollaboration(props.id, props.user, props.on), {
      initialProps: { id: 'n1' as string | null, user: 'carol', on: true },
    });
    await act(async () => {});
    const first = result.current.doc!;

    const seen: (Y.Doc | null)[] = [];
    const inputs: { id: string | null; user: string; on: boolean }[] = [
      { id: 'n2', user: 'carol', on: true },
      { id: 'n2', user: 'dave', on: true },
      { id: 'n2', user: 'dave', on: false },
      { id: null, user: 'dave', on: false },
    ];
    let previous = first;
    for (const props of inputs) {
      rerender(props);
      // The render with new inputs does not show the old document.
      expect(result.current.doc).not.toBe(previous);
      await act(async () => {});
      expect(previous.isDestroyed).toBe(true);
      seen.push(result.current.doc);
      if (result.current.doc) previous = result.current.doc;
    }
    expect(seen.slice(0, 3).every((doc) => doc instanceof Y.Doc)).toBe(true);
    expect(result.current).toMatchObject({ doc: null, provider: null, status: 'idle' });
    expect(deleted).toEqual(['tavrin-note-n2']);
    expect(providers.map((provider) => provider.roomname)).toEqual(['n1', 'n2', 'n2']);
  });

  it('releases everything on unmount', async () => {
    const { result, unmount } = renderHook(() => useCollaboration('n1', 'carol', true));
    await act(async () => {});
    const doc = result.current.doc!;
    const destroy = vi.spyOn(providers[0]!, 'destroy');
    unmount();
    expect(destroy).toHaveBeenCalled();
    expect(doc.isDestroyed).toBe(true);
  });
});

describe('peers', () => {
  function remote(name: unknown, color?: unknown): Awareness {
    const awareness = new Awareness(new Y.Doc());
    awareness.setLocalStateField('user', color === undefined ? { name } : { name, color });
    return awareness;
  }

  const join = (target: Awareness, other: Awareness): void =>
    applyAwarenessUpdate(target, encodeAwarenessUpdate(other, [other.clientID]), 'remote');

  it('are the other participants with a user, in arrival order, own state excluded', () => {
    const own = new Awareness(new Y.Doc());
    own.setLocalStateField('user', { name: 'me', color: '#10B981' });
    const ann = remote('ann', '#EC4899');
    const nobody = new Awareness(new Y.Doc());
    nobody.setLocalStateField('cursor', null);
    const hostile = remote('eve', 'red;background:url(x)');
    const unnamed = remote('');
    for (const other of [ann, nobody, hostile, unnamed]) join(own, other);
    expect(awarenessPeers(own)).toEqual([
      { clientId: ann.clientID, name: 'ann', color: '#EC4899' },
      { clientId: hostile.clientID, name: 'eve', color: userColor('eve') },
      { clientId: unnamed.clientID, name: 'Anonymous', color: userColor('Anonymous') },
    ]);
  });

  it('useCollabPeers follows arrivals and departures', async () => {
    const { result } = renderHook(() => useCollaboration('n1', 'carol', true));
    await act(async () => {});
    const provider = result.current.provider!;
    const peers = renderHook(() => useCollabPeers(provider));
    expect(peers.result.current).toEqual([]);

    const ann = remote('ann', '#EC4899');
    act(() => join(provider.awareness, ann));
    expect(peers.result.current).toEqual([{ clientId: ann.clientID, name: 'ann', color: '#EC4899' }]);

    act(() => {
      ann.setLocalState(null);
      join(provider.awareness, ann);
    });
    expect(peers.result.current).toEqual([]);
  });

  it('useCollabPeers without a provider is empty', () => {
    const { result } = renderHook(() => useCollabPeers(null));
    expect(result.current).toEqual([]);
  });
});
