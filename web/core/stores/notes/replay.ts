// Drains the offline queues once the server is back: notebooks first (so notes can be filed in
// notebooks made offline), then note operations in queue order. An operation leaves the queue
// when the server took it, when it turned out to be unnecessary, or when it became a conflict
// the merge flow owns; a transient failure leaves it for the next run. Nothing the user wrote
// is dropped here: where the server cannot take an edit, it is kept as a conflicted copy.

import { getErrorData, getErrorStatus } from '../../api/errors';
import { notebookApi } from '../../api/clients/library';
import { adoptServerNotebook, runNotebookCreation } from './library-actions';
import { noteApi } from '../../api/clients/notes';
import { isTempId, isLocalId } from '../../offline/ids';
import { fromServerNote } from '../../offline/records';
import { isDefinitiveRejection } from '../../offline/rejection';
import { queuedNoteIds, replaceInList, withClientId, type NotesContext } from './context';
import { saveConflictedCopyBeforeDelete } from './notes-actions';
import type { CachedNote, ConflictRecord, NoteOp, NoteRecord, NotebookOp, NotebookRecord } from './types';

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** A failure where the server did not answer at all: the rest of the run would fail the same way. */
const noAnswer = (error: unknown): boolean => getErrorStatus(error) === undefined;

class ServerGone extends Error {}

// One run at a time per store; the flag is taken before the first await.
const running = new WeakSet<NotesContext>();

export async function drainPendingOps(ctx: NotesContext): Promise<void> {
  if (running.has(ctx) || ctx.get().syncingPending) return;
  running.add(ctx);
  try {
    await drain(ctx);
  } finally {
    running.delete(ctx);
  }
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
    const notebookIds = new Map<string, string>(ctx.notebookServerIdOf);
    try {
      await drainNotebooks(ctx, notebookIds);
      if (notebookIds.size > 0) {
        set((state) => ({ notes: state.notes.map((note) => (note.notebook_id && notebookIds.has(note.notebook_id) ? { ...note, notebook_id: notebookIds.get(note.notebook_id) ?? null } : note)) }));
      }
      await drainNotes(ctx, notebookIds);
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

async function drainNotebooks(ctx: NotesContext, ids: Map<string, string>): Promise<void> {
  const { db, set } = ctx;
  const translate = (id: string | null | undefined): string | null => (id === null || id === undefined ? null : (ids.get(String(id)) ?? String(id)));
  let progress = true;
  let ops = await db.listNotebookOps().catch(() => [] as NotebookOp[]);
  while (ops.length > 0 && progress) {
    progress = false;
    for (const queued of ops) {
      const op = { ...queued, data: { ...queued.data } };
      const target = translate(op.notebookId) as string;
      try {
        if (op.op === 'create') {
          const parent = translate(op.data.parent_id as string | null | undefined);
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
          if (failure !== null) throw failure;
          if (isTempId(serverId)) continue;
          ids.set(op.notebookId, serverId);
          progress = true;
          continue;
        } else if (op.op === 'update') {
          if (isTempId(target)) continue;
          // A rename and a move merged into one queued update: each part goes its own way, and a
          // move sends only the fields it changes (a missing parent is not "to the top").
          const { shelf_id: shelfId, parent_id: parentId, ...fields } = op.data;
          if ('shelf_id' in op.data || 'parent_id' in op.data) {
            await notebookApi.move(target, {
              ...('shelf_id' in op.data ? { shelf_id: shelfId as string | null } : {}),
              ...('parent_id' in op.data ? { parent_id: translate(parentId as string | null) } : {}),
            });
          }
          if (Object.keys(fields).length > 0) await notebookApi.update(target, fields);
        } else if (!isTempId(target)) {
          try {
            await notebookApi.delete(target);
          } catch (error) {
            if (getErrorStatus(error) === 404) console.info('[syncPendingOps] notebook delete got 404 (already gone), treating as success');
            else if (isDefinitiveRejection(error)) console.warn('[syncPendingOps] notebook delete rejected (4xx), dropping retry, keeping local record');
            else throw error;
          }
          await db.deleteCachedNotebook(target).catch(() => undefined);
          set((state) => ({ notebooks: state.notebooks.filter((nb) => nb.id !== target) }));
        }
        if (op.id !== undefined) await db.deleteNotebookOp(op.id).catch(() => undefined);
        progress = true;
      } catch (error) {
        console.warn('[syncPendingOps] notebook op failed, retry later', op, error);
        if (noAnswer(error)) throw new ServerGone();
      }
    }
    ops = await db.listNotebookOps().catch(() => [] as NotebookOp[]);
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

/** Keeps content the server would not take as the local side of a conflict (never queued). */
async function keepConflictedCopy(ctx: NotesContext, noteId: string, content: string, record: ConflictRecord): Promise<void> {
  const { db, set, get, memory } = ctx;
  const now = Date.now();
  const cached = await db.getCachedNote(noteId).catch(() => null);
  const known = cached ?? (memory.get(noteId) as CachedNote | undefined) ?? (get().notes.find((n) => n.id === noteId) as CachedNote | undefined);
  const kept = { ...(known ?? { id: noteId, notebook_id: null, title: '', created_at: now, serverUpdatedAt: 0 }), content, dirty: true, conflicted: true, updated_at: now, syncStatus: 'pending_update' } as CachedNote;
  await db.putCachedNote(kept).catch(() => undefined);
  memory.set(noteId, { ...(memory.get(noteId) ?? kept), content, dirty: true, conflicted: true });
  set({ conflict: record });
  if (get().currentNoteId === noteId) {
    set((state) => ({ currentNote: state.currentNote ? { ...state.currentNote, content, dirty: true, conflicted: true } : state.currentNote }));
    ctx.deps.replayHooks?.emitConflict?.(record);
  }
}

// Cache and queue writes that follow successful requests of the running drain.
const pendingWrites = new WeakMap<NotesContext, Promise<unknown>[]>();

async function drainNotes(ctx: NotesContext, notebookIds: Map<string, string>): Promise<void> {
  const writes: Promise<unknown>[] = [];
  pendingWrites.set(ctx, writes);
  try {
    await drainNoteOps(ctx, notebookIds);
  } finally {
    await Promise.all(writes);
    pendingWrites.delete(ctx);
  }
}

async function drainNoteOps(ctx: NotesContext, notebookIds: Map<string, string>): Promise<void> {
  const ops = await settleOrphans(ctx, await ctx.db.listNoteOps().catch(() => [] as NoteOp[]));
  // Once an operation of a note fails, its later operations wait too: order per note is kept.
  const held = new Set<string>();
  for (const queued of ops) {
    const op: NoteOp = { ...queued, data: { ...queued.data } };
    if (held.has(op.noteId)) continue;
    try {
      const done = await replayNoteOp(ctx, op, notebookIds);
      if (!done) held.add(op.noteId);
    } catch (error) {
      held.add(op.noteId);
      console.warn('[syncPendingOps] op failed, will retry later', op, error);
      if (noAnswer(error)) throw new ServerGone();
    }
  }
}

/**
 * Operations of a local note whose creation is no longer queued (a stale list showed a note
 * that was already deleted, and it was edited again): with a queued delete they all go; without
 * one, the first becomes the note's creation so the edit reaches the server.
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
    const data = { ...(cached ?? {}), ...Object.assign({}, ...group.map((op) => op.data)) } as Record<string, unknown>;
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
async function replayNoteOp(ctx: NotesContext, op: NoteOp, notebookIds: Map<string, string>): Promise<boolean> {
  const { db } = ctx;
  if (op.op === 'create') return replayCreate(ctx, op, notebookIds);
  const target = ctx.serverIdOf.get(op.noteId) ?? op.noteId;
  if (isLocalId(target) || isTempId(target)) return false;
  if (op.op === 'delete') {
    try {
      await saveConflictedCopyBeforeDelete(ctx, target);
      await noteApi.softDelete(target);
    } catch (error) {
      if (getErrorStatus(error) !== 404) throw error;
    }
    await db.deleteCachedNote(target).catch(() => undefined);
    if (op.id !== undefined) await db.deleteNoteOp(op.id);
    return true;
  }
  return replayUpdate(ctx, op, target);
}

async function replayCreate(ctx: NotesContext, op: NoteOp, notebookIds: Map<string, string>): Promise<boolean> {
  const { db, set, memory } = ctx;
  const rawNotebook = op.data.notebook_id === undefined || op.data.notebook_id === null ? null : String(op.data.notebook_id);
  const notebookId = rawNotebook === null ? null : (notebookIds.get(rawNotebook) ?? rawNotebook);
  if (notebookId !== null && isTempId(notebookId)) return false;
  const sent = {
    notebook_id: notebookId,
    title: typeof op.data.title === 'string' ? op.data.title : '',
    content: typeof op.data.content === 'string' ? op.data.content : '',
    type: typeof op.data.type === 'string' && op.data.type !== '' ? op.data.type : 'note',
  };
  const created = fromServerNote(await noteApi.create(sent));
  const serverId = created.id;
  ctx.serverIdOf.set(op.noteId, serverId);
  const record = { ...created, content: sent.content, syncStatus: 'synced', serverUpdatedAt: Number(created.updated_at) || 0, dirty: false } as CachedNote;
  if (isNumber(created.rev)) record.baseRev = created.rev;
  const requeued = await db.replaceLocalNote(op.noteId, serverId, record, { ...sent, notebook_id: rawNotebook }).catch(() => null);
  const shown: NoteRecord = requeued && requeued.op === 'update' ? { ...record, ...requeued.data, dirty: typeof requeued.data.content === 'string' } : record;
  const local = memory.get(op.noteId);
  memory.delete(op.noteId);
  memory.set(serverId, local && requeued ? { ...shown, content: local.content } : shown);
  const queued = await queuedNoteIds(ctx);
  queued.delete(op.noteId);
  if (requeued) queued.add(serverId);
  set((state) => ({
    notes: state.notes.some((n) => n.id === op.noteId) ? replaceInList(state.notes, op.noteId, (n) => ({ ...n, ...shown, content: n.content })) : state.notes,
    ...(state.currentNoteId === op.noteId ? { currentNoteId: serverId, currentNote: { ...(state.currentNote ?? shown), ...shown, content: state.currentNote?.content ?? shown.content } } : {}),
  }));
  return true;
}

async function replayUpdate(ctx: NotesContext, op: NoteOp, target: string): Promise<boolean> {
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
      else if (noAnswer(error)) throw error;
    }
  }
  if (gone) return recreateGoneNote(ctx, op, target);
  const queuedAt = Number(op.data.updated_at) || 0;
  if (content !== null && meta && op.data.base_rev === undefined && queuedAt < (Number(meta.updated_at) || 0)) {
    // The server changed the note after this edit was made and the edit names no base: keep it
    // beside the server's copy instead of overwriting or dropping either.
    const latest = await takeLatest(ctx, op);
    const kept = typeof latest.data.content === 'string' ? latest.data.content : content;
    await keepConflictedCopy(ctx, target, kept, { noteId: target, headRev: Number(meta.rev) || 0, oursVersionId: '', at: Date.now() });
    return true;
  }
  const body: Record<string, unknown> = { ...op.data };
  if (content !== null && body.device_id === undefined && ctx.deps.deviceId) body.device_id = ctx.deps.deviceId();
  let answer: Record<string, unknown>;
  try {
    answer = fromServerNote({ id: target, ...(await noteApi.update(target, withClientId(ctx, body))) });
  } catch (error) {
    const status = getErrorStatus(error);
    if (status === 404) return recreateGoneNote(ctx, op, target);
    if (status !== 409) throw error;
    await settleConflict(ctx, op, target, content, error);
    return true;
  }
  const rev = isNumber(answer.rev) ? answer.rev : undefined;
  // Bookkeeping runs beside the next request; the run waits for all of it before it ends.
  const bookkeeping = db.finishSentUpdate(op.id, body, target, answer).then(({ left }) => {
    if (content === null || rev === undefined) return;
    const align = { baseRev: rev, ...(left ? {} : { dirty: false }) };
    set((state) => ({
      notes: replaceInList(state.notes, target, (n) => ({ ...n, rev, updated_at: Number(answer.updated_at) || n.updated_at })),
      ...(state.currentNote?.id === target ? { currentNote: { ...state.currentNote, ...align, rev } } : {}),
    }));
    const remembered = ctx.memory.get(target);
    if (remembered) ctx.memory.set(target, { ...remembered, ...align, rev });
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
  if (content !== null && ctx.deps.replayHooks?.settleFalseConflict) {
    try {
      const result = await ctx.deps.replayHooks.settleFalseConflict(target, sentContent ?? content);
      handled = result.handled;
      if (handled) {
        const rev = result.alignedRev ?? headRev;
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
    if (content !== null) await keepConflictedCopy(ctx, target, content, record);
    else ctx.set({ conflict: record });
    console.warn('[syncPendingOps] 重传撞冲突(409), 已出队并转交合并流程', target);
  } else if (content !== sentContent && content !== null) {
    // The sent part matched the head; the newer part still has to go.
    const { base_rev: _stale, ...rest } = latest.data;
    await db.queueNoteOp({ noteId: latest.noteId, op: 'update', data: rest, createdAt: Date.now() }).catch(() => undefined);
  }
}

/**
 * The note was removed for good elsewhere while this client still had edits for it. An edit of
 * content or title is kept as a new note in the same notebook; anything else has nothing to keep.
 */
async function recreateGoneNote(ctx: NotesContext, sentOp: NoteOp, target: string): Promise<boolean> {
  const { db, set, memory } = ctx;
  const op = await readLatest(ctx, sentOp);
  const cached = await db.getCachedNote(target).catch(() => null);
  const hasWords = typeof op.data.content === 'string' || typeof op.data.title === 'string';
  if (hasWords) {
    const notebookId = (op.data.notebook_id ?? cached?.notebook_id ?? null) as string | null;
    const sent = {
      notebook_id: notebookId,
      title: String(op.data.title ?? cached?.title ?? ''),
      content: String(op.data.content ?? cached?.content ?? ''),
      type: cached?.type && cached.type !== '' ? cached.type : 'note',
    };
    const created = fromServerNote(await noteApi.create(sent));
    // Taken out of the queue only now: a creation that got no answer is tried again next run.
    const latest = await takeLatest(ctx, op);
    const later: Record<string, unknown> = {};
    for (const field of ['title', 'content'] as const) {
      if (typeof latest.data[field] === 'string' && latest.data[field] !== sent[field]) later[field] = latest.data[field];
    }
    const record = { ...created, content: sent.content, syncStatus: 'synced', serverUpdatedAt: Number(created.updated_at) || 0, dirty: false } as CachedNote;
    if (isNumber(created.rev)) record.baseRev = created.rev;
    ctx.serverIdOf.set(target, created.id);
    if (Object.keys(later).length > 0) {
      // Typed while the creation was on its way: it goes to the new note, on top of what was sent.
      const data: Record<string, unknown> = { ...later, updated_at: Number(latest.data.updated_at) || Date.now() };
      if (typeof later.content === 'string' && isNumber(created.rev)) data.base_rev = created.rev;
      await db.queueNoteOp({ noteId: created.id, op: 'update', data, createdAt: Date.now() }).catch(() => undefined);
      (await queuedNoteIds(ctx)).add(created.id);
      Object.assign(record, later, { syncStatus: 'pending_update', dirty: typeof later.content === 'string' });
    }
    await db.putCachedNote(record).catch(() => undefined);
    memory.set(created.id, record);
    set((state) => ({
      notes: replaceInList(state.notes, target, () => record),
      ...(state.currentNoteId === target ? { currentNoteId: created.id, currentNote: record } : {}),
    }));
    console.warn('[syncPendingOps] note was deleted elsewhere; the queued edit was kept as a new note', target, created.id);
  } else {
    await takeLatest(ctx, op);
    set((state) => ({ notes: state.notes.filter((n) => n.id !== target) }));
  }
  memory.delete(target);
  await db.deleteCachedNote(target).catch(() => undefined);
  return true;
}
