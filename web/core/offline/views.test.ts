import { describe, expect, it } from 'vitest';
import type { NoteRecord, View } from '../stores/notes/types';
import { chooseContentSource, isPrivateHostname, isRemoteBase, keepLocalPreviews, needsCountRefetch, noteInView, selectOfflineView, shouldFetchNotes, viewKey, withPendingCreates } from './views';

const note = (fields: Partial<NoteRecord> = {}): NoteRecord => ({ id: 'n', notebook_id: 'b1', title: '', content: '', created_at: 0, updated_at: 0, ...fields });

describe('view rules', () => {
  it.each([
    [{ kind: 'recent' }, 'recent'],
    [{ kind: 'trash' }, 'trash'],
    [{ kind: 'notebook', notebook_id: 'b1' }, 'notebook:b1'],
    [{ kind: 'shelf', shelf_id: 's1' }, 'shelf:s1'],
    [{ kind: 'tag', tag_id: 't1' }, 'tag:t1'],
  ] as [View, string][])('viewKey(%j) = %s', (view, key) => expect(viewKey(view)).toBe(key));

  const shelf = new Set(['b1']);
  it.each([
    ['notebook: same notebook', { kind: 'notebook', notebook_id: 'b1' }, {}, true],
    ['notebook: other notebook', { kind: 'notebook', notebook_id: 'b2' }, {}, false],
    ['notebook: deleted', { kind: 'notebook', notebook_id: 'b1' }, { is_deleted: 1 }, false],
    ['notebook: to-do list', { kind: 'notebook', notebook_id: 'b1' }, { type: 'todo' }, false],
    ['shelf: notebook on the shelf', { kind: 'shelf', shelf_id: 's1' }, {}, true],
    ['shelf: notebook elsewhere', { kind: 'shelf', shelf_id: 's1' }, { notebook_id: 'b9' }, false],
    ['starred', { kind: 'starred' }, { starred: 1 }, true],
    ['starred: not starred', { kind: 'starred' }, { starred: 0 }, false],
    ['starred: deleted', { kind: 'starred' }, { starred: 1, is_deleted: 1 }, false],
    ['trash: deleted', { kind: 'trash' }, { is_deleted: 1 }, true],
    ['trash: deleted to-do list too', { kind: 'trash' }, { is_deleted: 1, type: 'todo' }, true],
    ['trash: not deleted', { kind: 'trash' }, {}, false],
    ['tag: has it', { kind: 'tag', tag_id: 't1' }, { tags: ['t1'] }, true],
    ['tag: lacks it', { kind: 'tag', tag_id: 't1' }, { tags: ['t2'] }, false],
    ['recent: plain note', { kind: 'recent' }, {}, true],
    ['recent: to-do list', { kind: 'recent' }, { type: 'todo' }, false],
    ['calendar: deleted', { kind: 'calendar' }, { is_deleted: 1 }, false],
  ] as [string, View, Partial<NoteRecord>, boolean][])('noteInView %s', (_name, view, fields, expected) => {
    expect(noteInView(view, note(fields), shelf)).toBe(expected);
  });

  it('the recent view offline: at most 50, pinned first, newest first, own notes only', () => {
    const notes = Array.from({ length: 60 }, (_, i) => note({ id: `n${i}`, updated_at: i, owner_id: 'u1' }));
    notes.push(note({ id: 'pinned-old', updated_at: -5, pinned: 1, owner_id: 'u1' }), note({ id: 'foreign', updated_at: 999, owner_id: 'u2' }));
    const shown = selectOfflineView({ kind: 'recent' }, notes, [], 'u1');
    expect(shown).toHaveLength(50);
    expect(shown.slice(0, 3).map((n) => n.id)).toEqual(['pinned-old', 'n59', 'n58']);
    expect(shown.some((n) => n.id === 'foreign')).toBe(false);
    expect(selectOfflineView({ kind: 'notebook', notebook_id: 'b1' }, notes, [], 'u1')).toHaveLength(61);
  });

  it('a shelf view uses the cached notebooks of that shelf', () => {
    const shown = selectOfflineView({ kind: 'shelf', shelf_id: 's1' }, [note({ id: 'a', notebook_id: 'b1' }), note({ id: 'b', notebook_id: 'b2' })], [{ id: 'b1', shelf_id: 's1', parent_id: null, name: '' }], null);
    expect(shown.map((n) => n.id)).toEqual(['a']);
  });

  it('pending creates come first and are not repeated', () => {
    const list = [note({ id: 'a' })];
    const pending = [note({ id: 'local_1', syncStatus: 'pending_create' }), note({ id: 'a', syncStatus: 'pending_create' }), note({ id: 'local_2', syncStatus: 'pending_create', is_deleted: 1 })];
    expect(withPendingCreates(list, pending).map((n) => n.id)).toEqual(['local_1', 'a']);
  });

  it('keeps the preview of the open or dirty note', () => {
    const list = [note({ id: 'a', preview: 'server' }), note({ id: 'b', preview: 'server' }), note({ id: 'c', preview: 'server' })];
    const current = [note({ id: 'a', preview: 'local', word_count: 5 }), note({ id: 'b', preview: 'local b', dirty: true }), note({ id: 'c', preview: 'not open' })];
    expect(keepLocalPreviews(list, current, 'a').map((n) => n.preview)).toEqual(['local', 'local b', 'server']);
  });

  it.each([
    ['count differs', 3, 2, true],
    ['count matches', 2, 2, false],
    ['large notebook', 51, 2, false],
  ] as const)('needsCountRefetch: %s', (_n, count, synced, expected) => {
    const cached = Array.from({ length: synced }, (_, i) => note({ id: `n${i}`, syncStatus: 'synced' }));
    cached.push(note({ id: 'p', syncStatus: 'pending_update' }));
    expect(needsCountRefetch({ kind: 'notebook', notebook_id: 'b1' }, cached, [{ id: 'b1', shelf_id: null, parent_id: null, name: '', note_count: count }])).toBe(expected);
  });

  it.each([
    ['', true], ['localhost', true], ['127.0.0.1', true], ['[::1]', true], ['NAS.local', true], ['10.1.2.3', true], ['192.168.0.4', true],
    ['172.16.0.1', true], ['172.31.255.1', true], ['172.32.0.1', false], ['172.15.0.1', false], ['notes.example.com', false], ['8.8.8.8', false],
  ])('isPrivateHostname(%s) = %s', (host, expected) => expect(isPrivateHostname(host)).toBe(expected));

  it('a relative base is judged by the page host; an unreadable one is not remote', () => {
    expect(isRemoteBase('/api', 'https://notes.example.com/app')).toBe(true);
    expect(isRemoteBase('/api', 'http://127.0.0.1:8080/')).toBe(false);
    expect(isRemoteBase('::nonsense', null)).toBe(false);
  });

  const base = { hasCache: true, isRemote: true, syncMode: 'auto', lastFetchedAt: 1000, now: 2000, intervalMs: 5000 };
  it.each([
    ['forced', { force: true, syncMode: 'manual' }, true],
    ['no cache', { hasCache: false, syncMode: 'manual' }, true],
    ['local server', { isRemote: false, syncMode: 'manual' }, true],
    ['manual mode, remote, cached', { syncMode: 'manual' }, false],
    ['never fetched', { lastFetchedAt: undefined }, true],
    ['within the interval', {}, false],
    ['interval passed', { now: 6000 }, true],
  ] as const)('shouldFetchNotes: %s', (_n, change, expected) => expect(shouldFetchNotes({ ...base, ...change })).toBe(expected));

  it.each([
    ['dirty local copy', { hasFullContent: true, dirty: true, baseRev: 1 }, { rev: 5 }, 'local'],
    ['no server revision', { hasFullContent: true, dirty: false, baseRev: 1 }, null, 'local'],
    ['local base is current', { hasFullContent: true, dirty: false, baseRev: 5 }, { rev: 5 }, 'local'],
    ['server ahead', { hasFullContent: true, dirty: false, baseRev: 4 }, { rev: 5 }, 'download'],
    ['no local content', { hasFullContent: false, dirty: false, baseRev: 9 }, null, 'download'],
  ] as const)('chooseContentSource: %s', (_n, local, meta, expected) => expect(chooseContentSource(local, meta)).toBe(expected));
});
