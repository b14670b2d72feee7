// One save of editor content to the server, with the store and offline bookkeeping of each
// outcome. Shared by autosave, the save on leaving a note and the early save of heavy notes.

import { noteApi } from '../../api/clients/notes';
import { getErrorStatus } from '../../api/errors';
import { isLocalId, isTempId } from '../../offline/ids';
import { getClientId, getDeviceId } from '../../platform/ids';
import { awaitInflightSave, trackInflightSave, type NotesStore } from '../../stores/notes/store';
import type { ConflictRecord } from '../../stores/notes/types';
import { handleSaveConflict, type SaveConflictInput, type SaveConflictOutcome } from '../conflict';
import { baseRevOf, hasQueuedOps, persistConflictedContent, persistUnsavedContent, serverNoteId } from './persist';
import { buildNoteSaveBody } from './save-body';

export type ConflictHandler = (store: NotesStore, input: SaveConflictInput) => Promise<SaveConflictOutcome>;

export interface SaveEnv {
  store: NotesStore;
  /** Conflict handling: settles a false conflict or records a real one (the conflict module's by default). */
  handleConflict?: ConflictHandler;
}

export type SaveOutcome =
  /** The server took the content (directly, or through the queue that held earlier edits). */
  | { kind: 'saved'; noteId: string }
  /** Refused as a conflict, but the server head holds the same blocks: adopted as saved. */
  | { kind: 'false-conflict'; noteId: string; alignedRev?: number }
  /** A real conflict, recorded in the store for the merge flow. */
  | { kind: 'conflict'; noteId: string; record: ConflictRecord }
  /** Not sent (or failed): kept in the cache and the queue for the replay. */
  | { kind: 'queued'; noteId: string; error: unknown; offline: boolean }
  /** Refused as stale and dropped on purpose; the store reloads the note. */
  | { kind: 'stale'; noteId: string };

export interface SaveOptions {
  timeoutMs?: number;
  /**
   * What a 409 means: "settle" (default) keeps the content as the local side of a conflict;
   * "revalidate" drops it and reloads the note, for saves that carry no edit of the user's.
   */
  onConflict?: 'settle' | 'revalidate';
}

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

function deviceIdOf(store: NotesStore): string {
  return store.context.deps.deviceId?.() ?? getDeviceId();
}

function clientIdOf(store: NotesStore): string {
  return store.context.deps.clientId?.() ?? getClientId();
}

/** A drain already running may have read the queue before this edit joined it: let it finish, then drain again. */
async function drainQueue(store: NotesStore, limitMs = 30_000): Promise<void> {
  if (store.getState().syncingPending) {
    await new Promise<void>((resolve) => {
      const timer = setTimeout(done, limitMs);
      const unsubscribe = store.subscribe((state) => {
        if (!state.syncingPending) done();
      });
      function done(): void {
        clearTimeout(timer);
        unsubscribe();
        resolve();
      }
    });
  }
  await store.getState().syncPendingOps();
}

async function queueContent(env: SaveEnv, noteId: string, content: string, error: unknown): Promise<SaveOutcome> {
  const { store } = env;
  const now = Date.now();
  store.getState().updateNoteLocal(noteId, { content, updated_at: now });
  await persistUnsavedContent(store, noteId, { content, baseRev: baseRevOf(store, noteId), deviceId: deviceIdOf(store), now });
  return { kind: 'queued', noteId, error, offline: !store.context.isOnline() };
}

/**
 * Sends the content. A note whose earlier edits still wait in the queue (or that the server does
 * not know yet, or while offline) keeps its order: the content joins the queue and, when online,
 * the replay sends it; a save overtaking queued edits would make them look like a conflict.
 */
export async function saveNoteContent(env: SaveEnv, requestedId: string, content: string, options: SaveOptions = {}): Promise<SaveOutcome> {
  const { store } = env;
  const noteId = serverNoteId(store, requestedId);
  const ctx = store.context;
  if (!ctx.isOnline() || isLocalId(noteId) || isTempId(noteId) || (await hasQueuedOps(store, noteId))) {
    const queued = await queueContent(env, noteId, content, null);
    if (queued.kind !== 'queued' || queued.offline || isLocalId(noteId) || isTempId(noteId)) return queued;
    try {
      await drainQueue(store);
    } catch {
      // The content is queued; the next replay sends it.
    }
    const conflict = store.getState().conflict;
    if (conflict?.noteId === noteId) return { kind: 'conflict', noteId, record: conflict };
    if (!(await hasQueuedOps(store, noteId))) return { kind: 'saved', noteId };
    return { kind: 'queued', noteId, error: null, offline: !ctx.isOnline() };
  }

  const body = buildNoteSaveBody({ content, baseRev: baseRevOf(store, noteId), deviceId: deviceIdOf(store), clientId: clientIdOf(store) });
  const request = noteApi.update(noteId, body, options.timeoutMs === undefined ? {} : { timeoutMs: options.timeoutMs });
  trackInflightSave(store, noteId, request);
  try {
    const answer = await request;
    const patch: Record<string, unknown> = { content };
    if (isNumber(answer.updated_at)) patch.updated_at = answer.updated_at;
    if (isNumber(answer.rev)) patch.rev = answer.rev;
    store.getState().updateNoteLocal(noteId, patch, { persist: true });
    return { kind: 'saved', noteId };
  } catch (error) {
    const status = getErrorStatus(error);
    if (status === 409 && options.onConflict === 'revalidate') {
      void store.getState().revalidateNote(noteId).catch(() => undefined);
      return { kind: 'stale', noteId };
    }
    if (status === 409) return settleConflict(env, noteId, content, error, body.base_rev);
    if (status === undefined || status >= 500) ctx.unreachable();
    return queueContent(env, noteId, content, error);
  }
}

async function settleConflict(env: SaveEnv, noteId: string, content: string, error: unknown, sentBase: number | undefined): Promise<SaveOutcome> {
  const { store } = env;
  // Kept before anything else, with the revision the refused words were typed on: the local side
  // survives a reload until the conflict is resolved.
  await persistConflictedContent(store, noteId, content, Date.now(), sentBase);
  const outcome = await (env.handleConflict ?? handleSaveConflict)(store, { noteId, content, error });
  if (outcome.kind === 'settled') return { kind: 'false-conflict', noteId, ...(isNumber(outcome.rev) ? { alignedRev: outcome.rev } : {}) };
  return { kind: 'conflict', noteId, record: outcome.record };
}

/** Waits (bounded) for a running save of the note, so that opening it reads what that save wrote. */
export function waitForNoteSave(store: NotesStore, noteId: string, limitMs: number): Promise<void> {
  return awaitInflightSave(store, noteId, limitMs);
}
