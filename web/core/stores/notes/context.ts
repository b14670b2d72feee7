// What every action of one notes store shares: its dependencies and the state beside the store.

import type { OfflineDb } from '../../offline/db';
import { NoteMemoryCache } from '../../offline/memory-cache';
import type { CacheContext } from '../../offline/remote';
import { ListCacheWrites } from './cache-writes';
import { InflightSaves } from './inflight';
import type { NotesData, NotesState } from './state';
import type { ConflictRecord, NoteRecord } from './types';

/** Extension points of the replay that later layers fill (merge flow, inline images). */
export interface ReplayHooks {
  /** Same blocks as the server head? Then the 409 was no real conflict. */
  settleFalseConflict?(noteId: string, content: string): Promise<{ handled: boolean; serverCleared: boolean; alignedRev?: number }>;
  /** Moves inline data images out of the content before it is sent. */
  slimContent?(content: string, noteId: string): Promise<{ content: string; changed: boolean }>;
  /** Tells the open editor about a conflict. */
  emitConflict?(record: ConflictRecord): void;
}

export interface SyncSettings {
  isRemote: boolean;
  syncMode: string;
  intervalMs: number;
}

export interface NotesStoreDeps {
  db: OfflineDb;
  memory?: NoteMemoryCache;
  isOnline(): boolean;
  /** A call got no answer or a 5xx: the connectivity layer starts watching for the server. */
  noteServerUnreachable?(): void;
  ownerId?(): string | null;
  translate?(key: string, fallback: string): string;
  syncSettings?(): SyncSettings;
  replayHooks?: ReplayHooks;
  deviceId?(): string;
  /** The page's client id for saves (the shared client's own by default). */
  clientId?(): string;
}

type SetState = (partial: Partial<NotesData> | ((state: NotesState) => Partial<NotesData>)) => void;

export interface NotesContext extends CacheContext {
  get(): NotesState;
  set: SetState;
  deps: NotesStoreDeps;
  inflight: InflightSaves;
  /** Last list fetch per view key (page lifetime). */
  lastFetch: Map<string, number>;
  /** The running list fetch per view key. */
  runningFetch: Map<string, Promise<void>>;
  /** Server lists on their way into the cache after they were shown. */
  listWrites: ListCacheWrites;
  /** Online creations on their way: temporary id → the id the note ends up with. */
  creations: Map<string, Promise<string>>;
  /** Queued creations of local notes the replay is sending: local id → the id the note ends up with. */
  replayCreations: Map<string, Promise<string>>;
  /** Temporary ids of creations deleted before they answered: the created note is not shown. */
  deletedCreations: Set<string>;
  /** Locally created notes that reached the server: local id → server id. */
  serverIdOf: Map<string, string>;
  /** Notebook creations on their way: temporary id → the server id (the temporary id on failure). */
  notebookCreations: Map<string, Promise<string>>;
  /** Temporary notebooks that reached the server: temporary id → server id. */
  notebookServerIdOf: Map<string, string>;
  /** Changes of a notebook being sent (store or replay): server id → the last one, awaited by the next. */
  notebookSends: Map<string, Promise<void>>;
  /** Notes deleted on this page: id → the count of `deletes` once done here (infinite while it runs). */
  deletedHere: Map<string, number>;
  /** Deletes done on this page; a list read before one of them does not show its notes. */
  deletes: number;
  /** Notes with queued operations; loaded from the queue on first use. */
  queued: Set<string> | null;
  /** Editor words handed to the store, counted per note (see `handOverWords`). */
  handOvers: Map<string, number>;
  translate(key: string, fallback: string): string;
  isOnline(): boolean;
  unreachable(): void;
}

export function createContext(get: () => NotesState, set: SetState, deps: NotesStoreDeps): NotesContext {
  return {
    get,
    set,
    deps,
    db: deps.db,
    memory: deps.memory ?? new NoteMemoryCache(),
    inflight: new InflightSaves(),
    lastFetch: new Map(),
    runningFetch: new Map(),
    listWrites: new ListCacheWrites(deps.db),
    creations: new Map(),
    replayCreations: new Map(),
    deletedCreations: new Set(),
    serverIdOf: new Map(),
    notebookCreations: new Map(),
    notebookServerIdOf: new Map(),
    notebookSends: new Map(),
    deletedHere: new Map(),
    deletes: 0,
    queued: null,
    handOvers: new Map(),
    translate: deps.translate ?? ((_key, fallback) => fallback),
    isOnline: () => deps.isOnline(),
    unreachable: () => deps.noteServerUnreachable?.(),
  };
}

/** The server id a note is known by now (a local note that was created meanwhile maps to it). */
export function currentIdOf(ctx: NotesContext, id: string): string {
  return ctx.serverIdOf.get(id) ?? id;
}

/**
 * Counts words of an editor handed to the store for a note (kept in memory at once, written to
 * the offline database after). Returns the count of this hand-over: a database write that ends
 * after a newer hand-over leaves the newer words in memory, where the next opening reads them.
 */
export function handOverWords(ctx: NotesContext, id: string): number {
  const count = (ctx.handOvers.get(id) ?? 0) + 1;
  ctx.handOvers.set(id, count);
  return count;
}

/** Whether no words were handed over for the note since the given hand-over. */
export function isLatestHandOver(ctx: NotesContext, id: string, count: number): boolean {
  return (ctx.handOvers.get(id) ?? 0) === count;
}

export async function queuedNoteIds(ctx: NotesContext): Promise<Set<string>> {
  if (ctx.queued) return ctx.queued;
  let ids: Set<string>;
  try {
    ids = new Set((await ctx.db.listNoteOps()).map((op) => op.noteId));
  } catch {
    ids = new Set();
  }
  ctx.queued ??= ids;
  return ctx.queued;
}

export function replaceInList(list: readonly NoteRecord[], id: string, change: (note: NoteRecord) => NoteRecord): NoteRecord[] {
  return list.map((note) => (note.id === id ? change(note) : note));
}

/** A save body with this store's client id when it has its own (several stores in one page). */
export function withClientId(ctx: NotesContext, body: Record<string, unknown>): Record<string, unknown> {
  const id = ctx.deps.clientId?.();
  return id ? { ...body, client_id: id } : body;
}

/**
 * After a change of a locally made note was queued: when its creation was answered while the
 * change was being written, the change (and its record) go to the server id, so that nothing
 * waits under a local id that a reload no longer maps. Returns the id the note is known by now.
 */
export async function forwardQueuedChange(ctx: NotesContext, id: string): Promise<string> {
  const serverId = ctx.serverIdOf.get(id);
  if (!serverId) return id;
  const moved = await ctx.db.forwardLocalNote(id, serverId).catch(() => false);
  if (moved) {
    const queued = await queuedNoteIds(ctx);
    queued.delete(id);
    queued.add(serverId);
  }
  const local = ctx.memory.get(id);
  if (local) {
    ctx.memory.delete(id);
    const known = ctx.memory.get(serverId);
    ctx.memory.set(serverId, { ...(known ?? local), ...(local.dirty ? { content: local.content, updated_at: local.updated_at, dirty: true } : {}), id: serverId });
  }
  return serverId;
}
