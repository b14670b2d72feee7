// Note lists and notes: optimistic changes, written through to the offline cache and queue when
// the server cannot be reached, rolled back only when the server refuses for good.

import { getErrorMessage, getErrorStatus } from '../../api/errors';
import { noteApi } from '../../api/clients/notes';
import { publicSettingsApi } from '../../api/clients/system';
import { shareApi } from '../../api/clients/shares';
import { dispatchAppEvent } from '../../platform/events';
import { isLocalId, isTempId, newLocalNoteId, newTempNoteId } from '../../offline/ids';
import { fromServerNote, keepQueuedFields } from '../../offline/records';
import { isDefinitiveRejection } from '../../offline/rejection';
import { downloadNote, markNoteDeletedLocally, reconcileCachedListView } from '../../offline/remote';
import { chooseContentSource, keepLocalPreviews, needsCountRefetch, noteInView, ownedBy, selectOfflineView, shouldFetchNotes, viewKey, withPendingCreates } from '../../offline/views';
import { currentIdOf, forwardQueuedChange, handOverWords, queuedNoteIds, replaceInList, withClientId, type NotesContext } from './context';
import { setServerTimeZone } from './server-date';
import type { CreateNoteOptions, NotesActions, UpdateLocalOptions } from './state';
import type { CachedNote, NoteRecord, View } from './types';

export const REMOTE_NOTE_REFRESHED_EVENT = 'tavrin:remote-note-refreshed';
export const SELECT_SAVE_WAIT_MS = 4000;
const DEFAULT_SYNC = { isRemote: false, syncMode: 'auto', intervalMs: 60_000 };

export interface RemoteNoteRefreshedDetail {
  noteId: string;
  observed: boolean;
  applied: boolean;
  /** The new content is a deliberate result (a restored version, a merge): a co-edited editor
   *  takes it too, instead of keeping the shared document's text. */
  authoritative?: boolean;
}

type NoteActions = Pick<
  NotesActions,
  | 'setConflict' | 'clearConflict' | 'recordRemoteHead' | 'remoteHeadAhead' | 'fetchPublicSettings' | 'fetchNotes' | 'refreshAll'
  | 'fetchNote' | 'revalidateNote' | 'selectView' | 'selectNote' | 'createNote' | 'duplicateNote' | 'importNotes' | 'updateNote'
  | 'updateNoteLocal' | 'deleteNote' | 'restoreNote' | 'permanentDeleteNote' | 'toggleStar' | 'moveNoteToNotebook'
  | 'enterSelectMode' | 'exitSelectMode' | 'toggleSelectNote' | 'selectAll' | 'clearSelection' | 'batchDelete' | 'batchMove'
>;

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** Transient failures also tell the connectivity layer to watch for the server's return. */
function noteTransient(ctx: NotesContext, error: unknown): void {
  const status = getErrorStatus(error);
  if (status === undefined || status >= 500) ctx.unreachable();
}

function filterFor(view: View): Record<string, unknown> {
  switch (view.kind) {
    case 'notebook':
      return { notebook_id: view.notebook_id };
    case 'shelf':
      return { shelf_id: view.shelf_id };
    case 'starred':
      return { starred: true };
    case 'trash':
      return { trash: true };
    case 'tag':
      return { tag: view.tag_id };
    default:
      return {};
  }
}

function shelfNotebookIds(ctx: NotesContext, view: View): Set<string> {
  if (view.kind !== 'shelf') return new Set();
  return new Set(ctx.get().notebooks.filter((nb) => String(nb.shelf_id) === view.shelf_id).map((nb) => String(nb.id)));
}

/** Records with local work the server has not seen yet, to lay over a server list. */
async function unsyncedRecords(ctx: NotesContext): Promise<CachedNote[]> {
  try {
    const [updates, deletes] = await Promise.all([ctx.db.listCachedNotesByStatus('pending_update'), ctx.db.listCachedNotesByStatus('pending_delete')]);
    return [...updates, ...deletes];
  } catch {
    return [];
  }
}

/** A server list shows local edits and deletions that are still waiting in the queue. */
function overlayUnsynced(view: View, items: NoteRecord[], unsynced: readonly CachedNote[], shelfIds: Set<string>): NoteRecord[] {
  if (unsynced.length === 0) return items;
  const byId = new Map(unsynced.map((note) => [note.id, note]));
  return items.flatMap((item) => {
    const local = byId.get(item.id);
    if (!local) return [item];
    const merged: NoteRecord = { ...item, ...local, content: item.content ?? '' };
    return noteInView(view, merged, shelfIds) ? [merged] : [];
  });
}

function defaultTitle(ctx: NotesContext, type: string): string {
  if (type === 'mindmap') return ctx.translate('mindmap.defaultTitle', 'Mind Map');
  if (type === 'todo') return ctx.translate('todo.untitledList', 'To-do');
  return ctx.translate('noteList.untitled', 'Untitled');
}

/**
 * A note whose local side of a conflict was kept goes to the trash with that side as its
 * content: the server archives the head it replaces, so neither side is lost.
 */
export async function saveConflictedCopyBeforeDelete(ctx: NotesContext, id: string): Promise<void> {
  const cached = await ctx.db.getCachedNote(id).catch(() => null);
  if (!cached?.conflicted || cached.content === '') return;
  await noteApi.update(id, withClientId(ctx, { content: cached.content }));
}

export function makeLocalNote(id: string, notebookId: string | null, title: string, type: string, content: string, ownerId: string | null, now = Date.now()): NoteRecord {
  return {
    id,
    notebook_id: notebookId,
    title,
    type,
    content,
    content_path: '',
    preview: null,
    color: null,
    starred: 0,
    pinned: 0,
    is_deleted: 0,
    deleted_at: null,
    word_count: 0,
    next_remind_at: null,
    author_id: '',
    ...(ownerId ? { owner_id: ownerId } : {}),
    created_at: now,
    updated_at: now,
    tags: [],
  };
}

export function createNoteActions(ctx: NotesContext): NoteActions {
  const { get, set, db, memory } = ctx;
  const ownerId = (): string | null => ctx.deps.ownerId?.() ?? null;

  async function markQueued(noteId: string): Promise<void> {
    (await queuedNoteIds(ctx)).add(noteId);
    set({ hasPending: true });
  }

  /** Applies a change to the list entry and the open note. */
  function mergeIntoState(id: string, change: Record<string, unknown>): void {
    set((state) => ({
      notes: replaceInList(state.notes, id, (note) => ({ ...note, ...change })),
      ...(state.currentNote && state.currentNote.id === id ? { currentNote: { ...state.currentNote, ...change } } : {}),
    }));
    const remembered = memory.get(id);
    if (remembered) memory.set(id, { ...remembered, ...change });
  }

  function knownRecord(id: string): NoteRecord | undefined {
    const state = get();
    if (state.currentNote?.id === id) return state.currentNote;
    return memory.get(id) ?? state.notes.find((note) => note.id === id);
  }

  /** The offline road of an update: cache, queue, `hasPending`. */
  async function queueUpdate(id: string, patch: Record<string, unknown>): Promise<NoteRecord> {
    const moved = ctx.serverIdOf.get(id);
    if (moved) return queueUpdate(moved, patch);
    const now = Date.now();
    const data: Record<string, unknown> = { ...patch, updated_at: now };
    const hasContent = typeof patch.content === 'string';
    const known = knownRecord(id);
    const record = await db.queueNoteChange({ noteId: id, op: 'update', data, createdAt: now }, (cached) => {
      const base = cached ?? (known as CachedNote | undefined);
      // A local note without a record here was deleted on this device before it reached the
      // server (a save of its last words arriving late, or a list that still showed it): the
      // change is kept as the deleted note's, for the trash, and does not bring it back.
      const deletedHere = !cached && isLocalId(id);
      return {
        ...(base ?? ({ id, notebook_id: null, title: '', content: '', created_at: now } as NoteRecord)),
        ...patch,
        id,
        updated_at: now,
        syncStatus: cached?.syncStatus === 'pending_create' ? 'pending_create' : 'pending_update',
        serverUpdatedAt: base?.serverUpdatedAt ?? 0,
        ...(hasContent ? { dirty: true } : {}),
        ...(deletedHere ? { is_deleted: 1, deleted_at: now } : {}),
      } as CachedNote;
    });
    await markQueued(id);
    if (hasContent) memory.set(id, { ...(memory.get(id) ?? record), ...patch, updated_at: now, dirty: true });
    // The replay may have moved the note to its server id while this change was written.
    await forwardQueuedChange(ctx, id);
    mergeIntoState(id, { updated_at: now });
    return { ...(knownRecord(id) ?? record), ...patch, updated_at: now, syncStatus: record.syncStatus } as NoteRecord;
  }

  async function fetchNotes(query: Record<string, unknown> = {}, options: { force?: boolean } = {}): Promise<void> {
    const view = get().currentView;
    const key = viewKey(view);
    const stillHere = (): boolean => viewKey(get().currentView) === key;
    if (view.kind === 'shared') {
      // Another view's notes never stand in for this one's, neither while it loads nor when it fails.
      set({ notes: [], notesTotal: 0, notesLoading: true, notesError: null });
      try {
        const shares = await shareApi.incoming();
        const ids = shares.filter((s) => s.resource_type === 'note').map((s) => String(s.resource_id));
        if (ids.length === 0) {
          if (stillHere()) set({ notes: [], notesTotal: 0 });
          return;
        }
        const notes = (await Promise.all(ids.map((id) => noteApi.get(id).then((n) => fromServerNote(n) as NoteRecord, () => null)))).filter((n): n is NoteRecord => n !== null);
        if (stillHere()) set({ notes, notesTotal: notes.length });
      } catch (error) {
        console.warn('[fetchNotes] received shares could not be loaded', error);
        if (stillHere()) set({ notes: [], notesTotal: 0, notesError: getErrorMessage(error) });
      } finally {
        if (stillHere()) set({ notesLoading: false });
      }
      return;
    }
    const shelfIds = shelfNotebookIds(ctx, view);
    // What this fetch reads (cache or server) may predate a delete still on its way or done
    // after it started: the notes of such a delete are not shown again by it (the trash shows
    // them, of course).
    const deletesBefore = ctx.deletes;
    const notDeletedSince = (notes: NoteRecord[]): NoteRecord[] =>
      ctx.deletedHere.size === 0 || view.kind === 'trash' ? notes : notes.filter((note) => (ctx.deletedHere.get(note.id) ?? 0) <= deletesBefore);
    const readPendingCreates = async (): Promise<CachedNote[]> =>
      (await db.listCachedNotesByStatus('pending_create').catch(() => [] as CachedNote[])).filter((note) => !ctx.serverIdOf.has(note.id) && ownedBy(note, ownerId()) && noteInView(view, note, shelfIds));
    let cached: CachedNote[] = [];
    let pendingCreates: CachedNote[] = [];
    // Lists already shown but still on their way into the cache count as cached.
    const withUnwritten = ctx.listWrites.unwritten();
    try {
      const read = await db.listCachedNotesWithCreates();
      cached = selectOfflineView(view, withUnwritten(read.notes), get().notebooks, ownerId());
      pendingCreates = read.creates.filter((note) => !ctx.serverIdOf.has(note.id) && ownedBy(note, ownerId()) && noteInView(view, note, shelfIds));
    } catch {
      cached = [];
    }
    const online = ctx.isOnline();
    if (stillHere()) {
      if (cached.length > 0 || !online) {
        const shown = notDeletedSince(keepLocalPreviews(withPendingCreates(cached, pendingCreates), get().notes, get().currentNoteId));
        set({ notes: shown, notesTotal: shown.length, notesLoading: false });
      } else {
        set({ notesLoading: true });
      }
    }
    const sync = ctx.deps.syncSettings?.() ?? DEFAULT_SYNC;
    const force = Boolean(options.force) || needsCountRefetch(view, cached, get().notebooks);
    const fetch =
      online &&
      shouldFetchNotes({ force, hasCache: cached.length > 0, isRemote: sync.isRemote, syncMode: sync.syncMode, lastFetchedAt: ctx.lastFetch.get(key), now: Date.now(), intervalMs: sync.intervalMs });
    if (!fetch) {
      if (stillHere()) set({ notesLoading: false });
      return;
    }
    const running = ctx.runningFetch.get(key);
    if (running) return running;
    const flight = (async () => {
      try {
        const requestedAt = db.markNoteListRequest();
        const answer = await noteApi.list<Record<string, unknown> & { id: string | number }>({ ...query, ...filterFor(view) });
        const items = answer.items.map((item) => fromServerNote(item) as NoteRecord).filter((note) => note.type !== 'todo');
        ctx.lastFetch.set(key, Date.now());
        // Local work still waiting for the server is laid over the list. Read before the list's
        // own cache write is started, so these reads do not queue behind it.
        const local = stillHere() ? Promise.all([unsyncedRecords(ctx), readPendingCreates()]) : null;
        // The list reaches the cache in the background; a write that lands late skips notes
        // changed since the request.
        void ctx.listWrites.write(key, items, requestedAt);
        void reconcileCachedListView(ctx, view, cached, answer).catch((error: unknown) => console.warn('[fetchNotes] reconciling the cached view failed', error));
        if (local) {
          const [unsynced, creates] = await local;
          const shown = notDeletedSince(keepLocalPreviews(withPendingCreates(overlayUnsynced(view, items, unsynced, shelfIds), creates), get().notes, get().currentNoteId));
          if (stillHere()) set({ notes: shown, notesTotal: shown.length, notesLoading: false });
        }
      } catch (error) {
        noteTransient(ctx, error);
      } finally {
        ctx.runningFetch.delete(key);
        if (stillHere()) set({ notesLoading: false });
      }
    })();
    ctx.runningFetch.set(key, flight);
    return flight;
  }

  async function revalidateNote(id: string, options: { force?: boolean; authoritative?: boolean } = {}): Promise<NoteRecord> {
    const state = get();
    const local = state.currentNote?.id === id ? state.currentNote : memory.get(id);
    const hasFullContent = typeof local?.content === 'string' && local.content !== '';
    let meta: { rev?: unknown } | null = null;
    if (hasFullContent) meta = await noteApi.getMeta(id).catch(() => null);
    const source = chooseContentSource({ hasFullContent, dirty: options.force ? false : Boolean(local?.dirty), baseRev: Number(local?.baseRev) || 0 }, meta);
    if (source === 'local' && local) {
      if (get().currentNoteId === id) set((s) => ({ ...(s.currentNote === local ? {} : { currentNote: local }), contentLoading: false }));
      return local;
    }
    const downloaded = await downloadNote(ctx, id);
    if (get().currentNoteId !== id) return downloaded;
    const previous = get().currentNote;
    set({ currentNote: downloaded, contentLoading: false });
    const detail: RemoteNoteRefreshedDetail = { noteId: id, observed: false, applied: false, ...(options.authoritative ? { authoritative: true } : {}) };
    dispatchAppEvent(REMOTE_NOTE_REFRESHED_EVENT, detail);
    if (detail.observed && !detail.applied && previous) {
      set({ currentNote: previous });
      return previous;
    }
    return downloaded;
  }

  async function selectNote(id: string | null): Promise<void> {
    if (!id) {
      set({ currentNoteId: null, currentNote: null, contentLoading: false });
      return;
    }
    if (isTempId(id) || isLocalId(id)) {
      // Local notes are opened by whoever made them (they are already the open note).
      const local = get().notes.find((note) => note.id === id);
      if (local && isLocalId(id)) set({ currentNoteId: id, currentNote: memory.get(id) ?? local, contentLoading: false });
      return;
    }
    set({ currentNoteId: id });
    const remembered = memory.get(id);
    if (remembered && remembered.content !== '' && remembered.dirty) {
      set({ currentNote: remembered, contentLoading: false });
    } else {
      await ctx.inflight.wait(id, SELECT_SAVE_WAIT_MS);
      if (get().currentNoteId !== id) return;
    }
    let hadLocal = false;
    const entry = memory.get(id);
    if (entry) {
      set({ currentNote: entry });
      hadLocal = entry.content !== '';
    } else {
      const cached = await db.getCachedNote(id).catch(() => null);
      if (cached && cached.content !== '' && get().currentNoteId === id) {
        memory.set(id, cached);
        set({ currentNote: cached });
        hadLocal = true;
      }
    }
    if (!hadLocal) {
      const listed = get().notes.find((note) => note.id === id);
      const plain = listed && (!listed.type || listed.type === 'note');
      if (listed && plain && !Number(listed.word_count) && !listed.preview) {
        set({ currentNote: { ...listed, content: '', ...(isNumber(listed.rev) ? { baseRev: listed.rev } : {}) }, contentLoading: false });
        return;
      }
      if (listed) set({ currentNote: { ...listed, content: listed.content ?? '' }, contentLoading: true });
      else set({ contentLoading: true });
    }
    try {
      await revalidateNote(id);
    } catch {
      if (!hadLocal) {
        console.warn('[selectNote] failed to load note', id);
        if (get().currentNoteId === id) set({ currentNoteId: null, currentNote: null, contentLoading: false });
      } else if (get().currentNoteId === id) {
        set({ contentLoading: false });
      }
    }
  }

  async function createLocally(notebookId: string | null, title: string, type: string, content: string, replacing: string | null): Promise<NoteRecord> {
    const id = newLocalNoteId();
    const note = makeLocalNote(id, notebookId, title, type, content, ownerId());
    const cached: CachedNote = { ...note, syncStatus: 'pending_create', serverUpdatedAt: 0 };
    await db.putCachedNote(cached).catch(() => undefined);
    await db.queueNoteOp({ noteId: id, op: 'create', data: { ...cached }, createdAt: Date.now() }).catch(() => undefined);
    memory.set(id, note);
    // Deleted while its creation was on its way: it is not shown again (the delete follows).
    const gone = replacing !== null && ctx.deletedCreations.has(replacing);
    set((state) => ({
      notes: gone ? state.notes.filter((n) => n.id !== replacing) : [note, ...state.notes.filter((n) => n.id !== replacing)],
      ...(!gone && (replacing === null || state.currentNoteId === replacing) ? { currentNoteId: id, currentNote: note } : {}),
      hasPending: true,
    }));
    await markQueued(id);
    return note;
  }

  async function createNote(requestedNotebook: string | null, options: CreateNoteOptions = {}): Promise<NoteRecord> {
    // A notebook still being created is waited for; one only in the queue keeps its temporary
    // id and the note waits in the queue with it.
    const notebookId = requestedNotebook !== null && isTempId(requestedNotebook) ? await get().resolveNotebookId(requestedNotebook) : requestedNotebook;
    const type = options.type ?? 'note';
    const content = options.content ?? '';
    const title = options.title ?? defaultTitle(ctx, type);
    if (!ctx.isOnline() || (notebookId !== null && isTempId(notebookId))) return createLocally(notebookId, title, type, content, null);
    const tempId = newTempNoteId();
    const temp = makeLocalNote(tempId, notebookId, title, type, content, ownerId());
    set((state) => ({ notes: [temp, ...state.notes], currentNoteId: tempId, currentNote: temp, noteCreating: true }));
    let settle!: (id: string) => void;
    ctx.creations.set(tempId, new Promise<string>((resolve) => (settle = resolve)));
    try {
      const answer = fromServerNote(await noteApi.create({ notebook_id: notebookId, title, content, type }));
      const note = { ...answer, content } as NoteRecord;
      if (isNumber(note.rev)) note.baseRev = note.rev;
      memory.set(note.id, note);
      await db.putCachedNote({ ...note, syncStatus: 'synced', serverUpdatedAt: Number(note.updated_at) || 0 }).catch(() => undefined);
      // Deleted while its creation was on its way: it is not shown again (the delete follows).
      const gone = ctx.deletedCreations.has(tempId);
      set((state) => ({
        notes: gone ? state.notes.filter((n) => n.id !== tempId) : [note, ...state.notes.filter((n) => n.id !== tempId)],
        ...(!gone && state.currentNoteId === tempId ? { currentNoteId: note.id, currentNote: note } : {}),
        noteCreating: false,
      }));
      settle(note.id);
      void get().fetchNotebooks(get().currentShelfId).catch(() => undefined);
      void get().fetchShelves().catch(() => undefined);
      return note;
    } catch (error) {
      if (isDefinitiveRejection(error)) {
        set((state) => ({
          notes: state.notes.filter((n) => n.id !== tempId),
          ...(state.currentNoteId === tempId ? { currentNoteId: null, currentNote: null } : {}),
          noteCreating: false,
        }));
        settle(tempId);
        throw error;
      }
      noteTransient(ctx, error);
      console.warn('[createNote] network/5xx, kept local pending for retry');
      const note = await createLocally(notebookId, title, type, content, tempId);
      set({ noteCreating: false });
      settle(note.id);
      return note;
    } finally {
      ctx.creations.delete(tempId);
    }
  }

  async function updateNote(requestedId: string, patch: Record<string, unknown>): Promise<NoteRecord> {
    let id = currentIdOf(ctx, requestedId);
    const creation = ctx.creations.get(id);
    if (creation) id = currentIdOf(ctx, await creation);
    if (id !== requestedId) {
      // The caller still holds the old id: its list entry and open note follow the new one.
      mergeIntoState(requestedId, patch);
    }
    mergeIntoState(id, patch);
    // A note whose earlier changes still wait in the queue keeps its order: this one queues too.
    const waiting = (await queuedNoteIds(ctx)).has(id);
    if (!ctx.isOnline() || isLocalId(id) || isTempId(id) || waiting) return queueUpdate(id, patch);
    const request = noteApi.update(id, withClientId(ctx, patch));
    if (typeof patch.content === 'string') ctx.inflight.track(id, request);
    try {
      const answer = fromServerNote({ id, ...(await request) });
      if (answer.conflicted === true) console.info('[notes] 服务端判定冲突, 被覆盖的版本已归档', id);
      const { content: _ignored, conflicted: _flag, ...fields } = answer as Record<string, unknown>;
      const change: Record<string, unknown> = { ...fields, id };
      if (typeof patch.content === 'string') {
        change.content = patch.content;
        change.dirty = false;
        if (isNumber(fields.rev)) change.baseRev = fields.rev;
      }
      mergeIntoState(id, change);
      if (get().currentNote?.id === id) memory.set(id, get().currentNote as NoteRecord);
      const known = knownRecord(id) as CachedNote | undefined;
      // Read and written in one transaction: a change queued while this save was on its way
      // keeps its newer values, and the record stays unsynced until the queue sends them.
      const stored = await db
        .updateCachedNote(id, (cached, queued) => {
          const base = cached ?? known;
          if (!base) return null;
          const status = cached && cached.syncStatus !== 'synced' ? cached.syncStatus : 'synced';
          const next = { ...base, ...patch, ...change, syncStatus: status, serverUpdatedAt: Number(fields.updated_at) || base.serverUpdatedAt || 0 } as CachedNote;
          return keepQueuedFields(next, cached, queued);
        })
        .catch(() => null);
      return { ...(knownRecord(id) ?? stored ?? known ?? {}), ...change } as NoteRecord;
    } catch (error) {
      if (isDefinitiveRejection(error)) throw error;
      noteTransient(ctx, error);
      console.warn('[updateNote] network/5xx, kept local pending for retry');
      return queueUpdate(id, patch);
    }
  }

  function updateNoteLocal(id: string, patch: Record<string, unknown>, options: UpdateLocalOptions = {}): void {
    let change: Record<string, unknown> = patch;
    if (options.markDirty) change = { ...patch, dirty: true };
    else if (isNumber(patch.rev)) change = { ...patch, baseRev: patch.rev, dirty: false };
    if (options.markDirty && typeof patch.content === 'string') handOverWords(ctx, id);
    const guarded = options.mergedFrom !== undefined;
    // A merge result never replaces a conflicted copy newer than the one it was built from.
    const newerConflicted = (note: { conflicted?: boolean; content?: unknown } | null | undefined): boolean =>
      guarded && note?.conflicted === true && typeof note.content === 'string' && note.content !== options.mergedFrom;
    const known = memory.get(id) ?? (get().currentNote?.id === id ? get().currentNote : undefined);
    if (newerConflicted(known as CachedNote | undefined)) return;
    set((state) => ({
      notes: replaceInList(state.notes, id, (note) => ({ ...note, ...change })),
      ...(state.currentNote?.id === id ? { currentNote: { ...state.currentNote, ...change } } : {}),
    }));
    const entry = memory.get(id) ?? (get().currentNote?.id === id ? get().currentNote : undefined);
    if (entry) memory.set(id, { ...entry, ...change });
    if (options.persist && typeof patch.content === 'string') {
      const open = get().currentNote?.id === id ? get().currentNote : null;
      let kept: CachedNote | null = null;
      // One transaction: words queued meanwhile stay the record's, and it stays unsynced.
      void db
        .updateCachedNote(id, (cached, queued) => {
          if (newerConflicted(cached)) {
            kept = cached;
            return null;
          }
          const base = cached ?? (open as CachedNote | null);
          if (!base) return null;
          const serverUpdatedAt = isNumber(patch.updated_at) ? patch.updated_at : Number(cached?.serverUpdatedAt) || Number(base.updated_at) || 0;
          const record = { ...base, ...change, syncStatus: 'synced', serverUpdatedAt, ...(isNumber(patch.rev) ? { baseRev: patch.rev, dirty: false } : {}) } as CachedNote;
          return keepQueuedFields(record, cached, queued);
        })
        .then(() => {
          const copy = kept as CachedNote | null;
          if (!copy) return;
          // The newer conflicted copy was stored while the merge ran: memory and screen show it again.
          const back = {
            content: copy.content,
            dirty: true,
            conflicted: true,
            ...(copy.baseRev !== undefined ? { baseRev: copy.baseRev } : {}),
            ...(copy.rev !== undefined ? { rev: copy.rev } : {}),
          };
          const remembered = memory.get(id);
          if (remembered) memory.set(id, { ...remembered, ...back });
          set((state) => ({
            notes: replaceInList(state.notes, id, (note) => ({ ...note, ...back })),
            ...(state.currentNote?.id === id ? { currentNote: { ...state.currentNote, ...back } } : {}),
          }));
        })
        .catch(() => undefined);
    }
  }

  /** Notes a delete on this page takes, from its start: lists do not show them while it runs. */
  function markDeletedHere(ids: readonly string[]): void {
    for (const id of ids) ctx.deletedHere.set(id, Number.POSITIVE_INFINITY);
  }

  /** The delete of these notes is done here (sent, or marked and queued): lists read from now on show what they find. */
  function deletedHereDone(ids: readonly string[]): void {
    ctx.deletes += 1;
    for (const id of ids) if (ctx.deletedHere.has(id)) ctx.deletedHere.set(id, ctx.deletes);
  }

  /** The id a note to delete ends up with: a creation on its way is awaited (null: never created). */
  async function idToDelete(requestedId: string): Promise<string | null> {
    const id = currentIdOf(ctx, requestedId);
    // A creation on its way, from the store itself or from the replay of the offline queue.
    const creation = ctx.creations.get(id) ?? ctx.replayCreations.get(id);
    if (!creation) return id;
    ctx.deletedCreations.add(id);
    try {
      const created = currentIdOf(ctx, await creation);
      if (isTempId(created)) return null;
      // The replay could not create it: it is still a local note, deleted the local way.
      if (created === id) return id;
      memory.delete(created);
      set((state) => ({
        notes: state.notes.filter((note) => note.id !== created),
        ...(state.currentNoteId === created ? { currentNoteId: null, currentNote: null } : {}),
      }));
      return created;
    } finally {
      ctx.deletedCreations.delete(id);
    }
  }

  /**
   * Deletes one note on the server, or queues the delete (offline, a local note, earlier changes
   * still queued, a transient failure). A kept conflicted copy is sent first, so the trash holds
   * the local side. Answers 'done' or 'queued'; a definitive refusal is thrown.
   */
  async function deleteOne(id: string, entry: NoteRecord | undefined, label: string): Promise<'done' | 'queued'> {
    const waiting = (await queuedNoteIds(ctx)).has(id);
    if (!ctx.isOnline() || isLocalId(id) || waiting) {
      await markNoteDeletedLocally(ctx, id, entry);
      (await queuedNoteIds(ctx)).add(id);
      return 'queued';
    }
    try {
      await saveConflictedCopyBeforeDelete(ctx, id);
      await noteApi.softDelete(id);
    } catch (error) {
      if (getErrorStatus(error) !== 404) {
        if (isDefinitiveRejection(error)) throw error;
        noteTransient(ctx, error);
        console.warn(`[${label}] network/5xx, kept local pending_delete for retry`);
        await markNoteDeletedLocally(ctx, id, entry);
        (await queuedNoteIds(ctx)).add(id);
        return 'queued';
      }
    }
    await db.deleteCachedNote(id).catch(() => undefined);
    return 'done';
  }

  async function deleteNote(requestedId: string): Promise<void> {
    const first = currentIdOf(ctx, requestedId);
    const snapshot = { notes: get().notes, currentNoteId: get().currentNoteId, currentNote: get().currentNote };
    const remembered = memory.get(first);
    // The remembered note stays until the delete is done: a save of its last words made on the
    // way out still names the revision they were typed on.
    const entry = get().notes.find((note) => note.id === first || note.id === requestedId) ?? snapshot.currentNote ?? undefined;
    markDeletedHere([first, requestedId]);
    set((state) => ({
      notes: state.notes.filter((note) => note.id !== first && note.id !== requestedId),
      ...(state.currentNoteId === first || state.currentNoteId === requestedId ? { currentNoteId: null, currentNote: null } : {}),
    }));
    const id = await idToDelete(first);
    if (id === null) {
      memory.delete(first);
      deletedHereDone([first, requestedId]);
      return;
    }
    if (id !== first) markDeletedHere([id]);
    let outcome: 'done' | 'queued';
    try {
      outcome = await deleteOne(id, entry && entry.id === id ? entry : (memory.get(id) ?? entry), 'deleteNote');
    } catch (error) {
      for (const shown of [first, requestedId, id]) ctx.deletedHere.delete(shown);
      set(snapshot);
      if (remembered) memory.set(first, remembered);
      throw error;
    }
    deletedHereDone([first, requestedId, id]);
    memory.delete(first);
    memory.delete(id);
    if (outcome === 'queued') {
      set({ hasPending: true });
      return;
    }
    void get().fetchNotebooks(get().currentShelfId).catch(() => undefined);
    void get().fetchShelves().catch(() => undefined);
  }

  async function restoreNote(id: string, notebookId?: string | null): Promise<void> {
    const entry = get().notes.find((note) => note.id === id);
    const answer = await noteApi.restore<Record<string, unknown> & { id: string | number }>(id, notebookId ?? undefined);
    ctx.deletedHere.delete(id);
    // Where the server put the note counts: its old notebook may be gone since the list loaded.
    const { content: _content, ...restored }: Record<string, unknown> = answer ? fromServerNote(answer) : {};
    const target = (typeof restored.notebook_id === 'string' ? restored.notebook_id : null) ?? notebookId ?? entry?.notebook_id ?? null;
    if (target) {
      const placed = { ...restored, id, notebook_id: target, is_deleted: 0, deleted_at: null, is_orphaned: 0 };
      await db.updateCachedNote(id, (cached) => (cached ? ({ ...cached, ...placed } as CachedNote) : null)).catch(() => undefined);
      const remembered = memory.get(id);
      if (remembered) memory.set(id, { ...remembered, ...placed });
    }
    set((state) => ({ notes: state.notes.filter((note) => note.id !== id) }));
    // The note counts in the sidebar changed with it, in whichever shelf the note landed.
    void get().fetchNotebooks().catch(() => undefined);
    void get().fetchShelves().catch(() => undefined);
    if (target) await get().selectView({ kind: 'notebook', notebook_id: target });
    else await fetchNotes();
  }

  async function permanentDeleteNote(id: string): Promise<void> {
    await noteApi.permanentDelete(id);
    memory.delete(id);
    await db.deleteCachedNote(id).catch(() => undefined);
    set((state) => ({
      notes: state.notes.filter((note) => note.id !== id),
      ...(state.currentNoteId === id ? { currentNoteId: null, currentNote: null } : {}),
    }));
  }

  async function toggleStar(id: string): Promise<void> {
    const note = get().notes.find((n) => n.id === id) ?? (get().currentNote?.id === id ? get().currentNote : null);
    if (!note) return;
    const previous = Number(note.starred) === 1 ? 1 : 0;
    const next = previous === 1 ? 0 : 1;
    mergeIntoState(id, { starred: next });
    try {
      const answer = await updateNote(id, { starred: next === 1 });
      mergeIntoState(id, { ...answer, starred: next });
    } catch (error) {
      console.warn('[toggleStar] failed, rolling back', error);
      mergeIntoState(id, { starred: previous });
      throw error;
    }
  }

  async function duplicateNote(id: string): Promise<NoteRecord> {
    if (!ctx.isOnline()) throw Object.assign(new Error('OFFLINE'), { code: 'OFFLINE' });
    const copy = fromServerNote(await noteApi.duplicate(id)) as NoteRecord;
    copy.content = typeof copy.content === 'string' ? copy.content : '';
    if (isNumber(copy.rev)) copy.baseRev = copy.rev;
    memory.set(copy.id, copy);
    await db.putCachedNote({ ...copy, syncStatus: 'synced', serverUpdatedAt: Number(copy.updated_at) || 0 }).catch(() => undefined);
    // The copy opens either way, but joins the list only where it belongs (it is never starred).
    const view = get().currentView;
    const listed = noteInView(view, copy, shelfNotebookIds(ctx, view));
    set((state) => ({ notes: listed ? [copy, ...state.notes] : state.notes, currentNoteId: copy.id, currentNote: copy, contentLoading: false }));
    void get().fetchNotebooks(get().currentShelfId).catch(() => undefined);
    return copy;
  }

  async function importNotes(notebookId: string, items: { title: string; content: string }[]): Promise<{ ok: number; skip: number }> {
    if (items.length === 0) return { ok: 0, skip: 0 };
    const created = await noteApi.bulkCreate(notebookId, items.map((item) => ({ title: item.title, content: item.content, type: 'note' })));
    set((state) => ({ notebooks: state.notebooks.map((nb) => (nb.id === notebookId ? { ...nb, note_count: (Number(nb.note_count) || 0) + created.length } : nb)) }));
    return { ok: created.length, skip: Math.max(0, items.length - created.length) };
  }

  async function moveNoteToNotebook(id: string, target: string): Promise<void> {
    const note = get().notes.find((n) => n.id === id) ?? (get().currentNote?.id === id ? get().currentNote : null);
    const source = note?.notebook_id ?? null;
    if (source === target) return;
    let answer: NoteRecord;
    try {
      answer = await updateNote(id, { notebook_id: target });
    } catch (error) {
      // Refused for good: the note is still where it was, and later counts start from there.
      if (isDefinitiveRejection(error)) mergeIntoState(id, { notebook_id: source });
      throw error;
    }
    if (answer.syncStatus === 'pending_update' && ctx.isOnline()) return;
    if (source === null) {
      void get().fetchNotebooks(get().currentShelfId).catch(() => undefined);
      return;
    }
    set((state) => {
      const src = state.notebooks.find((nb) => nb.id === source);
      const dst = state.notebooks.find((nb) => nb.id === target);
      const otherShelf = src && dst && src.shelf_id !== dst.shelf_id;
      return {
        notebooks: state.notebooks.map((nb) =>
          nb.id === target ? { ...nb, note_count: (Number(nb.note_count) || 0) + 1 } : nb.id === source ? { ...nb, note_count: Math.max(0, (Number(nb.note_count) || 0) - 1) } : nb,
        ),
        shelves: otherShelf
          ? state.shelves.map((sh) =>
              sh.id === dst.shelf_id ? { ...sh, note_count: (Number(sh.note_count) || 0) + 1 } : sh.id === src.shelf_id ? { ...sh, note_count: Math.max(0, (Number(sh.note_count) || 0) - 1) } : sh,
            )
          : state.shelves,
      };
    });
  }

  async function batchDelete(): Promise<void> {
    const ids = [...get().selectedNoteIds];
    const rejected = new Set<string>();
    let marked = false;
    const byId = new Map(get().notes.map((note) => [note.id, note]));
    markDeletedHere(ids);
    // Each note goes the way a single delete goes (conflicted copies rescued, queue order kept,
    // creations on their way awaited).
    await Promise.all(
      ids.map(async (requested) => {
        let id: string | null = requested;
        try {
          id = await idToDelete(requested);
          if (id === null) return;
          if (id !== requested) markDeletedHere([id]);
          if ((await deleteOne(id, byId.get(requested), 'batchDelete')) === 'queued') marked = true;
        } catch (error) {
          if (isDefinitiveRejection(error)) {
            rejected.add(requested);
            for (const shown of [requested, id]) if (shown !== null) ctx.deletedHere.delete(shown);
            return;
          }
          console.warn('[batchDelete] failed', requested, error);
        } finally {
          if (!rejected.has(requested)) deletedHereDone(id === null ? [requested] : [requested, id]);
        }
      }),
    );
    for (const id of ids) if (!rejected.has(id)) memory.delete(id);
    set((state) => {
      const removed = new Set(ids.filter((id) => !rejected.has(id)));
      return {
        notes: state.notes.filter((note) => !removed.has(note.id)),
        selectedNoteIds: new Set(),
        isSelectMode: false,
        ...(state.currentNoteId !== null && removed.has(state.currentNoteId) ? { currentNoteId: null, currentNote: null } : {}),
        ...(marked ? { hasPending: true } : {}),
      };
    });
    void get().fetchNotebooks(get().currentShelfId).catch(() => undefined);
    void get().fetchShelves().catch(() => undefined);
  }

  async function batchMove(target: string): Promise<void> {
    const ids = [...get().selectedNoteIds];
    const refused = new Set<string>();
    await Promise.all(
      ids.map(async (id) => {
        try {
          if (!ctx.isOnline() || isLocalId(id)) throw new Error('offline');
          await noteApi.move(id, target);
          await db.updateCachedNote(id, (cached) => (cached ? { ...cached, notebook_id: target } : null)).catch(() => undefined);
        } catch (error) {
          if (isDefinitiveRejection(error)) {
            refused.add(id);
            return;
          }
          // The move waits in the queue like any other change.
          noteTransient(ctx, error);
          await queueUpdate(id, { notebook_id: target });
        }
      }),
    );
    const view = get().currentView;
    const moved = new Set(ids.filter((id) => !refused.has(id)));
    // Moved notes stay listed only where the view still holds them (a notebook, or a shelf, they left).
    const shelfIds = shelfNotebookIds(ctx, view);
    set((state) => ({
      notes: state.notes.flatMap((note) => {
        if (!moved.has(note.id)) return [note];
        const next = { ...note, notebook_id: target };
        return noteInView(view, next, shelfIds) ? [next] : [];
      }),
      selectedNoteIds: new Set(),
      isSelectMode: false,
    }));
    void get().fetchNotebooks(get().currentShelfId).catch(() => undefined);
    if (refused.size > 0) throw Object.assign(new Error('MOVE_REFUSED'), { code: 'MOVE_REFUSED', refused: [...refused] });
  }

  return {
    setConflict: (record) => set({ conflict: record }),
    clearConflict: () => set({ conflict: null }),
    recordRemoteHead(noteId, rev) {
      if (!isNumber(rev)) return;
      set((state) => {
        const known = state.remoteHeads[noteId];
        return known !== undefined && known >= rev ? {} : { remoteHeads: { ...state.remoteHeads, [noteId]: rev } };
      });
    },
    remoteHeadAhead(noteId) {
      const known = get().remoteHeads[noteId];
      if (known === undefined) return null;
      const local = get().currentNote?.id === noteId ? get().currentNote : memory.get(noteId);
      if (local && isNumber(local.baseRev) && local.baseRev >= known) {
        set((state) => {
          const { [noteId]: _gone, ...rest } = state.remoteHeads;
          return { remoteHeads: rest };
        });
        return null;
      }
      return known;
    },
    async fetchPublicSettings() {
      const settings = await publicSettingsApi.get();
      setServerTimeZone(settings.timezone);
      if (typeof settings.timezone === 'string' && settings.timezone !== '') set({ serverTimezone: settings.timezone });
    },
    fetchNotes,
    async refreshAll() {
      const open = get().currentNoteId;
      await Promise.allSettled([
        get().fetchShelves(),
        get().fetchNotebooks(get().currentShelfId),
        get().fetchTags(),
        fetchNotes({}, { force: true }),
        ...(open && !isTempId(open) && !isLocalId(open) ? [revalidateNote(open)] : []),
      ]);
    },
    async fetchNote(id) {
      const note = await downloadNote(ctx, id);
      set({ currentNote: note, currentNoteId: id, contentLoading: false });
      return note;
    },
    revalidateNote,
    async selectView(view) {
      // Received shares are not kept on this device: nothing of another view stands in while they load.
      const fresh = view.kind === 'shared' ? { notes: [], notesTotal: 0, notesLoading: true } : {};
      set({ currentView: view, currentNoteId: null, currentNote: null, notesError: null, ...fresh });
      if (view.kind !== 'calendar') await fetchNotes();
    },
    selectNote,
    createNote,
    duplicateNote,
    importNotes,
    updateNote,
    updateNoteLocal,
    deleteNote,
    restoreNote,
    permanentDeleteNote,
    toggleStar,
    moveNoteToNotebook,
    enterSelectMode: () => set({ isSelectMode: true }),
    exitSelectMode: () => set({ isSelectMode: false, selectedNoteIds: new Set() }),
    toggleSelectNote: (id) =>
      set((state) => {
        const next = new Set(state.selectedNoteIds);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return { selectedNoteIds: next };
      }),
    selectAll: () => set((state) => ({ selectedNoteIds: new Set(state.notes.map((note) => note.id)) })),
    clearSelection: () => set({ selectedNoteIds: new Set() }),
    batchDelete,
    batchMove,
  };
}
