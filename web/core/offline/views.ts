// Which notes a view shows, and when a view must be asked of the server. Pure rules.

import type { NoteRecord, NotebookRecord, View } from '../stores/notes/types';

export function viewKey(view: View): string {
  switch (view.kind) {
    case 'notebook':
      return `notebook:${view.notebook_id}`;
    case 'shelf':
      return `shelf:${view.shelf_id}`;
    case 'tag':
      return `tag:${view.tag_id}`;
    default:
      return view.kind;
  }
}

const isDeleted = (note: NoteRecord): boolean => Number(note.is_deleted) === 1;
const isTodo = (note: NoteRecord): boolean => note.type === 'todo';

export function noteInView(view: View, note: NoteRecord, shelfNotebookIds: ReadonlySet<string> = new Set()): boolean {
  switch (view.kind) {
    case 'notebook':
      return note.notebook_id === view.notebook_id && !isDeleted(note) && !isTodo(note);
    case 'shelf':
      return note.notebook_id !== null && shelfNotebookIds.has(note.notebook_id) && !isDeleted(note) && !isTodo(note);
    case 'starred':
      return Number(note.starred) === 1 && !isDeleted(note) && !isTodo(note);
    case 'trash':
      return isDeleted(note);
    case 'tag':
      return !isDeleted(note) && !isTodo(note) && Array.isArray(note.tags) && note.tags.map(String).includes(view.tag_id);
    default:
      return !isDeleted(note) && !isTodo(note);
  }
}

export const RECENT_OFFLINE_LIMIT = 50;
const UNLIMITED_KINDS = new Set(['notebook', 'shelf', 'starred', 'trash', 'tag']);

/** Pinned first, then newest change first. */
export function compareForList(a: NoteRecord, b: NoteRecord): number {
  const pinned = (Number(b.pinned) === 1 ? 1 : 0) - (Number(a.pinned) === 1 ? 1 : 0);
  return pinned !== 0 ? pinned : (Number(b.updated_at) || 0) - (Number(a.updated_at) || 0);
}

/** Not another user's: notes that name an owner must name the signed-in user (when known). */
export function ownedBy(note: NoteRecord, ownerId: string | null): boolean {
  return ownerId === null || note.owner_id === undefined || note.owner_id === null || String(note.owner_id) === ownerId;
}

/** The cached notes of a view, in list order. */
export function selectOfflineView<T extends NoteRecord>(
  view: View,
  cached: readonly T[],
  notebooks: readonly NotebookRecord[],
  ownerId: string | null,
): T[] {
  const shelfIds = view.kind === 'shelf' ? new Set(notebooks.filter((nb) => String(nb.shelf_id) === view.shelf_id).map((nb) => String(nb.id))) : new Set<string>();
  const out = cached
    .filter((note) => ownedBy(note, ownerId))
    .filter((note) => noteInView(view, note, shelfIds))
    .sort(compareForList);
  return UNLIMITED_KINDS.has(view.kind) ? out : out.slice(0, RECENT_OFFLINE_LIMIT);
}

/** Local creations not yet on the server, ahead of the server's list. */
export function withPendingCreates<T extends NoteRecord>(list: readonly T[], pendingCreates: readonly T[]): T[] {
  const present = new Set(list.map((note) => note.id));
  const extra = pendingCreates.filter((note) => note.syncStatus === 'pending_create' && !present.has(note.id) && !isDeleted(note) && !isTodo(note));
  return [...extra, ...list];
}

/** Keeps the preview and word count of notes with edits the list does not know yet. */
export function keepLocalPreviews<T extends NoteRecord>(list: readonly T[], current: readonly NoteRecord[], openNoteId: string | null): T[] {
  const byId = new Map(current.map((note) => [note.id, note]));
  return list.map((entry) => {
    const local = byId.get(entry.id);
    if (!local || !(local.id === openNoteId || local.dirty)) return entry;
    const hasPreview = typeof local.preview === 'string' && local.preview !== '';
    if (!hasPreview && !(Number(local.word_count) > 0)) return entry;
    return { ...entry, preview: local.preview, word_count: local.word_count };
  });
}

export const COUNT_REFETCH_LIMIT = 50;

/** A small notebook whose server count disagrees with the synced notes cached for it. */
export function needsCountRefetch(view: View, cachedViewList: readonly NoteRecord[], notebooks: readonly NotebookRecord[]): boolean {
  if (view.kind !== 'notebook') return false;
  const notebook = notebooks.find((nb) => String(nb.id) === view.notebook_id);
  const count = notebook?.note_count;
  if (typeof count !== 'number' || !Number.isFinite(count) || count > COUNT_REFETCH_LIMIT) return false;
  return count !== cachedViewList.filter((note) => note.syncStatus === 'synced').length;
}

export function isPrivateHostname(host: string): boolean {
  const h = host.replace(/^\[|\]$/g, '').toLowerCase();
  if (h === '' || h === 'localhost' || h === '127.0.0.1' || h === '::1' || h.endsWith('.local')) return true;
  if (h.startsWith('10.') || h.startsWith('192.168.')) return true;
  const m = /^172\.(\d{1,3})\./.exec(h);
  return m !== null && Number(m[1]) >= 16 && Number(m[1]) <= 31;
}

/** The server is remote when the API base's host is not a private one. */
export function isRemoteBase(baseUrl: string, pageHref: string | null): boolean {
  try {
    const url = pageHref ? new URL(baseUrl, pageHref) : new URL(baseUrl);
    return !isPrivateHostname(url.hostname);
  } catch {
    return false;
  }
}

export interface FetchDecision {
  force?: boolean;
  hasCache: boolean;
  isRemote: boolean;
  syncMode: string;
  lastFetchedAt: number | undefined;
  now: number;
  intervalMs: number;
}

export function shouldFetchNotes(d: FetchDecision): boolean {
  if (d.force || !d.hasCache || !d.isRemote) return true;
  if (d.syncMode === 'manual') return false;
  if (d.lastFetchedAt === undefined) return true;
  return d.now - d.lastFetchedAt >= d.intervalMs;
}

export interface LocalCopyState {
  hasFullContent: boolean;
  dirty: boolean;
  baseRev: number;
}

export function chooseContentSource(local: LocalCopyState, meta: { rev?: unknown } | null | undefined): 'local' | 'download' {
  if (local.hasFullContent && local.dirty) return 'local';
  const rev = meta?.rev;
  if (typeof rev !== 'number' || !Number.isFinite(rev)) return local.hasFullContent ? 'local' : 'download';
  return local.hasFullContent && local.baseRev >= rev ? 'local' : 'download';
}
