// Drains the offline queues once the server is back: notebooks first (so notes can be filed in
// notebooks made offline), then note operations in queue order. An operation leaves the queue
// when the server took it, when it turned out to be unnecessary, or when it became a conflict
// the merge flow owns, or when the server refused it for good; a transient failure leaves it for
// the next run. Nothing the user wrote is dropped here: words the server will not take where they
// were become a recovered copy (a new note), or stay on this device as a conflicted copy.

import { getErrorCode, getErrorData, getErrorStatus } from '../../api/errors';
import { notebookApi } from '../../api/clients/library';
import { adoptServerNotebook, fromServerNotebook, runNotebookCreation, sendingNotebookChange } from './library-actions';
import { noteApi } from '../../api/clients/notes';
import { isTempId, isLocalId, newLocalNoteId } from '../../offline/ids';
import { fromServerNote, keepQueuedFields } from '../../offline/records';
import { isCallerRefused, isDefinitiveRejection } from '../../offline/rejection';
import { queuedNoteIds, replaceInList, withClientId, type NotesContext } from './context';
import { saveConflictedCopyBeforeDelete } from './notes-actions';
import type { CachedNote, ConflictRecord, NoteOp, NoteRecord, NotebookOp, NotebookRecord } from './types';

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/**
 * The run cannot go on: no answer at all (the rest would fail the same way), the session is no
 * longer accepted (everything waits for the next sign-in instead of being judged refused), or the
 * server turns this page or host name away (everything waits until it is let in again).
 */
const stopsRun = (error: unknown): boolean => {
  const status = getErrorStatus(error);
  return status === undefined || status === 401 || isCallerRefused(error);
};

/** The server refused this request for good: sending it again would get the same answer. */
const refusedForGood = (error: unknown): boolean => isDefinitiveRejection(error) && getErrorStatus(error) !== 401 && getErrorStatus(error) !== 409;

class ServerGone extends Error {}

// The offline database a run started with. Another user signing in (or out) switches the page
// to another database: what this run read is not sent with the new account's token.
const runDatabase = new WeakMap<NotesContext, string | null>();
function stopIfOwnerChanged(ctx: NotesContext): void {
  if (runDatabase.has(ctx) && runDatabase.get(ctx) !== ctx.db.databaseName()) throw new ServerGone();
}

// One run at a time per store; the flag is taken before the first await.
const running = new WeakSet<NotesContext>();

export async function drainPendingOps(ctx: NotesContext): Promise<void> {
  if (running.has(ctx) || ctx.get().syncingPending) return;
  running.add(ctx);
  runDatabase.set(ctx, ctx.db.databaseName());
  try {
    await drain(ctx);
  } finally {
    running.delete(ctx);
    runDatabase.delete(ctx);
  }
}

/** What one run learns about notebooks: server ids of temporary ones, and the ones that cannot be. */
interface NotebookMap {
  /** Temporary notebook id → server id (this run and earlier ones of the page). */
  ids: Map<string, string>;
  /** Temporary notebooks the server refused to create; their notes are filed elsewhere. */
  refused: Set<string>;
}

async function drain(ctx: NotesContext): Promise<void> {
  const { get, set, db } = ctx;
  const noteOps = await db.listNoteOps().catch(() => [] as NoteOp[]);
  const notebookOps = await db.listNotebookOps().catch(() => [] as NotebookOp[]);
  if (noteOps.length === 0 && notebookOps.length === 0) {
    ctx.queued = new Set();
    set({ hasPending: false });
    return;
  }
  set({ syncingPending: true });
  try {
    const notebooks: NotebookMap = { ids: new Map(ctx.notebookServerIdOf), refused: new Set() };
    const notebookIds = notebooks.ids;
    try {
      await drainNotebooks(ctx, notebooks);
      if (notebookIds.size > 0) {
        set((state) => ({ notes: state.notes.map((note) => (note.notebook_id && notebookIds.has(note.notebook_id) ? { ...note, notebook_id: notebookIds.get(note.notebook_id) ?? null } : note)) }));
      }
      await drainNotes(ctx, notebooks);
    } catch (error) {
      if (!(error instanceof ServerGone)) throw error;
    }
    // A local record written back by an edit racing its own creation is stale once mapped.
    for (const localId of ctx.serverIdOf.keys()) {
      const stale = await db.getCachedNote(localId).catch(() => null);
      if (stale) await db.deleteCachedNote(localId).catch(() => undefined);
    }
    const left = await db.listNoteOps().catch(() => null);
    const leftNotebooks = await db.listNotebookOps().catch(() => null);
    if (left) ctx.queued = new Set(left.map((op) => op.noteId));
    set({ hasPending: (left?.length ?? 1) > 0 || (leftNotebooks?.length ?? 1) > 0 });
    if (ctx.isOnline()) {
      await get().fetchNotes({}, { force: true }).catch(() => undefined);
      void get().fetchNotebooks(get().currentShelfId).catch(() => undefined);
      void get().fetchShelves().catch(() => undefined);
    }
  } finally {
    set({ syncingPending: false });
  }
}

/** A notebook the server will not create: its queue goes and so does the local record. */
async function dropRefusedNotebook(ctx: NotesContext, notebooks: NotebookMap, id: string, error: unknown): Promise<void> {
  console.warn('[syncPendingOps] notebook create rejected (4xx), dropped; its notes go to the first notebook', id, getErrorStatus(error));
  notebooks.refused.add(id);
  await ctx.db.clearNotebookOps(id).catch(() => undefined);
  await ctx.db.deleteCachedNotebook(id).catch(() => undefined);
  ctx.set((state) => ({ notebooks: state.notebooks.filter((nb) => nb.id !== id) }));
}

async function drainNotebooks(ctx: NotesContext, notebooks: NotebookMap): Promise<void> {
  const { db, set } = ctx;
  const ids = notebooks.ids;
  const translate = (id: string | null | undefined): string | null => (id === null || id === undefined ? null : (ids.get(String(id)) ?? String(id)));
  let progress = true;
  let ops = await db.listNotebookOps().catch(() => [] as NotebookOp[]);
  while (ops.length > 0 && progress) {
    progress = false;
    for (const queued of ops) {
      stopIfOwnerChanged(ctx);
      const op = { ...queued, data: { ...queued.data } };
      const target = translate(op.notebookId) as string;
      try {
        if (op.op === 'create') {
          if (notebooks.refused.has(op.notebookId)) continue;
          const rawParent = op.data.parent_id === null || op.data.parent_id === undefined ? null : String(op.data.parent_id);
          if (rawParent !== null && notebooks.refused.has(rawParent)) {
            // Its parent will never exist: neither will it, and its notes are filed elsewhere too.
            await dropRefusedNotebook(ctx, notebooks, op.notebookId, null);
            progress = true;
            continue;
          }
          const parent = translate(rawParent);
          if (parent !== null && isTempId(parent)) continue;
          // A creation the store already sends is awaited, never sent twice.
          let failure: unknown = null;
          const serverId = await runNotebookCreation(ctx, op.notebookId, async () => {
            try {
              const created = await notebookApi.create<NotebookRecord>({ shelf_id: op.data.shelf_id, name: op.data.name, parent_id: parent });
              const record = { ...created, id: String(created.id), shelf_id: created.shelf_id === null || created.shelf_id === undefined ? null : String(created.shelf_id), parent_id: parent };
              await adoptServerNotebook(ctx, op.notebookId, record);
              return record.id;
            } catch (error) {
              failure = error;
              return op.notebookId;
            }
          });
          if (failure !== null) {
            if (!refusedForGood(failure)) throw failure;
            await dropRefusedNotebook(ctx, notebooks, op.notebookId, failure);
            progress = true;
            continue;
          }
          if (isTempId(serverId)) continue;
          ids.set(op.notebookId, serverId);
          progress = true;
          continue;
        } else if (op.op === 'update') {
          if (notebooks.refused.has(op.notebookId)) continue;
          if (isTempId(target)) continue;
          await sendingNotebookChange(ctx, target, () => replayNotebookUpdate(ctx, op, target, translate));
          progress = true;
          continue;
        } else if (!isTempId(target)) {
          try {
            await notebookApi.delete(target);
          } catch (error) {
            if (getErrorStatus(error) === 404) console.info('[syncPendingOps] notebook delete got 404 (already gone), treating as success');
            else if (refusedForGood(error) || getErrorStatus(error) === 409) console.warn('[syncPendingOps] notebook delete rejected (4xx), dropping retry, keeping local record');
            else throw error;
          }
          await db.deleteCachedNotebook(target).catch(() => undefined);
          set((state) => ({ notebooks: state.notebooks.filter((nb) => nb.id !== target) }));
        }
        if (op.id !== undefined) await db.deleteNotebookOp(op.id).catch(() => undefined);
        progress = true;
      } catch (error) {
        console.warn('[syncPendingOps] notebook op failed, retry later', op, error);
        if (stopsRun(error)) throw new ServerGone();
      }
    }
    ops = await db.listNotebookOps().catch(() => [] as NotebookOp[]);
  }
}

/**
 * Sends a queued notebook update as it waits now, not as the replay first listed it: what the
 * store sent meanwhile is gone from it, and a newer rename or move merged into it is sent instead
 * of the older one. Only what was sent leaves the queue; a change merged in while it was on its
 * way stays for the next replay.
 */
async function replayNotebookUpdate(ctx: NotesContext, listed: NotebookOp, target: string, translate: (id: string | null | undefined) => string | null): Promise<void> {
  const { db } = ctx;
  const current = (await db.listNotebookOps()).find((op) => op.id === listed.id && op.op === 'update');
  if (!current || Object.keys(current.data).length === 0) return;
  const data = { ...current.data };
  // A rename and a move merged into one queued update: each part goes its own way, and a move
  // sends only the fields it changes (a missing parent is not "to the top").
  const { shelf_id: shelfId, parent_id: parentId, ...fields } = data;
  let answer: NotebookRecord | null = null;
  try {
    if ('shelf_id' in data || 'parent_id' in data) {
      answer = await notebookApi.move<NotebookRecord>(target, {
        ...('shelf_id' in data ? { shelf_id: shelfId as string | null } : {}),
        ...('parent_id' in data ? { parent_id: translate(parentId as string | null) } : {}),
      });
    }
    if (Object.keys(fields).length > 0) answer = await notebookApi.update<NotebookRecord>(target, fields);
  } catch (error) {
    // A rename or move of a notebook gone elsewhere, or one the server will not allow:
    // nothing to keep but a name, and the next notebook refresh shows the server's.
    if (!refusedForGood(error)) throw error;
    console.warn('[syncPendingOps] notebook update rejected (4xx), dropped', target, getErrorStatus(error));
    answer = null;
  }
  const left = await db.settleNotebookUpdate(listed.notebookId, data).catch(() => ({}));
  if (left === null && answer && typeof answer === 'object' && answer.id !== undefined) {
    // Nothing waits for it any more: the server's record is what this device shows and keeps.
    const record = fromServerNotebook(answer as Record<string, unknown> & { id: unknown });
    await db.saveServerNotebook(target, record).catch(() => undefined);
    ctx.set((state) => ({ notebooks: state.notebooks.map((nb) => (nb.id === target ? { ...nb, ...record, syncStatus: 'synced' } : nb)) }));
  }
}

/** Takes the operation out of the queue with whatever was merged into it while it was sent. */
async function takeLatest(ctx: NotesContext, op: NoteOp): Promise<NoteOp> {
  if (op.id === undefined) return op;
  const latest = await ctx.db.takeNoteOp(op.id);
  return latest ? { ...latest, data: { ...op.data, ...latest.data } } : op;
}

/** The operation as it is queued now (edits may have merged into it), left in the queue. */
async function readLatest(ctx: NotesContext, op: NoteOp): Promise<NoteOp> {
  if (op.id === undefined) return op;
  const queued = (await ctx.db.listNoteOps().catch(() => [] as NoteOp[])).find((entry) => entry.id === op.id);
  return queued ? { ...queued, data: { ...op.data, ...queued.data } } : op;
}

/**
 * Keeps content the server would not take as the local side of a conflict (never queued), with
 * the revision it was typed on (`wordsBase`, when the edit named one): a save of these words
 * must meet the merge, not replace a newer revision (a merge finished meanwhile, say) they lack.
 */
async function keepConflictedCopy(ctx: NotesContext, noteId: string, content: string, record: ConflictRecord, wordsBase?: unknown): Promise<void> {
  const { db, set, get, memory } = ctx;
  const now = Date.now();
  const fallback = (memory.get(noteId) as CachedNote | undefined) ?? (get().notes.find((n) => n.id === noteId) as CachedNote | undefined);
  // One transaction: words queued since this content was read stay the record's (they are newer).
  const stored = await db
    .updateCachedNote(noteId, (cached, queued) => {
      const known = cached ?? fallback;
      const kept = {
        ...(known ?? { id: noteId, notebook_id: null, title: '', created_at: now, serverUpdatedAt: 0 }),
        content,
        ...(isNumber(wordsBase) ? { baseRev: wordsBase } : {}),
        dirty: true,
        conflicted: true,
        updated_at: now,
        syncStatus: 'pending_update',
      } as CachedNote;
      return { ...keepQueuedFields(kept, cached, queued), conflicted: true };
    })
    .catch(() => null);
  if (stored) content = stored.content;
  // Memory and the open note hold these words now, so they take the revision the words come from.
  const base = stored ? stored.baseRev : wordsBase;
  const words = { content, dirty: true, conflicted: true, ...(isNumber(base) ? { baseRev: base } : {}) };
  memory.set(noteId, { ...(memory.get(noteId) ?? stored ?? fallback ?? { id: noteId, notebook_id: null, title: '', created_at: now }), ...words } as CachedNote);
  set({ conflict: record });
  if (get().currentNoteId === noteId) {
    set((state) => ({ currentNote: state.currentNote ? { ...state.currentNote, ...words } : state.currentNote }));
    ctx.deps.replayHooks?.emitConflict?.(record);
  }
}

// Cache and queue writes that follow successful requests of the running drain.
const pendingWrites = new WeakMap<NotesContext, Promise<unknown>[]>();

async function drainNotes(ctx: NotesContext, notebooks: NotebookMap): Promise<void> {
  const writes: Promise<unknown>[] = [];
  pendingWrites.set(ctx, writes);
  try {
    await drainNoteOps(ctx, notebooks);
  } finally {
    await Promise.all(writes);
    pendingWrites.delete(ctx);
  }
}

async function drainNoteOps(ctx: NotesContext, notebooks: NotebookMap): Promise<void> {
  const ops = await settleOrphans(ctx, await ctx.db.listNoteOps().catch(() => [] as NoteOp[]));
  // Once an operation of a note fails, its later operations wait too: order per note is kept.
  const held = new Set<string>();
  for (const queued of ops) {
    stopIfOwnerChanged(ctx);
    const op: NoteOp = { ...queued, data: { ...queued.data } };
    if (held.has(op.noteId)) continue;
    try {
      const done = await replayNoteOp(ctx, op, notebooks);
      if (!done) held.add(op.noteId);
    } catch (error) {
      held.add(op.noteId);
      console.warn('[syncPendingOps] op failed, will retry later', op, error);
      if (stopsRun(error)) throw new ServerGone();
    }
  }
}

/**
 * Operations of a local note whose creation is no longer queued (a save of its last words that
 * came after its delete, or a stale list that showed it and it was edited again): with a queued
 * delete they all go; without one, the first becomes the note's creation so the edit reaches the
 * server. A note deleted on this device (its record gone or marked deleted) is created only to go
 * to the trash at once: its late words are kept there, and the note does not come back.
 */
async function settleOrphans(ctx: NotesContext, ops: NoteOp[]): Promise<NoteOp[]> {
  const created = new Set(ops.filter((op) => op.op === 'create').map((op) => op.noteId));
  const orphans = new Map<string, NoteOp[]>();
  for (const op of ops) {
    if (isLocalId(op.noteId) && !created.has(op.noteId) && !ctx.serverIdOf.has(op.noteId)) orphans.set(op.noteId, [...(orphans.get(op.noteId) ?? []), op]);
  }
  if (orphans.size === 0) return ops;
  const replaced = new Map<number, NoteOp>();
  const dropped = new Set<number>();
  for (const [noteId, group] of orphans) {
    if (group.some((op) => op.op === 'delete')) {
      for (const op of group) if (op.id !== undefined) dropped.add(op.id);
      await ctx.db.deleteCachedNote(noteId).catch(() => undefined);
      continue;
    }
    const cached = await ctx.db.getCachedNote(noteId).catch(() => null);
    const deletedHere = !cached || Number(cached.is_deleted) === 1;
    const data = { ...(cached ?? {}), ...Object.assign({}, ...group.map((op) => op.data)), ...(deletedHere ? { is_deleted: 1 } : {}) } as Record<string, unknown>;
    const [first, ...rest] = group;
    if (!first || first.id === undefined) continue;
    const create: NoteOp = { ...first, op: 'create', data };
    await ctx.db.updateNoteOp(create);
    // The record follows its queue: a later delete must see a note that never reached the server.
    if (cached && cached.syncStatus !== 'pending_create') await ctx.db.putCachedNote({ ...cached, syncStatus: 'pending_create' }).catch(() => undefined);
    replaced.set(first.id, create);
    for (const op of rest) if (op.id !== undefined) dropped.add(op.id);
  }
  for (const id of dropped) await ctx.db.deleteNoteOp(id).catch(() => undefined);
  return ops.filter((op) => op.id === undefined || !dropped.has(op.id)).map((op) => (op.id !== undefined && replaced.has(op.id) ? (replaced.get(op.id) as NoteOp) : op));
}

/** Sends one operation; false when it must wait (its note or notebook is not on the server yet). */
async function replayNoteOp(ctx: NotesContext, op: NoteOp, notebooks: NotebookMap): Promise<boolean> {
  if (op.op === 'create') return replayCreate(ctx, op, notebooks);
  const target = ctx.serverIdOf.get(op.noteId) ?? op.noteId;
  if (isLocalId(target) || isTempId(target)) return false;
  if (op.op === 'delete') return replayDelete(ctx, op, target);
  return replayUpdate(ctx, op, target);
}

async function replayDelete(ctx: NotesContext, op: NoteOp, target: string): Promise<boolean> {
  const { db } = ctx;
  let refused = false;
  stopIfOwnerChanged(ctx);
  try {
    await saveConflictedCopyBeforeDelete(ctx, target);
    await noteApi.softDelete(target);
  } catch (error) {
    if (getErrorStatus(error) !== 404) {
      if (!refusedForGood(error)) throw error;
      console.warn('[syncPendingOps] note delete rejected (4xx), dropped; the note stays', target, getErrorStatus(error));
      refused = true;
    }
  }
  const cached = refused ? await db.getCachedNote(target).catch(() => null) : null;
  // A kept conflicted copy the server took neither as a save nor as a delete stays visible.
  if (cached?.conflicted) await db.putCachedNote({ ...cached, is_deleted: 0, syncStatus: 'pending_update' }).catch(() => undefined);
  else await db.deleteCachedNote(target).catch(() => undefined);
  if (op.id !== undefined) await db.deleteNoteOp(op.id);
  return true;
}

/** The user's words of a note as a new note takes them. */
interface Words {
  title: string;
  content: string;
  type: string;
}

/** A note the server created from words it would not take where they were. */
interface Placed {
  created: Record<string, unknown> & { id: string };
  sent: Words & { notebook_id: string };
}

const textOf = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);
const typeOf = (value: unknown): string => (typeof value === 'string' && value !== '' ? value : 'note');

/** The title of a note that holds words the server refused where they were. */
export function recoveredTitle(template: string, title: string, untitled: string): string {
  const shown = title.trim() === '' ? untitled : title;
  const pattern = template.includes('{{title}}') ? template : '{{title}} (recovered copy)';
  return pattern.split('{{title}}').join(shown);
}

function recoveredTitleIn(ctx: NotesContext, title: string): string {
  return recoveredTitle(ctx.translate('editor.recoveredCopyTitle', '{{title}} (recovered copy)'), title, ctx.translate('noteList.untitled', 'Untitled'));
}

/** The first notebook (server order) notes can be filed in, other than the excluded ones. */
async function firstNotebook(exclude: readonly (string | null)[]): Promise<string | null> {
  const list = await notebookApi.list<NotebookRecord>();
  const found = list.find((nb) => !nb.is_smart && !exclude.includes(String(nb.id)));
  return found ? String(found.id) : null;
}

/**
 * Files words the server would not take where they were as a new note titled as a recovered
 * copy: in `preferred` when given, else (or when that is refused as well) in the first notebook.
 * Null when no notebook takes it; failures without a verdict propagate, so the operation stays.
 */
async function placeRecoveredCopy(ctx: NotesContext, words: Words, preferred: string | null, except: string | null): Promise<Placed | null> {
  const title = recoveredTitleIn(ctx, words.title);
  const attempt = async (notebookId: string): Promise<Placed | null> => {
    const sent = { notebook_id: notebookId, title, content: words.content, type: words.type };
    try {
      return { created: fromServerNote(await noteApi.create(sent)), sent };
    } catch (error) {
      if (refusedForGood(error)) return null;
      throw error;
    }
  };
  if (preferred !== null && !isTempId(preferred) && !isLocalId(preferred)) {
    const placed = await attempt(preferred);
    if (placed) return placed;
  }
  const first = await firstNotebook([preferred, except]);
  return first === null ? null : attempt(first);
}

/** A temporary notebook that will never reach the server (refused, or its creation is gone). */
async function notebookLost(ctx: NotesContext, notebooks: NotebookMap, id: string): Promise<boolean> {
  if (notebooks.refused.has(id)) return true;
  if (ctx.notebookCreations.has(id) || ctx.notebookServerIdOf.has(id)) return false;
  const ops = await ctx.db.listNotebookOps().catch(() => null);
  return ops !== null && !ops.some((op) => op.op === 'create' && op.notebookId === id);
}

/**
 * A note made on this device that no notebook on the server takes: it stays here, marked as a
 * conflicted copy, and leaves the queue. An edit of it later queues it again.
 */
async function keepOnDeviceOnly(ctx: NotesContext, noteId: string): Promise<void> {
  const { db, set, memory } = ctx;
  const ops = (await db.listNoteOps().catch(() => [] as NoteOp[])).filter((op) => op.noteId === noteId);
  const cached = await db.getCachedNote(noteId).catch(() => null);
  const queued = Object.assign({}, ...ops.map((op) => op.data)) as Record<string, unknown>;
  const kept = { ...queued, ...(cached ?? {}), id: noteId, syncStatus: 'pending_create', serverUpdatedAt: 0, dirty: true, conflicted: true } as CachedNote;
  await db.putCachedNote(kept).catch(() => undefined);
  for (const op of ops) if (op.id !== undefined) await db.deleteNoteOp(op.id).catch(() => undefined);
  (await queuedNoteIds(ctx)).delete(noteId);
  const remembered = memory.get(noteId);
  if (remembered) memory.set(noteId, { ...remembered, conflicted: true });
  set((state) => ({
    notes: replaceInList(state.notes, noteId, (n) => ({ ...n, conflicted: true })),
    ...(state.currentNote?.id === noteId ? { currentNote: { ...state.currentNote, conflicted: true } } : {}),
  }));
  console.warn('[syncPendingOps] no notebook on the server takes this note; it stays on this device', noteId);
}

async function replayCreate(ctx: NotesContext, op: NoteOp, notebooks: NotebookMap): Promise<boolean> {
  // Deleted since this run read the queue: its creation left the queue with the delete.
  if (op.id !== undefined && !(await ctx.db.listNoteOps().catch(() => [op])).some((queued) => queued.id === op.id)) return true;
  // A delete meanwhile waits for the answer and deletes the created note on the server.
  let settle!: (id: string) => void;
  const creation = new Promise<string>((resolve) => (settle = resolve));
  ctx.replayCreations.set(op.noteId, creation);
  try {
    return await sendCreate(ctx, op, notebooks);
  } finally {
    if (ctx.replayCreations.get(op.noteId) === creation) ctx.replayCreations.delete(op.noteId);
    settle(ctx.serverIdOf.get(op.noteId) ?? op.noteId);
  }
}

async function sendCreate(ctx: NotesContext, op: NoteOp, notebooks: NotebookMap): Promise<boolean> {
  const { db, set, memory } = ctx;
  const rawNotebook = op.data.notebook_id === undefined || op.data.notebook_id === null ? null : String(op.data.notebook_id);
  const notebookId = rawNotebook === null ? null : (notebooks.ids.get(rawNotebook) ?? ctx.notebookServerIdOf.get(rawNotebook) ?? rawNotebook);
  const lost = notebookId !== null && isTempId(notebookId) && (await notebookLost(ctx, notebooks, notebookId));
  if (notebookId !== null && isTempId(notebookId) && !lost) return false;
  const words: Words = { title: textOf(op.data.title) ?? '', content: textOf(op.data.content) ?? '', type: typeOf(op.data.type) };
  let placed: Placed | null = null;
  if (!lost) {
    const sent = { notebook_id: notebookId as string, ...words };
    stopIfOwnerChanged(ctx);
    try {
      placed = { created: fromServerNote(await noteApi.create(sent)), sent };
    } catch (error) {
      if (!refusedForGood(error)) throw error;
      console.warn('[syncPendingOps] note create rejected (4xx), filing it as a recovered copy', op.noteId, getErrorStatus(error), getErrorCode(error));
    }
  }
  placed ??= await placeRecoveredCopy(ctx, words, null, notebookId);
  if (!placed) {
    await keepOnDeviceOnly(ctx, op.noteId);
    return true;
  }
  const { created, sent } = placed;
  const serverId = created.id;
  ctx.serverIdOf.set(op.noteId, serverId);
  const record = { ...created, content: sent.content, syncStatus: 'synced', serverUpdatedAt: Number(created.updated_at) || 0, dirty: false } as CachedNote;
  if (isNumber(created.rev)) record.baseRev = created.rev;
  // Later edits are told from what the local note held, not from a recovered copy's title or place.
  const requeued = await db.replaceLocalNote(op.noteId, serverId, record, { ...sent, title: words.title, notebook_id: rawNotebook }).catch(() => null);
  if (requeued?.op === 'delete') {
    // Deleted on this device while the creation was on its way: the created note goes too.
    memory.delete(op.noteId);
    const queued = await queuedNoteIds(ctx);
    queued.delete(op.noteId);
    queued.add(serverId);
    set((state) => ({
      notes: state.notes.filter((n) => n.id !== op.noteId && n.id !== serverId),
      ...(state.currentNoteId === op.noteId ? { currentNoteId: null, currentNote: null } : {}),
    }));
    await replayDelete(ctx, requeued, serverId);
    queued.delete(serverId);
    return true;
  }
  const shown: NoteRecord = requeued && requeued.op === 'update' ? { ...record, ...requeued.data, dirty: typeof requeued.data.content === 'string' } : record;
  const local = memory.get(op.noteId);
  memory.delete(op.noteId);
  memory.set(serverId, local && requeued ? { ...shown, content: local.content } : shown);
  const queued = await queuedNoteIds(ctx);
  queued.delete(op.noteId);
  if (requeued) queued.add(serverId);
  // Deleted while its creation was on its way: it is not shown again (the delete follows).
  const gone = ctx.deletedCreations.has(op.noteId);
  set((state) => ({
    notes: gone ? state.notes.filter((n) => n.id !== op.noteId) : state.notes.some((n) => n.id === op.noteId) ? replaceInList(state.notes, op.noteId, (n) => ({ ...n, ...shown, content: n.content })) : state.notes,
    ...(!gone && state.currentNoteId === op.noteId ? { currentNoteId: serverId, currentNote: { ...(state.currentNote ?? shown), ...shown, content: state.currentNote?.content ?? shown.content } } : {}),
  }));
  return true;
}

async function replayUpdate(ctx: NotesContext, op: NoteOp, target: string, retried = false): Promise<boolean> {
  const { db, set } = ctx;
  const hooks = ctx.deps.replayHooks;
  if (typeof op.data.content === 'string' && hooks?.slimContent) {
    try {
      const slim = await hooks.slimContent(op.data.content, target);
      if (slim.changed) {
        op.data.content = slim.content;
        await db.updateNoteOp(op).catch(() => undefined);
      }
    } catch {
      // Sent as it is.
    }
  }
  const content = typeof op.data.content === 'string' ? op.data.content : null;
  let meta: Awaited<ReturnType<typeof noteApi.getMeta>> | null = null;
  let gone = false;
  // An edit that names its base revision is arbitrated by the server itself (409 when stale);
  // only edits without one need the server's time to decide.
  if (content !== null && op.data.base_rev === undefined) {
    try {
      meta = await noteApi.getMeta(target);
    } catch (error) {
      if (getErrorStatus(error) === 404) gone = true;
      else if (stopsRun(error)) throw error;
    }
  }
  if (gone) return recreateGoneNote(ctx, op, target);
  const queuedAt = Number(op.data.updated_at) || 0;
  if (content !== null && meta && op.data.base_rev === undefined && queuedAt < (Number(meta.updated_at) || 0)) {
    // The server changed the note after this edit was made and the edit names no base: keep it
    // beside the server's copy instead of overwriting or dropping either.
    const latest = await takeLatest(ctx, op);
    const kept = typeof latest.data.content === 'string' ? latest.data.content : content;
    await keepConflictedCopy(ctx, target, kept, { noteId: target, headRev: Number(meta.rev) || 0, oursVersionId: '', at: Date.now() }, latest.data.base_rev);
    return true;
  }
  const body: Record<string, unknown> = { ...op.data };
  if (content !== null && body.device_id === undefined && ctx.deps.deviceId) body.device_id = ctx.deps.deviceId();
  let answer: Record<string, unknown>;
  // Whatever this run read (before awaiting the server's meta) is sent with the account it belongs to.
  stopIfOwnerChanged(ctx);
  try {
    answer = fromServerNote({ id: target, ...(await noteApi.update(target, withClientId(ctx, body))) });
  } catch (error) {
    const status = getErrorStatus(error);
    if (status === 409) {
      await settleConflict(ctx, op, target, content, error);
      return true;
    }
    if (status === 404 && getErrorCode(error) !== 'NOTEBOOK_NOT_FOUND') return recreateGoneNote(ctx, op, target);
    if (!refusedForGood(error)) throw error;
    return recoverRefusedUpdate(ctx, op, target, error, retried);
  }
  const rev = isNumber(answer.rev) ? answer.rev : undefined;
  // Bookkeeping runs beside the next request; the run waits for all of it before it ends.
  const bookkeeping = db.finishSentUpdate(op.id, body, target, answer).then(({ left }) => {
    if (content === null || rev === undefined) return;
    const align = { baseRev: rev, ...(left ? {} : { dirty: false }) };
    // Only a copy whose words come from what was sent builds on the new revision: the sent words
    // themselves, or words typed on top of them that still wait in the queue. Anything else (an
    // editor showing another window's words) keeps its base, so its next save meets a 409.
    const descends = (record: NoteRecord | null | undefined): boolean =>
      record !== null && record !== undefined && (record.content === content || (left !== null && typeof left.data.content === 'string' && record.content === left.data.content));
    set((state) => ({
      notes: replaceInList(state.notes, target, (n) => ({ ...n, rev, updated_at: Number(answer.updated_at) || n.updated_at })),
      ...(state.currentNote?.id === target && descends(state.currentNote) ? { currentNote: { ...state.currentNote, ...align, rev } } : {}),
    }));
    const remembered = ctx.memory.get(target);
    if (remembered && descends(remembered)) ctx.memory.set(target, { ...remembered, ...align, rev });
  });
  pendingWrites.get(ctx)?.push(bookkeeping.catch(() => undefined));
  return true;
}

async function settleConflict(ctx: NotesContext, op: NoteOp, target: string, content: string | null, error: unknown): Promise<void> {
  const { db } = ctx;
  const latest = await takeLatest(ctx, op);
  const sentContent = content;
  // An edit merged into the operation while it was on its way belongs to the kept copy too.
  if (typeof latest.data.content === 'string') content = latest.data.content;
  const body = (getErrorData(error) ?? {}) as { head_rev?: unknown; ours_version_id?: unknown };
  const headRev = isNumber(body.head_rev) ? body.head_rev : 0;
  let handled = false;
  let alignedRev = 0;
  if (content !== null && ctx.deps.replayHooks?.settleFalseConflict) {
    try {
      const result = await ctx.deps.replayHooks.settleFalseConflict(target, sentContent ?? content);
      handled = result.handled;
      if (handled) {
        const rev = result.alignedRev ?? headRev;
        alignedRev = rev;
        const cached = await db.getCachedNote(target).catch(() => null);
        if (rev && cached && cached.content === content && content === sentContent) await db.putCachedNote({ ...cached, baseRev: rev, dirty: false, syncStatus: 'synced' }).catch(() => undefined);
        console.info('[syncPendingOps] 撞 409 但内容与服务端 head 等价(假冲突), 已对齐 baseRev 并按成功出队; 服务端记录清理=', result.serverCleared, target);
      }
    } catch {
      console.warn('[syncPendingOps] 假冲突探测失败, 按常规冲突处理');
    }
  }
  if (!handled) {
    const record: ConflictRecord = { noteId: target, headRev, oursVersionId: typeof body.ours_version_id === 'string' ? body.ours_version_id : '', at: Date.now() };
    if (content !== null) await keepConflictedCopy(ctx, target, content, record, latest.data.base_rev);
    else ctx.set({ conflict: record });
    console.warn('[syncPendingOps] 重传撞冲突(409), 已出队并转交合并流程', target);
  } else if (content !== sentContent && content !== null) {
    // The sent part matched the head; the newer part, typed on top of it, still has to go, and
    // builds on the revision the sent words now match (when known).
    const { base_rev: _stale, ...rest } = latest.data;
    const data = alignedRev ? { ...rest, base_rev: alignedRev } : rest;
    await db.queueNoteOp({ noteId: latest.noteId, op: 'update', data, createdAt: Date.now() }).catch(() => undefined);
    if (alignedRev) {
      const newer = content;
      const cached = await db.getCachedNote(target).catch(() => null);
      if (cached && cached.content === newer) await db.putCachedNote({ ...cached, baseRev: alignedRev }).catch(() => undefined);
      const remembered = ctx.memory.get(target);
      if (remembered && remembered.content === newer) ctx.memory.set(target, { ...remembered, baseRev: alignedRev });
      ctx.set((state) => (state.currentNote?.id === target && state.currentNote.content === newer ? { currentNote: { ...state.currentNote, baseRev: alignedRev } } : {}));
    }
  }
}

/** Fields of an update that file or flag a note rather than hold the user's words. */
const FILING_FIELDS = ['notebook_id', 'tags', 'starred', 'pinned', 'color', 'type', 'next_remind_at', 'resolve_conflict'];
const hasWords = (data: Record<string, unknown>): boolean => typeof data.content === 'string' || typeof data.title === 'string';

/**
 * The server refused an update for good (a notebook or tag gone elsewhere, not allowed, too
 * large…). The words go once more without the filing fields; when they are refused themselves
 * they become a recovered copy. Either way the operation leaves the queue.
 */
async function recoverRefusedUpdate(ctx: NotesContext, sentOp: NoteOp, target: string, error: unknown, retried: boolean): Promise<boolean> {
  const op = await readLatest(ctx, sentOp);
  const filing = FILING_FIELDS.filter((field) => field in op.data);
  console.warn('[syncPendingOps] note update rejected (4xx)', target, getErrorStatus(error), getErrorCode(error), filing);
  if (!hasWords(op.data)) {
    // Only filing or flags: nothing the user wrote is lost, and the next list shows the server's.
    await takeLatest(ctx, op);
    await forgetLocalChange(ctx, target);
    return true;
  }
  if (!retried && filing.length > 0) {
    const data = { ...op.data };
    for (const field of filing) delete data[field];
    const words: NoteOp = { ...op, data };
    await ctx.db.updateNoteOp(words).catch(() => undefined);
    return replayUpdate(ctx, words, target, true);
  }
  const { db, memory, get } = ctx;
  const cached = await db.getCachedNote(target).catch(() => null);
  const known = cached ?? memory.get(target) ?? get().notes.find((n) => n.id === target);
  const words: Words = {
    title: textOf(op.data.title) ?? known?.title ?? '',
    content: textOf(op.data.content) ?? known?.content ?? '',
    type: typeOf(known?.type),
  };
  const placed = await placeRecoveredCopy(ctx, words, known?.notebook_id ?? null, null);
  if (placed) {
    await adoptRecoveredCopy(ctx, op, target, placed, words, false);
    console.warn('[syncPendingOps] the refused edit was kept as a new note', target, placed.created.id);
    return true;
  }
  // No notebook takes the words either: they stay as the local side of a conflict.
  const latest = await takeLatest(ctx, op);
  await keepConflictedCopy(ctx, target, textOf(latest.data.content) ?? words.content, { noteId: target, headRev: 0, oursVersionId: '', at: Date.now() }, latest.data.base_rev);
  return true;
}

/** Drops what this device changed of a note the server keeps as it is (the next list shows it). */
async function forgetLocalChange(ctx: NotesContext, id: string): Promise<void> {
  const cached = await ctx.db.getCachedNote(id).catch(() => null);
  if (cached && !cached.conflicted) {
    await ctx.db.deleteCachedNote(id).catch(() => undefined);
    ctx.memory.delete(id);
  }
}

/**
 * The recovered copy of a note's words takes the note's place on this device: in the list (in
 * front of it when the note still exists), in the cache and as the open note. Words typed while
 * the copy was being created go to it as an update.
 */
async function adoptRecoveredCopy(ctx: NotesContext, op: NoteOp, target: string, placed: Placed, source: Words, gone: boolean): Promise<void> {
  const { db, set, memory } = ctx;
  const { created, sent } = placed;
  // Taken out of the queue only now: a creation that got no answer is tried again next run.
  const latest = await takeLatest(ctx, op);
  const later: Record<string, unknown> = {};
  for (const field of ['title', 'content'] as const) {
    if (typeof latest.data[field] === 'string' && latest.data[field] !== source[field]) later[field] = latest.data[field];
  }
  const record = { ...created, content: sent.content, syncStatus: 'synced', serverUpdatedAt: Number(created.updated_at) || 0, dirty: false } as CachedNote;
  if (isNumber(created.rev)) record.baseRev = created.rev;
  // Only a note that is gone sends its later saves to the copy; one that exists keeps its own.
  if (gone) ctx.serverIdOf.set(target, created.id);
  if (Object.keys(later).length > 0) {
    const data: Record<string, unknown> = { ...later, updated_at: Number(latest.data.updated_at) || Date.now() };
    if (typeof later.content === 'string' && isNumber(created.rev)) data.base_rev = created.rev;
    await db.queueNoteOp({ noteId: created.id, op: 'update', data, createdAt: Date.now() }).catch(() => undefined);
    (await queuedNoteIds(ctx)).add(created.id);
    Object.assign(record, later, { syncStatus: 'pending_update', dirty: typeof later.content === 'string' });
  }
  await db.putCachedNote(record).catch(() => undefined);
  memory.set(created.id, record);
  set((state) => ({
    notes: gone ? replaceInList(state.notes, target, () => record) : [record, ...state.notes.filter((n) => n.id !== created.id)],
    ...(state.currentNoteId === target ? { currentNoteId: created.id, currentNote: record } : {}),
  }));
  if (gone) {
    memory.delete(target);
    await db.deleteCachedNote(target).catch(() => undefined);
  } else {
    await forgetLocalChange(ctx, target);
  }
}

/**
 * A note removed for good elsewhere whose words no notebook on the server takes: they stay on
 * this device as a new local note, marked as a conflicted copy and not queued.
 */
async function keepGoneNoteOnDevice(ctx: NotesContext, op: NoteOp, target: string, words: Words): Promise<void> {
  const { db, set, memory, get } = ctx;
  const latest = await takeLatest(ctx, op);
  const cached = await db.getCachedNote(target).catch(() => null);
  const known = cached ?? memory.get(target) ?? get().notes.find((n) => n.id === target);
  const { rev: _rev, baseRev: _base, ...base } = (known ?? {}) as NoteRecord;
  const now = Date.now();
  const localId = newLocalNoteId();
  const record = {
    ...base,
    id: localId,
    notebook_id: known?.notebook_id ?? null,
    type: words.type,
    title: recoveredTitleIn(ctx, textOf(latest.data.title) ?? words.title),
    content: textOf(latest.data.content) ?? words.content,
    created_at: known?.created_at ?? now,
    updated_at: now,
    is_deleted: 0,
    syncStatus: 'pending_create',
    serverUpdatedAt: 0,
    dirty: true,
    conflicted: true,
  } as CachedNote;
  await db.putCachedNote(record).catch(() => undefined);
  await db.deleteCachedNote(target).catch(() => undefined);
  memory.delete(target);
  memory.set(localId, record);
  set((state) => ({
    notes: replaceInList(state.notes, target, () => record),
    ...(state.currentNoteId === target ? { currentNoteId: localId, currentNote: record } : {}),
  }));
  console.warn('[syncPendingOps] note was deleted elsewhere and no notebook takes the edit; it stays on this device', target, localId);
}

/**
 * The note was removed for good elsewhere while this client still had edits for it. An edit of
 * content or title is kept as a recovered copy in the same notebook (or the first one); anything
 * else has nothing to keep.
 */
async function recreateGoneNote(ctx: NotesContext, sentOp: NoteOp, target: string): Promise<boolean> {
  const { db, set, memory } = ctx;
  const op = await readLatest(ctx, sentOp);
  const cached = await db.getCachedNote(target).catch(() => null);
  if (!hasWords(op.data)) {
    await takeLatest(ctx, op);
    set((state) => ({ notes: state.notes.filter((n) => n.id !== target) }));
    memory.delete(target);
    await db.deleteCachedNote(target).catch(() => undefined);
    return true;
  }
  const words: Words = {
    title: textOf(op.data.title) ?? cached?.title ?? '',
    content: textOf(op.data.content) ?? cached?.content ?? '',
    type: typeOf(cached?.type),
  };
  const notebookId = textOf(op.data.notebook_id) ?? cached?.notebook_id ?? null;
  const placed = await placeRecoveredCopy(ctx, words, notebookId, null);
  if (!placed) {
    await keepGoneNoteOnDevice(ctx, op, target, words);
    return true;
  }
  await adoptRecoveredCopy(ctx, op, target, placed, words, true);
  console.warn('[syncPendingOps] note was deleted elsewhere; the queued edit was kept as a new note', target, placed.created.id);
  return true;
}
