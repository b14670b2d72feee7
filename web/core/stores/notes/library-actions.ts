// Shelves, notebooks and tags. Notebooks work offline like notes (temporary ids, cache, queue);
// shelves and tags need the server and their failures reach the caller.

import { notebookApi, shelfApi, tagApi } from '../../api/clients/library';
import { noteApi } from '../../api/clients/notes';
import { getErrorMessage, getErrorStatus } from '../../api/errors';
import { isTempId, newTempNotebookId, UNASSIGNED_NOTEBOOK_ID } from '../../offline/ids';
import { isDefinitiveRejection } from '../../offline/rejection';
import type { NotesContext } from './context';
import type { NotebookBody, NotesActions } from './state';
import type { CachedNote, NotebookRecord, ShelfRecord, TagRecord } from './types';

type LibraryActions = Pick<
  NotesActions,
  | 'setNotebookMaxDepth' | 'fetchShelves' | 'fetchNotebooks' | 'fetchTags' | 'selectShelf' | 'createShelf' | 'updateShelf' | 'deleteShelf'
  | 'createNotebook' | 'updateNotebook' | 'updateNotebookMeta' | 'moveNotebook' | 'deleteNotebook' | 'resolveNotebookId'
  | 'createTag' | 'addNoteTag' | 'removeNoteTag' | 'batchAddTag'
>;

const withTextIds = <T extends { id: unknown }>(items: T[]): (T & { id: string })[] => items.map((item) => ({ ...item, id: String(item.id) }));
const textOrNull = (value: unknown): string | null => (value === null || value === undefined ? null : String(value));

export function fromServerNotebook(item: Record<string, unknown> & { id: unknown }): NotebookRecord {
  return { ...item, id: String(item.id), shelf_id: textOrNull(item.shelf_id), parent_id: textOrNull(item.parent_id) } as NotebookRecord;
}

export function makeLocalNotebook(id: string, body: NotebookBody, now = Date.now()): NotebookRecord {
  return {
    id,
    shelf_id: body.shelf_id,
    parent_id: body.parent_id ?? null,
    name: body.name,
    icon: null,
    color: null,
    smart_rules: null,
    is_smart: 0,
    is_encrypted: 0,
    sort_order: 0,
    note_count: 0,
    created_at: now,
    updated_at: now,
  };
}

/** The notebook and all notebooks below it. */
export function notebookSubtree(notebooks: readonly NotebookRecord[], id: string): Set<string> {
  const ids = new Set([id]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const nb of notebooks) {
      if (nb.parent_id !== null && ids.has(nb.parent_id) && !ids.has(nb.id)) {
        ids.add(nb.id);
        grew = true;
      }
    }
  }
  return ids;
}

/**
 * Level of a notebook in its shelf's tree (1 at the top), as far as the store knows its
 * ancestors; null when the notebook itself is unknown.
 */
export function notebookLevel(notebooks: readonly NotebookRecord[], id: string): number | null {
  const byId = new Map(notebooks.map((nb) => [nb.id, nb]));
  if (!byId.has(id)) return null;
  const seen = new Set<string>();
  let level = 0;
  for (let at: string | null = id; at !== null && !seen.has(at); ) {
    const nb = byId.get(at);
    if (!nb) break;
    seen.add(at);
    level += 1;
    at = nb.parent_id;
  }
  return level;
}

/** Levels a notebook's subtree spans, itself included (1 without sub-notebooks). */
export function subtreeHeight(notebooks: readonly NotebookRecord[], id: string): number {
  let height = 0;
  const seen = new Set<string>();
  for (let level = [id]; level.length > 0; ) {
    height += 1;
    for (const nbId of level) seen.add(nbId);
    const members = new Set(level);
    level = notebooks.filter((nb) => nb.parent_id !== null && members.has(nb.parent_id) && !seen.has(nb.id)).map((nb) => nb.id);
  }
  return height;
}

export class NotebookCycleError extends Error {
  readonly code = 'NOTEBOOK_CYCLE';
  constructor() {
    super('A notebook cannot be moved into itself or one of its sub-notebooks');
  }
}

/** The nesting limit of the user's settings would be passed; the server refuses the same. */
export class NotebookTooDeepError extends Error {
  readonly code = 'NOTEBOOK_TOO_DEEP';
  constructor(readonly maxDepth: number) {
    super(`Notebooks nest at most ${maxDepth} levels deep`);
  }
}

/** The server refused a tag for some notes for good; those notes are shown without it again. */
export class BatchTagRefusedError extends Error {
  readonly code = 'TAG_REFUSED';
  constructor(
    /** The notes that did not get the tag. */
    readonly refused: string[],
    /** The server's refusal (of the first of them). */
    readonly reason: unknown,
  ) {
    super(getErrorMessage(reason));
  }
}

/** The longest name the server keeps for a shelf, notebook or tag. */
export const LIBRARY_NAME_MAX = 200;

export class LibraryNameError extends Error {
  constructor(
    readonly code: 'NAME_EMPTY' | 'NAME_TOO_LONG',
    readonly max: number = LIBRARY_NAME_MAX,
  ) {
    super(code === 'NAME_EMPTY' ? 'A name must not be empty' : `A name must be at most ${max} characters`);
  }
}

/**
 * The name as the server stores it (trimmed). Refused here, before anything changes, when the
 * server would refuse it: a notebook created offline would otherwise be discarded on replay.
 */
export function checkLibraryName(name: string): string {
  const trimmed = name.trim();
  if (trimmed === '') throw new LibraryNameError('NAME_EMPTY');
  if (trimmed.length > LIBRARY_NAME_MAX) throw new LibraryNameError('NAME_TOO_LONG');
  return trimmed;
}

/**
 * A temporary notebook now exists on the server: the store, the cache, cached notes filed in it
 * and their queued operations follow the server id.
 */
export async function adoptServerNotebook(ctx: NotesContext, tempId: string, created: NotebookRecord): Promise<void> {
  const { db, set } = ctx;
  const serverId = created.id;
  ctx.notebookServerIdOf.set(tempId, serverId);
  await db.replaceLocalNotebook(tempId, serverId, created).catch(() => undefined);
  // Children still waiting in the cache or the queue point at the server id from now on.
  for (const child of await db.listCachedNotebooks().catch(() => [] as NotebookRecord[])) {
    if (child.parent_id === tempId) await db.putCachedNotebook({ ...child, parent_id: serverId }).catch(() => undefined);
  }
  for (const op of await db.listNotebookOps().catch(() => [])) {
    if (op.data.parent_id === tempId) await db.queueNotebookOp({ notebookId: op.notebookId, op: 'update', data: { parent_id: serverId }, createdAt: Date.now() }).catch(() => undefined);
  }
  const notes = await db.listCachedNotes().catch(() => [] as CachedNote[]);
  for (const note of notes) {
    if (note.notebook_id !== tempId) continue;
    if (note.syncStatus === 'synced') {
      // Re-read in the write's transaction: the note may have been edited since the list read.
      await db.updateCachedNote(note.id, (cached) => (cached && cached.notebook_id === tempId ? { ...cached, notebook_id: serverId } : null)).catch(() => undefined);
    } else {
      // Merged into the note's queued create (or update), so the replay files it correctly.
      await db
        .queueNoteChange({ noteId: note.id, op: 'update', data: { notebook_id: serverId }, createdAt: Date.now() }, (cached) => ({ ...(cached ?? note), notebook_id: serverId }))
        .catch(() => undefined);
    }
  }
  for (const id of ctx.memory.keys()) {
    const note = ctx.memory.get(id);
    if (note?.notebook_id === tempId) ctx.memory.set(id, { ...note, notebook_id: serverId });
  }
  set((state) => ({
    notebooks: state.notebooks.map((nb) => (nb.id === tempId ? { ...nb, ...created, syncStatus: 'synced' } : nb.parent_id === tempId ? { ...nb, parent_id: serverId } : nb)),
    notes: state.notes.map((note) => (note.notebook_id === tempId ? { ...note, notebook_id: serverId } : note)),
    ...(state.currentNote?.notebook_id === tempId ? { currentNote: { ...state.currentNote, notebook_id: serverId } } : {}),
    ...(state.currentView.kind === 'notebook' && state.currentView.notebook_id === tempId ? { currentView: { kind: 'notebook', notebook_id: serverId } } : {}),
  }));
}

/** Registers a creation of a temporary notebook; one per id, forgotten when it ends. */
export function runNotebookCreation(ctx: NotesContext, tempId: string, create: () => Promise<string>): Promise<string> {
  const running = ctx.notebookCreations.get(tempId);
  if (running) return running;
  const flight = create().finally(() => ctx.notebookCreations.delete(tempId));
  ctx.notebookCreations.set(tempId, flight);
  return flight;
}

/**
 * Sends changes of one notebook one after another, whoever sends them (the store or the replay):
 * a change read from the queue is sent only after the one before it was answered, so an older
 * value never lands after a newer one.
 */
export function sendingNotebookChange<T>(ctx: NotesContext, id: string, send: () => Promise<T>): Promise<T> {
  const before = ctx.notebookSends.get(id) ?? Promise.resolve();
  const flight = before.then(send);
  const done = flight.then(
    () => undefined,
    () => undefined,
  );
  ctx.notebookSends.set(id, done);
  void done.then(() => {
    if (ctx.notebookSends.get(id) === done) ctx.notebookSends.delete(id);
  });
  return flight;
}

/** The fields of a notebook's queued updates as they wait now (empty when none wait; null when the queue cannot be read). */
export async function queuedNotebookFields(ctx: NotesContext, id: string): Promise<Record<string, unknown> | null> {
  const ops = await ctx.db.listNotebookOps().catch(() => null);
  if (!ops) return null;
  const fields: Record<string, unknown> = {};
  for (const op of ops) if (op.notebookId === id && op.op === 'update') Object.assign(fields, op.data);
  return fields;
}

export async function resolveNotebookId(ctx: NotesContext, id: string): Promise<string> {
  if (!isTempId(id)) return id;
  const known = ctx.notebookServerIdOf.get(id);
  if (known) return known;
  const running = ctx.notebookCreations.get(id);
  if (!running) return id;
  return running.catch(() => id);
}

export function createLibraryActions(ctx: NotesContext): LibraryActions {
  const { get, set, db } = ctx;

  async function refreshHasPending(): Promise<void> {
    const [noteOps, notebookOps] = await Promise.all([db.listNoteOps().catch(() => []), db.listNotebookOps().catch(() => [])]);
    set({ hasPending: noteOps.length > 0 || notebookOps.length > 0 });
  }

  function applyNotebooks(list: readonly NotebookRecord[], shelfId: string | null | undefined): void {
    if (!shelfId) {
      set({ notebooks: [...list] });
      return;
    }
    set((state) => ({ notebooks: [...state.notebooks.filter((nb) => nb.shelf_id !== shelfId), ...list.filter((nb) => nb.shelf_id === shelfId)] }));
  }

  function mergeNotebook(id: string, change: Partial<NotebookRecord>): void {
    set((state) => ({ notebooks: state.notebooks.map((nb) => (nb.id === id ? { ...nb, ...change } : nb)) }));
  }

  // Fetches overlap (a delete and a restore right after it each refresh the counts): only the
  // newest fetch of a shelf may apply its answer, or an older answer would undo a newer one.
  const latestNotebookFetch = new Map<string, number>();
  let notebookFetchSeq = 0;

  async function fetchNotebooks(shelfId?: string | null): Promise<void> {
    const key = shelfId ?? '';
    const seq = ++notebookFetchSeq;
    latestNotebookFetch.set(key, seq);
    const current = (): boolean => latestNotebookFetch.get(key) === seq;
    const first = await db.listCachedNotebooks().catch(() => [] as NotebookRecord[]);
    if (first.length > 0 && current()) applyNotebooks(first, shelfId);
    if (!ctx.isOnline()) {
      if (current()) applyNotebooks(first, shelfId);
      return;
    }
    const answer: unknown = await notebookApi.list<Record<string, unknown> & { id: unknown }>(shelfId ?? undefined);
    if (!Array.isArray(answer) || !current()) return;
    const notebooks = (answer as (Record<string, unknown> & { id: unknown })[]).map(fromServerNotebook);
    await db.mergeServerNotebooksIntoCache(notebooks).catch(() => undefined);
    if (!shelfId) {
      const present = new Set(notebooks.map((nb) => nb.id));
      for (const cached of first) {
        if ((cached.syncStatus ?? 'synced') === 'synced' && !present.has(cached.id)) await db.deleteCachedNotebook(cached.id).catch(() => undefined);
      }
    }
    const cached = await db.listCachedNotebooks().catch(() => null);
    if (current()) applyNotebooks(cached ?? first, shelfId);
  }

  /** Sends a queued creation; a parent still being created is awaited first. */
  function startCreation(tempId: string, body: NotebookBody): Promise<string> {
    return runNotebookCreation(ctx, tempId, async () => {
      const parent = body.parent_id ? await resolveNotebookId(ctx, body.parent_id) : null;
      if (parent !== null && isTempId(parent)) {
        // The parent waits in the queue: the replay creates both in order.
        set({ hasPending: true });
        return tempId;
      }
      try {
        const created = fromServerNotebook(await notebookApi.create<Record<string, unknown> & { id: unknown }>({ shelf_id: body.shelf_id, name: body.name, parent_id: parent }));
        await adoptServerNotebook(ctx, tempId, created);
        return created.id;
      } catch (error) {
        const status = getErrorStatus(error);
        if (isDefinitiveRejection(error)) {
          console.warn('[createNotebook] rejected (4xx), discarding');
          set((state) => ({ notebooks: state.notebooks.filter((nb) => nb.id !== tempId) }));
          await db.deleteCachedNotebook(tempId).catch(() => undefined);
          await db.clearNotebookOps(tempId).catch(() => undefined);
          await refreshHasPending();
        } else {
          if (status === undefined || status >= 500) ctx.unreachable();
          console.warn('[createNotebook] network/5xx, kept pending for retry');
          set({ hasPending: true });
        }
        return tempId;
      }
    });
  }

  async function changeNotebook(
    label: string,
    requestedId: string,
    data: Record<string, unknown>,
    send: (id: string, fields: Record<string, unknown>) => Promise<Record<string, unknown> & { id: unknown }>,
  ): Promise<void> {
    const id = await resolveNotebookId(ctx, requestedId);
    const shown = get().notebooks.find((nb) => nb.id === id);
    mergeNotebook(requestedId, data as Partial<NotebookRecord>);
    if (id !== requestedId) mergeNotebook(id, data as Partial<NotebookRecord>);
    const cached = (await db.listCachedNotebooks().catch(() => [] as NotebookRecord[])).find((nb) => nb.id === id);
    const base = cached ?? get().notebooks.find((nb) => nb.id === id);
    if (base) await db.putCachedNotebook({ ...base, ...data, syncStatus: cached?.syncStatus === 'pending_create' ? 'pending_create' : 'pending_update' }).catch(() => undefined);
    await db.queueNotebookOp({ notebookId: id, op: 'update', data, createdAt: Date.now() }).catch(() => undefined);
    if (!ctx.isOnline() || isTempId(id)) {
      set({ hasPending: true });
      return;
    }
    // Sent after whatever the replay is sending for this notebook, and only the part of this change
    // still waiting: the replay may have sent it already (it merged into the queued update), or a
    // newer change of the same field replaced it and goes out on its own.
    let sentFields: Record<string, unknown> = data;
    try {
      const answer = await sendingNotebookChange(ctx, id, async () => {
        const queued = await queuedNotebookFields(ctx, id);
        if (queued) sentFields = Object.fromEntries(Object.entries(data).filter(([field, value]) => field in queued && JSON.stringify(queued[field]) === JSON.stringify(value)));
        if (Object.keys(sentFields).length === 0) return null;
        return fromServerNotebook(await send(id, sentFields));
      });
      if (!answer) {
        await refreshHasPending();
        return;
      }
      // Only what was sent leaves the queue: an earlier change still waiting (an offline move
      // before this rename) stays queued, and the notebook keeps showing it.
      const left = await db.settleNotebookUpdate(id, sentFields).catch(() => null);
      if (left) {
        const pending = { ...answer, ...left, syncStatus: 'pending_update' } as NotebookRecord;
        await db.putCachedNotebook(pending).catch(() => undefined);
        mergeNotebook(id, pending);
      } else {
        await db.saveServerNotebook(id, answer).catch(() => undefined);
        mergeNotebook(id, { ...answer, syncStatus: 'synced' });
      }
      await refreshHasPending();
    } catch (error) {
      console.warn(`[${label}] failed`, error);
      if (isDefinitiveRejection(error)) {
        // Retrying a refused change would fail the same way forever: undo it (what else waits
        // in the queue stays) and tell the caller.
        const left = await db.settleNotebookUpdate(id, sentFields).catch(() => null);
        const undo = (record: NotebookRecord): NotebookRecord => {
          if (!left) return record;
          const restored: Record<string, unknown> = { ...record, ...left };
          return { ...restored, syncStatus: record.syncStatus === 'pending_create' ? 'pending_create' : 'pending_update' } as NotebookRecord;
        };
        if (cached) await db.putCachedNotebook(undo(cached)).catch(() => undefined);
        if (shown) set((state) => ({ notebooks: state.notebooks.map((nb) => (nb.id === id ? undo(shown) : nb)) }));
        await refreshHasPending();
        throw error;
      }
      const status = getErrorStatus(error);
      if (status === undefined || status >= 500) ctx.unreachable();
      set({ hasPending: true });
    }
  }

  async function deleteNotebook(id: string): Promise<void> {
    const before = get().notebooks;
    const ids = notebookSubtree(before, id);
    const removed = before.filter((nb) => ids.has(nb.id));
    const cachedBefore = (await db.listCachedNotebooks().catch(() => [] as NotebookRecord[])).filter((nb) => ids.has(nb.id));
    const previousView = get().currentView;
    const viewAffected = previousView.kind === 'notebook' && ids.has(previousView.notebook_id);
    set((state) => ({ notebooks: state.notebooks.filter((nb) => !ids.has(nb.id)), ...(viewAffected ? { currentView: { kind: 'recent' } } : {}) }));
    const movedNotes = new Map<string, string>();
    for (const note of await db.listCachedNotes().catch(() => [] as CachedNote[])) {
      if (note.notebook_id === null || !ids.has(note.notebook_id)) continue;
      movedNotes.set(note.id, note.notebook_id);
      await db.updateCachedNote(note.id, (cached) => (cached ? { ...cached, notebook_id: UNASSIGNED_NOTEBOOK_ID, is_orphaned: 1 } : null)).catch(() => undefined);
    }
    set((state) => ({
      notes: state.notes.map((note) => (note.notebook_id !== null && ids.has(note.notebook_id) ? { ...note, notebook_id: UNASSIGNED_NOTEBOOK_ID, is_orphaned: 1 } : note)),
    }));
    for (const nbId of ids) {
      await db.deleteCachedNotebook(nbId).catch(() => undefined);
      await db.clearNotebookOps(nbId).catch(() => undefined);
    }
    const temporary = isTempId(id);
    if (!temporary) await db.queueNotebookOp({ notebookId: id, op: 'delete', data: {}, createdAt: Date.now() }).catch(() => undefined);
    if (temporary || !ctx.isOnline()) {
      await refreshHasPending();
      return;
    }
    try {
      await notebookApi.delete(id);
    } catch (error) {
      const status = getErrorStatus(error);
      if (status === 404) {
        console.info('[deleteNotebook] 404 (already gone on server), treating as success');
      } else if (isDefinitiveRejection(error)) {
        console.warn('[deleteNotebook] rejected (4xx), rolling back optimistic delete');
        await db.clearNotebookOps(id).catch(() => undefined);
        for (const nb of cachedBefore) await db.putCachedNotebook(nb).catch(() => undefined);
        for (const [noteId, old] of movedNotes) {
          await db.updateCachedNote(noteId, (cached) => (cached ? { ...cached, notebook_id: old, is_orphaned: 0 } : null)).catch(() => undefined);
        }
        set((state) => ({
          notes: state.notes.map((note) => (movedNotes.has(note.id) ? { ...note, notebook_id: movedNotes.get(note.id) ?? null, is_orphaned: 0 } : note)),
          notebooks: [...state.notebooks.filter((nb) => !ids.has(nb.id)), ...removed],
          ...(viewAffected ? { currentView: previousView } : {}),
        }));
        await refreshHasPending();
        throw error;
      } else {
        console.warn('[deleteNotebook] failed', error);
        if (status === undefined || status >= 500) ctx.unreachable();
        set({ hasPending: true });
        return;
      }
    }
    await db.clearNotebookOps(id).catch(() => undefined);
    await db.deleteCachedNotebook(id).catch(() => undefined);
    set((state) => ({ notebooks: state.notebooks.filter((nb) => nb.id !== id) }));
    await refreshHasPending();
  }

  async function changeNoteTags(noteId: string, tagId: string, adding: boolean): Promise<void> {
    const state = get();
    const note = state.currentNote?.id === noteId ? state.currentNote : state.notes.find((n) => n.id === noteId);
    if (!note) return;
    const tags = (note.tags ?? []).map(String);
    if (adding && tags.includes(tagId)) return;
    const next = adding ? [...tags, tagId] : tags.filter((t) => t !== tagId);
    // Saved like any other change of the note: queued while offline or behind earlier queued
    // changes, and sent to the server id of a note made offline.
    let answer: { tags?: unknown };
    try {
      answer = await get().updateNote(noteId, { tags: next });
    } catch (error) {
      get().updateNoteLocal(noteId, { tags });
      throw error;
    }
    if (Array.isArray(answer.tags)) get().updateNoteLocal(noteId, { tags: answer.tags.map(String) });
  }

  return {
    setNotebookMaxDepth: (n) => set({ notebookMaxDepth: n }),
    async fetchShelves() {
      const answer: unknown = await shelfApi.list<ShelfRecord>();
      if (!Array.isArray(answer)) return;
      const shelves = withTextIds(answer as ShelfRecord[]);
      set((state) => ({ shelves, currentShelfId: state.currentShelfId ?? shelves[0]?.id ?? null }));
    },
    fetchNotebooks,
    async fetchTags() {
      set({ tags: withTextIds(await tagApi.list<TagRecord>()) });
    },
    async selectShelf(id) {
      set({ currentShelfId: id });
      await fetchNotebooks(id ?? undefined);
    },
    async createShelf(name) {
      const shelf = withTextIds([await shelfApi.create<ShelfRecord>({ name: checkLibraryName(name) })])[0] as ShelfRecord;
      set((state) => ({ shelves: [...state.shelves, shelf] }));
      return shelf;
    },
    async updateShelf(id, name) {
      const answer = await shelfApi.update<ShelfRecord>(id, { name: checkLibraryName(name) });
      set((state) => ({ shelves: state.shelves.map((sh) => (sh.id === id ? { ...sh, ...answer, id } : sh)) }));
    },
    async deleteShelf(id) {
      await shelfApi.delete(id);
      const shown = get().currentView;
      set((state) => {
        const shelves = state.shelves.filter((sh) => sh.id !== id);
        return {
          shelves,
          notebooks: state.notebooks.filter((nb) => nb.shelf_id !== id),
          ...(state.currentShelfId === id ? { currentShelfId: shelves[0]?.id ?? null } : {}),
        };
      });
      for (const nb of await db.listCachedNotebooks().catch(() => [] as NotebookRecord[])) {
        if (nb.shelf_id === id) await db.deleteCachedNotebook(nb.id).catch(() => undefined);
      }
      if (shown.kind === 'shelf' && shown.shelf_id === id) await get().selectView({ kind: 'recent' });
    },
    async createNotebook(requested) {
      const body = { ...requested, name: checkLibraryName(requested.name) };
      if (body.parent_id) {
        const parentLevel = notebookLevel(get().notebooks, body.parent_id);
        const max = get().notebookMaxDepth;
        if (parentLevel !== null && parentLevel + 1 > max) throw new NotebookTooDeepError(max);
      }
      const tempId = newTempNotebookId();
      const local = makeLocalNotebook(tempId, body);
      set((state) => ({ notebooks: [...state.notebooks, local] }));
      await db.putCachedNotebook({ ...local, syncStatus: 'pending_create', serverUpdatedAt: 0 }).catch(() => undefined);
      await db.queueNotebookOp({ notebookId: tempId, op: 'create', data: { ...local }, createdAt: Date.now() }).catch(() => undefined);
      if (!ctx.isOnline()) {
        set({ hasPending: true });
        return local;
      }
      void startCreation(tempId, body);
      return local;
    },
    async updateNotebook(id, requested) {
      const name = checkLibraryName(requested);
      await changeNotebook('updateNotebook', id, { name }, (target, fields) => notebookApi.update(target, fields));
    },
    updateNotebookMeta: (id, patch) => changeNotebook('updateNotebookMeta', id, patch, (target, fields) => notebookApi.update(target, fields)),
    async moveNotebook(id, patch) {
      const parent = patch.parent_id ?? null;
      if (parent !== null && notebookSubtree(get().notebooks, id).has(parent)) throw new NotebookCycleError();
      if (parent !== null) {
        const parentLevel = notebookLevel(get().notebooks, parent);
        const max = get().notebookMaxDepth;
        if (parentLevel !== null && parentLevel + subtreeHeight(get().notebooks, id) > max) throw new NotebookTooDeepError(max);
      }
      const data: Record<string, unknown> = { ...patch };
      // The queued move names the parent by its server id once known.
      if (parent !== null) data.parent_id = await resolveNotebookId(ctx, parent);
      await changeNotebook('moveNotebook', id, data, (target, fields) =>
        notebookApi.move(target, {
          ...(fields.shelf_id !== undefined ? { shelf_id: fields.shelf_id as string | null } : {}),
          ...('parent_id' in fields ? { parent_id: fields.parent_id as string | null } : {}),
        }),
      );
    },
    deleteNotebook,
    resolveNotebookId: (id) => resolveNotebookId(ctx, id),
    async createTag(body) {
      const tag = withTextIds([await tagApi.create<TagRecord>({ ...body, name: checkLibraryName(body.name) })])[0] as TagRecord;
      // A name already in use answers the existing tag: it is not listed twice.
      set((state) => (state.tags.some((t) => t.id === tag.id) ? { tags: state.tags.map((t) => (t.id === tag.id ? tag : t)) } : { tags: [...state.tags, tag] }));
      return tag;
    },
    addNoteTag: (noteId, tagId) => changeNoteTags(noteId, tagId, true),
    removeNoteTag: (noteId, tagId) => changeNoteTags(noteId, tagId, false),
    async batchAddTag(tagId) {
      const selected = get().selectedNoteIds;
      const targets = get().notes.filter((note) => selected.has(note.id) && !(note.tags ?? []).map(String).includes(tagId));
      set({ selectedNoteIds: new Set(), isSelectMode: false });
      // Each note changes like any other edit: shown at once, then saved, or queued while the
      // server cannot be reached. Only a definitive refusal comes back from updateNote.
      const refusals: { id: string; error: unknown }[] = [];
      await Promise.all(
        targets.map(async (note) => {
          try {
            await get().updateNote(note.id, { tags: [...(note.tags ?? []).map(String), tagId] });
          } catch (error) {
            refusals.push({ id: note.id, error });
            const shown = get().currentNote?.id === note.id ? get().currentNote : get().notes.find((n) => n.id === note.id);
            get().updateNoteLocal(note.id, { tags: (shown?.tags ?? []).map(String).filter((t) => t !== tagId) });
          }
        }),
      );
      if (refusals.length === 0) return;
      const refused = refusals.map((r) => r.id);
      console.warn('[batchAddTag] refused, rolling back', refused, refusals[0]?.error);
      throw new BatchTagRefusedError(refused, refusals[0]?.error);
    },
  };
}
