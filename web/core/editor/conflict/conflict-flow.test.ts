// @vitest-environment jsdom
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api/http';
import type { Reply, SeenRequest } from '../../api/test-adapter';
import type { DocNode } from '../../content/doc';
import { serializeDocContent, serializeHtmlContent } from '../../content/envelope';
import { createOfflineDb, type OfflineDb } from '../../offline/db';
import { onAppEvent } from '../../platform/events';
import { getClientId, getDeviceId } from '../../platform/ids';
import { REMOTE_NOTE_REFRESHED_EVENT, type RemoteNoteRefreshedDetail } from '../../stores/notes/notes-actions';
import { createNotesStore, type NotesStore } from '../../stores/notes/store';
import type { CachedNote } from '../../stores/notes/types';
import { SAVE_EVENT, type SaveStatusDetail } from '../session/save-status';
import { FakeConflictServer, adapterFor } from './fake-conflict-server';
import { settleFalseConflict } from './false-conflict';
import { latestOnly, loadConflictState } from './load-state';
import { finishMerge, handleSaveConflict } from './resolution';

const p = (text: string, attrs?: Record<string, unknown>): DocNode => ({ type: 'paragraph', ...(attrs ? { attrs } : {}), content: [{ type: 'text', text }] });
const envelope = (...content: DocNode[]): string => serializeDocContent({ type: 'doc', content });
const attachment = (id: string, name: string): DocNode => ({ type: 'attachment', attrs: { src: `attachment:${id}`, name } });

const originalAdapter = api.defaults.adapter;
let server: FakeConflictServer;
let seen: SeenRequest[];
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  server = new FakeConflictServer();
  const fake = adapterFor(server);
  seen = fake.seen;
  api.defaults.adapter = fake.adapter;
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});

afterEach(() => {
  api.defaults.adapter = originalAdapter;
  vi.restoreAllMocks();
});

const patches = () => seen.filter((r) => r.method === 'PATCH');

describe('settleFalseConflict', () => {
  const HEAD = envelope(p('A', { textAlign: null }), p('B'));
  const SAME = envelope(p('A'), p('B'));

  beforeEach(() => {
    server.head = HEAD;
    server.rev = 7;
    server.refuse(getDeviceId(), SAME);
  });

  it('same blocks written differently: settled with an empty merge over the head', async () => {
    expect(await settleFalseConflict('n1', SAME)).toEqual({ handled: true, serverCleared: true, alignedRev: 7 });
    expect(patches()).toHaveLength(1);
    expect(patches()[0]!.body).toEqual({ content: HEAD, base_rev: 7, device_id: getDeviceId(), client_id: getClientId(), resolve_conflict: true });
    expect(server.conflicts.size).toBe(0);
    expect(seen[0]!.url).toBe(`/notes/n1/conflict?device_id=${getDeviceId()}`);
  });

  it.each<[string, () => void, unknown]>([
    ['different blocks', () => undefined, envelope(p('A'), p('X'))],
    ['one block more', () => undefined, envelope(p('A'), p('B'), p('C'))],
    ['no open conflict', () => server.conflicts.clear(), SAME],
    ['head is not a document', () => (server.head = serializeHtmlContent('<p>A</p><p>B</p>')), SAME],
    ['local content is Markdown', () => undefined, 'A\n\nB'],
    ['empty local content', () => undefined, ''],
    ['no local content', () => undefined, undefined],
  ])('%s: not handled, nothing sent', async (_what, arrange, local) => {
    arrange();
    expect(await settleFalseConflict('n1', local)).toEqual({ handled: false, serverCleared: false });
    expect(patches()).toEqual([]);
  });

  it.each<[string, Reply]>([
    ['a server error', { status: 500 }],
    ['no answer', 'network'],
    ['an answer that is no conflict state', { status: 200, body: '<html>' }],
  ])('the probe fails with %s: not handled, logged', async (_what, reply) => {
    server.fail('GET /notes/n1/conflict', reply);
    expect(await settleFalseConflict('n1', SAME)).toEqual({ handled: false, serverCleared: false });
    expect(warn.mock.calls.some((c) => String(c[0]).includes('[false-conflict] 探测失败'))).toBe(true);
  });

  it('a head without a revision: handled, nothing cleared', async () => {
    server.fail('GET /notes/n1/conflict', { status: 200, body: { conflicted: true, head_content: HEAD, peers: [], quiet: true } });
    expect(await settleFalseConflict('n1', SAME)).toEqual({ handled: true, serverCleared: false });
    expect(patches()).toEqual([]);
  });

  it('the empty merge fails: still handled at the head revision, record left for later', async () => {
    server.fail('PATCH /notes/n1', { status: 503 });
    expect(await settleFalseConflict('n1', SAME)).toEqual({ handled: true, serverCleared: false, alignedRev: 7 });
    expect(server.conflicts.size).toBe(1);
    expect(warn.mock.calls.some((c) => String(c[0]).includes('[false-conflict] 空合并提交失败'))).toBe(true);
  });

  it('the merge answer names the revision: that one is adopted', async () => {
    server.fail('PATCH /notes/n1', { status: 200, body: { rev: 8 } });
    expect((await settleFalseConflict('n1', SAME)).alignedRev).toBe(8);
  });
});

describe('loadConflictState', () => {
  beforeEach(() => {
    server.head = envelope(p('A'));
    server.rev = 3;
  });

  it('conflict refused on another device: ok without my side', async () => {
    server.refuse('d-other', envelope(p('B')));
    const load = await loadConflictState('n1', 'd-mine');
    expect(load).toMatchObject({ kind: 'ok', oursSide: null, state: { conflicted: true, head_rev: 3 } });
  });

  it('my side, with attachments: 404 is gone, other failures are not', async () => {
    server.refuse('d-mine', envelope(p('A'), attachment('a_gone', 'gone.pdf'), attachment('a_err', 'err.pdf'), attachment('a_ok', 'ok.pdf')));
    server.goneAttachments.add('a_gone');
    server.fail('GET /attachments/a_err/meta', { status: 500 });
    const load = await loadConflictState('n1', 'd-mine');
    if (load.kind !== 'ok') throw new Error(load.kind);
    expect(load.oursSide?.kind).toBe('json');
    expect([...load.goneAttachments]).toEqual(['a_gone']);
  });

  it.each<[string, Reply, string]>([
    ['pruned (410)', { status: 410 }, 'version-gone'],
    ['a server error', { status: 500 }, 'error'],
    ['not a version', { status: 200, body: { nothing: 1 } }, 'error'],
  ])('my version %s → %s', async (_what, reply, kind) => {
    server.refuse('d-mine', envelope(p('B')));
    server.fail('GET /notes/n1/versions/', reply);
    expect((await loadConflictState('n1', 'd-mine')).kind).toBe(kind);
  });

  it('the conflict state fails → error', async () => {
    server.fail('GET /notes/n1/conflict', 'network');
    expect((await loadConflictState('n1', 'd-mine')).kind).toBe('error');
  });

  it('only the newest of two overlapping loads is used', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const calls: string[] = [];
    const load = latestOnly(async (name: string) => {
      calls.push(name);
      if (name === 'old') await gate;
      return name;
    });
    const first = load('old');
    const second = await load('new');
    release();
    expect(second).toEqual({ stale: false, value: 'new' });
    expect(await first).toEqual({ stale: true });
    load.cancel();
    expect(calls).toEqual(['old', 'new']);
  });

  it('a failure of an older load is dropped, of the newest reported', async () => {
    const load = latestOnly(async (fail: boolean) => {
      await Promise.resolve();
      if (fail) throw new Error('boom');
      return 1;
    });
    const older = load(true);
    await expect(load(true)).rejects.toThrow('boom');
    expect(await older).toEqual({ stale: true });
  });
});

describe('store side', () => {
  let db: OfflineDb;
  let store: NotesStore;
  const BASE = envelope(p('base'));

  beforeEach(async () => {
    db = createOfflineDb({ factory: () => new IDBFactory() });
    store = createNotesStore({ db, isOnline: () => true });
    const record = { id: 'n1', notebook_id: 'b1', title: 'T', content: BASE, created_at: 1, updated_at: 1, rev: 2, baseRev: 2 };
    // The local side of the conflict as the editor keeps it: unsynced and marked.
    await db.putCachedNote({ ...record, content: envelope(p('mine')), dirty: true, conflicted: true, syncStatus: 'pending_update', serverUpdatedAt: 1 } as CachedNote);
    store.setState({ notes: [record], currentNoteId: 'n1', currentNote: { ...record, content: envelope(p('mine')), dirty: true } });
  });

  const cached = async () => (await db.getCachedNote('n1')) as CachedNote;
  const waitCached = async (check: (n: CachedNote) => boolean) => {
    await vi.waitFor(async () => expect(check(await cached())).toBe(true));
  };

  describe('handleSaveConflict', () => {
    const conflict409 = (body: unknown) => ({ isAxiosError: true, response: { status: 409, data: body } });

    it('a false conflict: the content counts as saved at the aligned revision', async () => {
      const mine = envelope(p('same'));
      server.head = envelope(p('same', { textAlign: null }));
      server.rev = 9;
      server.refuse(getDeviceId(), mine);
      const outcome = await handleSaveConflict(store, { noteId: 'n1', content: mine, error: conflict409({ head_rev: 9, ours_version_id: 'v1' }) });
      expect(outcome).toEqual({ kind: 'settled', rev: 9, serverCleared: true });
      expect(store.getState().currentNote).toMatchObject({ content: mine, baseRev: 9, dirty: false, conflicted: false });
      expect(store.getState().conflict).toBeNull();
      await waitCached((n) => n.syncStatus === 'synced' && n.content === mine && n.baseRev === 9 && n.conflicted === false);
    });

    it.each<[string, unknown, { headRev: number; oursVersionId: string }]>([
      ['with head and version', { head_rev: 4, ours_version_id: 'v9' }, { headRev: 4, oursVersionId: 'v9' }],
      ['a body without them', { error: 'REVISION_CONFLICT' }, { headRev: 0, oursVersionId: '' }],
      ['no body', undefined, { headRev: 0, oursVersionId: '' }],
    ])('a real conflict, %s: recorded in the store', async (_what, body, expected) => {
      server.head = envelope(p('theirs'));
      server.refuse(getDeviceId(), envelope(p('mine')));
      const outcome = await handleSaveConflict(store, { noteId: 'n1', content: envelope(p('mine')), error: conflict409(body) });
      expect(outcome).toMatchObject({ kind: 'conflict', record: { noteId: 'n1', ...expected } });
      expect(store.getState().conflict).toMatchObject({ noteId: 'n1', ...expected });
      expect(patches()).toEqual([]);
    });
  });

  describe('finishMerge', () => {
    let statuses: SaveStatusDetail[];
    let stop: () => void;
    beforeEach(() => {
      statuses = [];
      const off = onAppEvent<SaveStatusDetail>(SAVE_EVENT, (d) => statuses.push(d));
      stop = off;
    });
    afterEach(() => stop());

    it('the merged content becomes the synced local copy and the editor is told', async () => {
      store.setState({ conflict: { noteId: 'n1', headRev: 4, oursVersionId: 'v1', at: 1 } });
      const refreshes: RemoteNoteRefreshedDetail[] = [];
      const off = onAppEvent<RemoteNoteRefreshedDetail>(REMOTE_NOTE_REFRESHED_EVENT, (d) => refreshes.push({ ...d }));
      const merged = envelope(p('merged'));
      finishMerge(store, 'n1', merged, { rev: 5, updated_at: 500 });
      off();
      expect(store.getState().conflict).toBeNull();
      expect(store.getState().currentNote).toMatchObject({ content: merged, baseRev: 5, updated_at: 500, conflicted: false, dirty: false });
      expect(refreshes).toEqual([{ noteId: 'n1', observed: false, applied: false, authoritative: true }]);
      expect(statuses.map((s) => s.state)).toEqual(['saved']);
      await waitCached((n) => n.content === merged && n.syncStatus === 'synced' && n.conflicted === false && n.baseRev === 5);
    });

    it('an editor that saw the refresh but kept its own pending edit keeps the open record', () => {
      const before = store.getState().currentNote;
      const off = onAppEvent<RemoteNoteRefreshedDetail>(REMOTE_NOTE_REFRESHED_EVENT, (d) => {
        d.observed = true;
      });
      finishMerge(store, 'n1', envelope(p('merged')), { rev: 5 });
      off();
      expect(store.getState().currentNote).toBe(before);
    });

    describe('a save refused while the merge ran kept a newer copy', () => {
      const MINE = envelope(p('mine'));
      const NEWER = envelope(p('mine'), p('typed after the merge read it'));
      const MERGED = envelope(p('base'), p('mine'));
      const conflictRecord = { noteId: 'n1', headRev: 4, oursVersionId: 'v1', at: 1 };

      // Where the newer copy already is when the merge answer comes back: the store and the
      // offline record both (the refused save finished), or only the offline record (its
      // transaction finished, the store not yet told).
      it.each([
        ['in the store and the offline record', true],
        ['only in the offline record', false],
      ])('%s: the newer copy stays, conflicted at its own revision', async (_where, inStore) => {
        await db.putCachedNote({ ...(await cached()), content: NEWER, conflicted: true, dirty: true, syncStatus: 'pending_update' });
        store.setState((state) => ({
          conflict: conflictRecord,
          currentNote: state.currentNote ? { ...state.currentNote, content: inStore ? NEWER : MINE, conflicted: true } : null,
        }));
        finishMerge(store, 'n1', MERGED, { rev: 5, updated_at: 500 }, MINE);
        await vi.waitFor(() => expect(store.getState().currentNote).toMatchObject({ content: NEWER, conflicted: true, baseRev: 2 }));
        const stored = await cached();
        expect(stored).toMatchObject({ content: NEWER, conflicted: true, syncStatus: 'pending_update', baseRev: 2 });
        if (inStore) {
          // Nothing claims the note settled: its conflict stays for the next merge.
          expect(store.getState().conflict).toEqual(conflictRecord);
          expect(statuses).toEqual([]);
        }
      });

      it('the copy the merge was built from is still the kept one: the merge result replaces it', async () => {
        store.setState((state) => ({ conflict: conflictRecord, currentNote: state.currentNote ? { ...state.currentNote, conflicted: true } : null }));
        finishMerge(store, 'n1', MERGED, { rev: 5, updated_at: 500 }, MINE);
        expect(store.getState().conflict).toBeNull();
        expect(store.getState().currentNote).toMatchObject({ content: MERGED, conflicted: false, baseRev: 5 });
        await waitCached((n) => n.content === MERGED && n.conflicted === false && n.syncStatus === 'synced' && n.baseRev === 5);
      });
    });

    it("another note's pending conflict stays", () => {
      const other = { noteId: 'n2', headRev: 1, oursVersionId: 'v2', at: 1 };
      store.setState({ conflict: other });
      finishMerge(store, 'n1', envelope(p('merged')), {});
      expect(store.getState().conflict).toEqual(other);
    });
  });
});
