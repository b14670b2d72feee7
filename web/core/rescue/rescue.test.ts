// Rescue copies and their start-up sweep against the real notes store over a fresh IndexedDB and
// an in-memory server; the open-note registry; the editor hooks other windows read; the popout
// hand-over into the cache and queue.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useFakeNotesBackend } from '../stores/notes/fake-backend';
import { FakeNotesServer } from '../stores/notes/fake-server';
import type { CachedNote } from '../stores/notes/types';
import { editorHasUnsavedEdits, flushEditorSave, snapshotEditorContent } from './editor-access';
import { handoffWriteLocal } from './handoff';
import { isPoppedOut, useOpenNotesStore } from './open-notes';
import {
  RESCUE_MAX_AGE_MS,
  RESCUE_MAX_CHARS,
  type RescueCopy,
  type RescueStorage,
  clearRescueCopy,
  decideRescue,
  parseRescueCopy,
  rescueKey,
  writeRescueCopy,
} from './rescue-copy';
import { sweepRescueCopies } from './sweep';

/** Local storage as the page has it, in memory. */
class MemoryStorage implements RescueStorage {
  readonly items = new Map<string, string>();
  failWrites = false;
  get length(): number {
    return this.items.size;
  }
  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new DOMException('quota', 'QuotaExceededError');
    this.items.set(key, value);
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
}

const DAY = 86_400_000;
const NOW = 1_800_000_000_000;
let online = true;
const backend = useFakeNotesBackend(() => new FakeNotesServer(), (fake) => fake.handler, () => online);
let storage: MemoryStorage;

beforeEach(() => {
  online = true;
  storage = new MemoryStorage();
});

const put = (id: string, copy: unknown): void => void storage.items.set(rescueKey(id), typeof copy === 'string' ? copy : JSON.stringify(copy));

describe('rescue copies in local storage', () => {
  it.each<[string, string | null, RescueCopy | null]>([
    ['a copy', '{"content":"hi","savedAt":5,"baseRev":3}', { content: 'hi', savedAt: 5, baseRev: 3 }],
    ['without a base revision', '{"content":"","savedAt":5}', { content: '', savedAt: 5 }],
    ['a base revision as text', '{"content":"hi","savedAt":5,"baseRev":"3"}', null],
    ['no time', '{"content":"hi"}', null],
    ['a time that is not finite', '{"content":"hi","savedAt":"soon"}', null],
    ['content that is not text', '{"content":7,"savedAt":5}', null],
    ['a list', '[1,2]', null],
    ['not JSON', '{content', null],
    ['nothing', null, null],
  ])('%s', (_what, text, parsed) => {
    expect(parseRescueCopy(text)).toEqual(parsed);
  });

  it.each<[string, number, boolean]>([
    ['at the limit', RESCUE_MAX_CHARS, true],
    ['one character over the limit', RESCUE_MAX_CHARS + 1, false],
  ])('content %s: written = %s', (_what, length, written) => {
    expect(writeRescueCopy('n1', { content: 'x'.repeat(length), savedAt: NOW, baseRev: 2 }, storage)).toBe(written);
    expect(parseRescueCopy(storage.getItem(rescueKey('n1')))?.content.length ?? null).toBe(written ? length : null);
  });

  it('storage that refuses: not written, the caller is told and it is logged', () => {
    storage.failWrites = true;
    expect(writeRescueCopy('n1', { content: 'x', savedAt: NOW }, storage)).toBe(false);
    expect(console.warn).toHaveBeenCalledWith('[rescue] 救援键写入失败', 'n1', expect.anything());
  });

  it.each<[string, number, boolean]>([
    ['older than the stored one', NOW - 1, true],
    ['as old as the stored one', NOW, false],
    ['newer than the stored one', NOW + 1, false],
  ])('clearing with a time %s keeps it: %s', (_what, savedAt, kept) => {
    put('n1', { content: 'x', savedAt: NOW });
    clearRescueCopy('n1', savedAt, storage);
    expect(storage.items.has(rescueKey('n1'))).toBe(kept);
  });
});

describe('deciding on a copy', () => {
  const copy = { content: 'new words', savedAt: NOW - 1000, baseRev: 4 };
  it.each<[string, RescueCopy | null, { content: string; updated_at: number } | null, ReturnType<typeof decideRescue>]>([
    ['malformed', null, { content: 'old', updated_at: 0 }, { action: 'drop', reason: 'malformed' }],
    ['saved 8 days ago', { ...copy, savedAt: NOW - 8 * DAY }, { content: 'old', updated_at: 0 }, { action: 'drop', reason: 'expired' }],
    ['exactly 7 days old', { ...copy, savedAt: NOW - RESCUE_MAX_AGE_MS }, { content: 'old', updated_at: 0 }, { action: 'restore', content: 'new words', baseRev: 4 }],
    ['no local note', copy, null, { action: 'drop', reason: 'no-base' }],
    ['the same content', copy, { content: 'new words', updated_at: 0 }, { action: 'drop', reason: 'same-content' }],
    ['the local copy is as new', copy, { content: 'old', updated_at: NOW - 1000 }, { action: 'drop', reason: 'stale' }],
    ['newer than the local copy', copy, { content: 'old', updated_at: NOW - 2000 }, { action: 'restore', content: 'new words', baseRev: 4 }],
  ])('%s', (_what, given, local, decision) => {
    expect(decideRescue(given, local, NOW)).toEqual(decision);
  });
});

describe('the start-up sweep', () => {
  const s = () => backend.store.getState();

  /** A note the server holds at revision 4, listed and cached on this device. */
  async function cachedNote(id: string, content: string, updatedAt: number): Promise<void> {
    backend.server.add({ id, content, rev: 4, updated_at: updatedAt });
    await s().fetchNotes();
    await backend.db.putCachedNote({ id, notebook_id: 'b1', title: 'T', content, created_at: 1, updated_at: updatedAt, rev: 4, baseRev: 4, syncStatus: 'synced', serverUpdatedAt: updatedAt } as CachedNote);
  }

  it('drops obsolete copies without touching their notes', async () => {
    await cachedNote('expired', 'e', NOW - 9 * DAY);
    await cachedNote('same', 'same words', NOW - DAY);
    await cachedNote('stale', 'newer words', NOW);
    put('expired', { content: 'week-old words', savedAt: NOW - 8 * DAY });
    put('same', { content: 'same words', savedAt: NOW - 10 });
    put('stale', { content: 'older words', savedAt: NOW - 10 });
    put('unknown', { content: 'words of a note this device never had', savedAt: NOW - 10 });
    put('broken', '{"content":"x","savedAt":5,"baseRev":"3"}');
    const lines = await sweepRescueCopies(backend.store, storage, NOW);
    expect(Object.fromEntries(lines.map((l) => [l.noteId, l.action]))).toEqual({
      expired: 'drop:expired',
      same: 'drop:same-content',
      stale: 'drop:stale',
      unknown: 'drop:no-base',
      broken: 'drop:malformed',
    });
    expect(storage.length).toBe(0);
    expect(await backend.db.listNoteOps()).toEqual([]);
    expect((await backend.db.listCachedNotes()).map((n) => [n.id, n.content, n.syncStatus])).toEqual(
      expect.arrayContaining([['expired', 'e', 'synced'], ['same', 'same words', 'synced'], ['stale', 'newer words', 'synced']]),
    );
  });

  it('restores a newer copy into the cache, the queue, the list and an editor already open on it; the replay sends it on its base revision', async () => {
    await cachedNote('a', 'old words', NOW - DAY);
    await s().selectNote('a');
    put('a', { content: 'last words before the window closed', savedAt: NOW - 10, baseRev: 4 });
    const page = new EventTarget();
    const refreshed: unknown[] = [];
    page.addEventListener('tavrin:remote-note-refreshed', (event) => refreshed.push((event as CustomEvent).detail));
    vi.stubGlobal('window', page);
    try {
      expect(await sweepRescueCopies(backend.store, storage, NOW)).toEqual([{ noteId: 'a', action: 'restore' }]);
    } finally {
      vi.unstubAllGlobals();
    }
    expect(refreshed).toEqual([{ noteId: 'a', observed: false, applied: false }]);
    expect(s().currentNote?.content).toBe('last words before the window closed');
    expect(storage.length).toBe(0);
    expect((await backend.db.listNoteOps()).map((op) => [op.noteId, op.op, op.data])).toEqual([
      ['a', 'update', { content: 'last words before the window closed', updated_at: NOW - 10, base_rev: 4 }],
    ]);
    expect(await backend.db.getCachedNote('a')).toMatchObject({ content: 'last words before the window closed', dirty: true, baseRev: 4, syncStatus: 'pending_update', updated_at: NOW - 10 });
    expect(s().notes.find((n) => n.id === 'a')).toMatchObject({ content: 'last words before the window closed', updated_at: NOW - 10 });
    expect(s().hasPending).toBe(true);
    await s().syncPendingOps();
    expect(backend.server.notes.get('a')).toMatchObject({ content: 'last words before the window closed', rev: 5 });
    expect(s().hasPending).toBe(false);
  });

  it('a note whose open editor already holds edits of its own keeps them; the rescued words become a recovered copy beside it', async () => {
    await cachedNote('a', 'old words', NOW - DAY);
    await s().selectNote('a');
    put('a', { content: 'rescued words', savedAt: NOW - 10, baseRev: 4 });
    const page = Object.assign(new EventTarget(), {
      __tavrinSnapshotContent: () => ({ status: 'ok', content: 'old words typed on', baseRev: 4 }),
      __tavrinHasUnsavedEdits: () => true,
    });
    vi.stubGlobal('window', page);
    let lines;
    try {
      lines = await sweepRescueCopies(backend.store, storage, NOW);
    } finally {
      vi.unstubAllGlobals();
    }
    expect(lines).toEqual([{ noteId: 'a', action: 'restore-as-copy' }]);
    expect(storage.length).toBe(0);
    const ops = await backend.db.listNoteOps();
    expect(ops.map((op) => [op.op, op.data.title, op.data.content, op.data.notebook_id])).toEqual([['create', 'T (recovered copy)', 'rescued words', 'b1']]);
    expect(await backend.db.getCachedNote('a')).toMatchObject({ content: 'old words', syncStatus: 'synced' });
    expect(s().notes[0]).toMatchObject({ id: ops[0]?.noteId, title: 'T (recovered copy)' });
    expect(s().currentNoteId).toBe('a');
    await s().syncPendingOps();
    expect([...backend.server.notes.values()].map((n) => [n.title, n.content])).toEqual([['T', 'old words'], ['T (recovered copy)', 'rescued words']]);
  });

  it('a note only listed (never cached) is a base too, with the list revision when the copy names none', async () => {
    backend.server.add({ id: 'a', content: 'old', rev: 4, updated_at: NOW - DAY });
    await s().fetchNotes();
    backend.store.setState((state) => ({ notes: state.notes.map((n) => ({ ...n, baseRev: 4 })) }));
    put('a', { content: 'new', savedAt: NOW - 10 });
    expect(await sweepRescueCopies(backend.store, storage, NOW)).toEqual([{ noteId: 'a', action: 'restore' }]);
    expect((await backend.db.listNoteOps())[0]?.data).toEqual({ content: 'new', updated_at: NOW - 10, base_rev: 4 });
  });

  it('a restore that fails keeps the copy for the next start', async () => {
    await cachedNote('a', 'old words', NOW - DAY);
    put('a', { content: 'new words', savedAt: NOW - 10 });
    vi.spyOn(backend.db, 'queueNoteChange').mockRejectedValueOnce(new Error('disk full'));
    expect(await sweepRescueCopies(backend.store, storage, NOW)).toEqual([{ noteId: 'a', action: 'restore-failed' }]);
    expect(storage.items.has(rescueKey('a'))).toBe(true);
    expect(console.warn).toHaveBeenCalledWith('[rescue] 恢复失败, 保留救援键待下次重试', 'a', expect.any(Error));
    expect(await sweepRescueCopies(backend.store, storage, NOW)).toEqual([{ noteId: 'a', action: 'restore' }]);
    expect(storage.length).toBe(0);
  });

  it('other keys of local storage are left alone', async () => {
    storage.setItem('tavrin_lang', 'en-US');
    storage.setItem('tavrin.rescuex', 'not a copy');
    expect(await sweepRescueCopies(backend.store, storage, NOW)).toEqual([]);
    expect([...storage.items.keys()]).toEqual(['tavrin_lang', 'tavrin.rescuex']);
  });
});

describe('the open-note registry', () => {
  beforeEach(() => useOpenNotesStore.setState({ entries: {} }));
  const registry = () => useOpenNotesStore.getState();

  it('opening, open and removal; reconciling with the windows that exist', () => {
    registry().markOpening('a');
    registry().markOpen('b');
    registry().markOpening('c');
    registry().markOpen('c');
    registry().markOpen('d');
    registry().remove('d');
    expect(registry().entries).toEqual({ a: 'opening', b: 'open', c: 'open' });
    expect(['a', 'b', 'c', 'd', null].map((id) => isPoppedOut(registry().entries, id))).toEqual([false, true, true, false, false]);
    registry().reconcile(['c', 'e']);
    expect(registry().entries).toEqual({ a: 'opening', c: 'open', e: 'open' });
    registry().reconcile([]);
    expect(registry().entries).toEqual({ a: 'opening' });
  });
});

describe('what other windows read of the editor', () => {
  const store = () => backend.store;

  it('flush calls the hook when there is one; its failure is ignored', async () => {
    const flush = vi.fn().mockRejectedValue(new Error('x'));
    await flushEditorSave({ __tavrinFlushSave: flush });
    await flushEditorSave({});
    expect(flush).toHaveBeenCalledTimes(1);
  });

  it.each<[string, (() => boolean) | undefined, boolean]>([
    ['no hook', undefined, true],
    ['false', () => false, false],
    ['true', () => true, true],
    ['throws', () => {
      throw new Error('x');
    }, true],
  ])('unsaved edits, hook %s: %s', (_what, hook, unsaved) => {
    expect(editorHasUnsavedEdits(hook ? { __tavrinHasUnsavedEdits: hook } : {})).toBe(unsaved);
  });

  it.each<[string, unknown, ReturnType<typeof snapshotEditorContent>]>([
    ['ok', { status: 'ok', content: 'c', baseRev: 3 }, { kind: 'content', content: 'c', baseRev: 3 }],
    ['not seeded', { status: 'refused', reason: 'seed-not-loaded' }, { kind: 'skip' }],
    ['collapsed', { status: 'refused', reason: 'collapsed' }, { kind: 'unsafe' }],
    ['unavailable, the note open in the store', { status: 'unavailable' }, { kind: 'content', content: 'stored', baseRev: 7 }],
    ['throws, the note open in the store', 'throw', { kind: 'content', content: 'stored', baseRev: 7 }],
  ])('snapshot %s', (_what, answer, expected) => {
    store().setState({ currentNoteId: 'n1', currentNote: { id: 'n1', notebook_id: null, title: '', content: 'stored', created_at: 1, updated_at: 1, baseRev: 7 } });
    const hook = () => {
      if (answer === 'throw') throw new Error('x');
      return answer as never;
    };
    expect(snapshotEditorContent('n1', store(), { __tavrinSnapshotContent: hook })).toEqual(expected);
  });

  it('snapshot of a note that is not open anywhere: skip', () => {
    store().setState({ currentNoteId: null, currentNote: null });
    expect(snapshotEditorContent('n1', store(), {})).toEqual({ kind: 'skip' });
  });
});

describe('the popout hand-over', () => {
  const s = () => backend.store.getState();

  async function cached(content: string, type = 'note'): Promise<void> {
    backend.server.add({ id: 'a', content, rev: 2, type });
    await s().fetchNotes();
    await backend.db.putCachedNote({ id: 'a', notebook_id: 'b1', title: 'T', type, content, created_at: 1, updated_at: 100, rev: 2, baseRev: 2, syncStatus: 'synced', serverUpdatedAt: 100 } as CachedNote);
  }

  it('new words become a pending update on the given base; the same words write nothing', async () => {
    await cached('old');
    expect(await handoffWriteLocal(backend.store, 'a', 'old', NOW)).toEqual({ wrote: false, updatedAt: 100 });
    expect(await backend.db.listNoteOps()).toEqual([]);
    expect(await handoffWriteLocal(backend.store, 'a', 'from the popout', NOW, 3)).toEqual({ wrote: true, updatedAt: NOW });
    expect((await backend.db.listNoteOps()).map((op) => op.data)).toEqual([{ content: 'from the popout', updated_at: NOW, base_rev: 3 }]);
    expect(await backend.db.getCachedNote('a')).toMatchObject({ content: 'from the popout', dirty: true, baseRev: 3, syncStatus: 'pending_update', updated_at: NOW });
    expect(s().hasPending).toBe(true);
  });

  it.each<[string, () => Promise<void>, string]>([
    ['a note deleted here', async () => undefined, 'note deleted, refuse handoff'],
    ['plain text over a meeting document', () => cached(JSON.stringify({ schemaVersion: 1, kind: 'meeting' }), 'recording'), 'refuse to clobber recording doc'],
  ])('%s is refused', async (_what, arrange, message) => {
    await arrange();
    await expect(handoffWriteLocal(backend.store, 'a', 'plain words', NOW)).rejects.toThrow(message);
    expect(await backend.db.listNoteOps()).toEqual([]);
  });
});
