// The "tavrin_offline" database: cached notes and notebooks and the two operation queues.
// One `OfflineDb` per page; tests build their own over separate IndexedDB factories.

import type { CachedNote, NoteOp, NotebookOp, NotebookRecord } from '../stores/notes/types';
import { applyCoalesce, planCoalesce, type QueuedOp } from './coalesce';
import { inTransaction, requestResult } from './idb';
import { keepQueuedFields, mergeServerNote, normaliseCachedNote, normaliseNoteOp, normaliseNotebookOp, sameRecord, unsyncedWhileQueued, type ServerNote } from './records';

export const OFFLINE_DB_NAME = 'tavrin_offline';
export const OFFLINE_DB_VERSION = 2;

export const NOTES = 'notes';
export const NOTE_OPS = 'pending_ops';
export const NOTEBOOKS = 'notebooks';
export const NOTEBOOK_OPS = 'notebook_pending_ops';

const SCHEMA: { name: string; keyPath: string; autoIncrement: boolean; indexes: string[] }[] = [
  { name: NOTES, keyPath: 'id', autoIncrement: false, indexes: ['notebook_id', 'updated_at', 'syncStatus'] },
  { name: NOTE_OPS, keyPath: 'id', autoIncrement: true, indexes: ['noteId'] },
  { name: NOTEBOOKS, keyPath: 'id', autoIncrement: false, indexes: ['shelf_id', 'syncStatus'] },
  { name: NOTEBOOK_OPS, keyPath: 'id', autoIncrement: true, indexes: ['notebookId'] },
];

/** Creates whatever store or index is missing, so every older layout upgrades in place. */
function upgrade(db: IDBDatabase, tx: IDBTransaction): void {
  for (const spec of SCHEMA) {
    const store = db.objectStoreNames.contains(spec.name)
      ? tx.objectStore(spec.name)
      : db.createObjectStore(spec.name, { keyPath: spec.keyPath, autoIncrement: spec.autoIncrement });
    for (const index of spec.indexes) {
      if (!store.indexNames.contains(index)) store.createIndex(index, index);
    }
  }
}

export const HEALED_KEY = 'tavrin.contentCacheHealed.v1';

export interface OfflineDbOptions {
  /** The IndexedDB implementation; the page's own by default. */
  factory?: () => IDBFactory | undefined;
  /**
   * The database's name, or a function naming the database of whoever is signed in now (null
   * while nobody is: every call then fails, as with no IndexedDB at all). Each name is its own
   * cache and queue; a change of name switches to the other database and leaves this one as it is.
   */
  name?: string | (() => string | null);
  /** Reports operations kept in memory because the database refused them. */
  onSpill?: (error: unknown) => void;
}

type OpKey = 'noteId' | 'notebookId';

// Fields a local note can gain before its creation reaches the server that POST /notes does not carry.
const LOCAL_ONLY_FIELDS = new Set(['tags', 'starred', 'pinned', 'color']);

/** What of a queued update is still unsent after `sent` went out (edits merged in meanwhile). */
function remainingAfterSend(op: NoteOp, sent: Record<string, unknown>, baseRev: number | undefined): NoteOp | null {
  const changed: Record<string, unknown> = {};
  for (const [field, value] of Object.entries(op.data)) {
    if (field === 'updated_at' || field === 'base_rev' || field === 'device_id') continue;
    if (JSON.stringify(value) !== JSON.stringify(sent[field])) changed[field] = value;
  }
  if (Object.keys(changed).length === 0) return null;
  const data: Record<string, unknown> = { ...changed, updated_at: op.data.updated_at ?? Date.now() };
  if (typeof changed.content === 'string') {
    // Content typed after the sent content builds on the revision the server gave it. After a
    // save without content, the answer's revision may be another device's content: the edit
    // keeps its own base, so the server can still refuse it as stale instead of overwriting.
    if (baseRev !== undefined && typeof sent.content === 'string') data.base_rev = baseRev;
    else if (op.data.base_rev !== undefined) data.base_rev = op.data.base_rev;
  }
  return { ...op, data };
}

export type OfflineDb = ReturnType<typeof createOfflineDb>;

export function createOfflineDb(options: OfflineDbOptions = {}) {
  const factory = options.factory ?? (() => (typeof indexedDB === 'undefined' ? undefined : indexedDB));
  const nameOption = options.name ?? OFFLINE_DB_NAME;
  const currentName = (): string | null => (typeof nameOption === 'function' ? nameOption() : nameOption);
  let opening: Promise<IDBDatabase> | null = null;
  /** The database `opening` belongs to. */
  let openedName: string | null = currentName();

  // How recent each cached note's data is, in this page's order of events. A local write stamps
  // its note with a new tick when it is made; a server list stamps what it writes with the tick
  // taken when the list was requested. So a list written late never replaces data newer than
  // itself, and nothing requested before a clear is written after it.
  let tick = 0;
  let clearedAt = 0;
  const noteStamps = new Map<string, number>();
  const stampNote = (id: string): void => {
    tick += 1;
    noteStamps.set(id, tick);
  };
  /** Taken right before a server list of notes is requested; its merge is given this mark. */
  const markNoteListRequest = (): number => {
    tick += 1;
    return tick;
  };
  /** Was the note written or deleted here (or the cache cleared) after `mark`? */
  const noteChangedSince = (id: string, mark: number): boolean => mark < clearedAt || (noteStamps.get(id) ?? 0) > mark;

  // Operations kept in memory because the database refused them, per database, so that a change
  // of owner neither sends nor shows another owner's (set aside, back when the owner returns).
  const memoryByName = new Map<string | null, { notes: NoteOp[]; notebooks: NotebookOp[] }>();

  /** The owner changed: later calls go to the other database; nothing in flight writes across. */
  function switchTo(next: string | null): void {
    const previous = opening;
    opening = null;
    if (previous) void previous.then((db) => db.close(), () => undefined);
    memoryByName.set(openedName, { notes: memoryNoteOps, notebooks: memoryNotebookOps });
    const kept = memoryByName.get(next);
    memoryByName.delete(next);
    memoryNoteOps = kept?.notes ?? [];
    memoryNotebookOps = kept?.notebooks ?? [];
    clearedAt = markNoteListRequest();
    noteStamps.clear();
    openedName = next;
  }

  /** Follows a change of owner before anything is read or written. */
  function syncScope(): string | null {
    const name = currentName();
    if (name !== openedName) switchTo(name);
    return name;
  }

  function openOfflineDb(): Promise<IDBDatabase> {
    const name = syncScope();
    if (opening) return opening;
    if (name === null) return Promise.reject(new Error('nobody is signed in: no offline database'));
    const attempt = new Promise<IDBDatabase>((resolve, reject) => {
      const idb = factory();
      if (!idb) {
        reject(new Error('IndexedDB is not available'));
        return;
      }
      const request = idb.open(name, OFFLINE_DB_VERSION);
      request.onupgradeneeded = () => {
        if (request.transaction) upgrade(request.result, request.transaction);
      };
      request.onsuccess = () => {
        const db = request.result;
        // Another window upgrading the schema: step aside and reopen on the next call.
        db.onversionchange = () => {
          db.close();
          if (opening === attempt) opening = null;
        };
        resolve(db);
      };
      request.onerror = () => reject(request.error ?? new Error('cannot open the offline database'));
      request.onblocked = () => reject(new Error('the offline database is blocked by another window'));
    });
    opening = attempt;
    attempt.catch(() => {
      if (opening === attempt) opening = null;
    });
    return attempt;
  }

  async function run<T>(stores: string | string[], mode: IDBTransactionMode, body: (tx: IDBTransaction) => Promise<T> | T): Promise<T> {
    return inTransaction(await openOfflineDb(), stores, mode, body);
  }

  /** The database calls go to now (null: nobody signed in); a replay stops when it changes. */
  const databaseName = (): string | null => currentName();

  async function clearOfflineDb(): Promise<void> {
    syncScope();
    clearedAt = markNoteListRequest();
    noteStamps.clear();
    memoryNoteOps = [];
    memoryNotebookOps = [];
    await run([NOTES, NOTE_OPS, NOTEBOOKS, NOTEBOOK_OPS], 'readwrite', (tx) =>
      Promise.all([NOTES, NOTE_OPS, NOTEBOOKS, NOTEBOOK_OPS].map((s) => requestResult(tx.objectStore(s).clear()))).then(() => undefined),
    );
  }

  // ---- notes ----

  /** The note's queued operations (stored and held in memory), read inside `tx`. */
  async function queuedInTx(tx: IDBTransaction, id: string): Promise<NoteOp[]> {
    const rows = (await requestResult(tx.objectStore(NOTE_OPS).index('noteId').getAll(id))) as unknown[];
    return [...rows.flatMap((op) => normaliseNoteOp(op) ?? []), ...memoryNoteOps.filter((op) => op.noteId === id)];
  }

  /**
   * Writes a note's record. A record written as synced is checked against the queue in the same
   * transaction: while operations of the note wait, it keeps the queued fields and stays unsynced.
   */
  const putCachedNote = (record: CachedNote): Promise<void> => {
    syncScope();
    stampNote(record.id);
    if (record.syncStatus !== 'synced') return run(NOTES, 'readwrite', (tx) => requestResult(tx.objectStore(NOTES).put(record)).then(() => undefined));
    return run([NOTES, NOTE_OPS], 'readwrite', async (tx) => {
      const notes = tx.objectStore(NOTES);
      const [row, queued] = await Promise.all([requestResult(notes.get(record.id)), queuedInTx(tx, record.id)]);
      const cached = normaliseCachedNote(row);
      const stored = queued.length > 0 ? unsyncedWhileQueued(keepQueuedFields(record, cached, queued), cached) : record;
      await requestResult(notes.put(stored));
    });
  };

  /**
   * Writes a copy fresh from the server unless the note holds unsynced work (an unsynced record
   * or queued operations). Check and write share one transaction, so an edit queued meanwhile is
   * never replaced by the download. Resolves with what the note is to show: the download, or,
   * while local work waits, the cached record (given the downloaded words only when it holds none
   * and none are queued).
   */
  const putDownloadedNote = (record: CachedNote): Promise<CachedNote> => {
    syncScope();
    stampNote(record.id);
    return run([NOTES, NOTE_OPS], 'readwrite', async (tx) => {
      const notes = tx.objectStore(NOTES);
      const [row, queued] = await Promise.all([requestResult(notes.get(record.id)), queuedInTx(tx, record.id)]);
      const existing = normaliseCachedNote(row);
      if (existing && (queued.length > 0 || existing.syncStatus !== 'synced')) {
        const wordsQueued = queued.some((op) => op.op !== 'delete' && 'content' in op.data);
        if (existing.content !== '' || wordsQueued) return existing;
        const filled: CachedNote = { ...existing, content: record.content };
        if (record.baseRev !== undefined) filled.baseRev = record.baseRev;
        return filled;
      }
      if (queued.length > 0) return unsyncedWhileQueued(record, null);
      await requestResult(notes.put(record));
      return record;
    });
  };

  /**
   * Reads and rewrites one cached note in one transaction, so that a change written or queued
   * meanwhile is never undone by a write built on an older read. `change` gets the cached record
   * (or null) and the note's queued operations; it answers the record to store, or null to leave
   * the cache as it is. While operations of the note wait in the queue the record is never stored
   * as synced. Resolves with what was stored.
   */
  const updateCachedNote = (id: string, change: (cached: CachedNote | null, queued: readonly NoteOp[]) => CachedNote | null): Promise<CachedNote | null> => {
    syncScope();
    stampNote(id);
    const inMemory = memoryNoteOps.filter((op) => op.noteId === id);
    return run([NOTES, NOTE_OPS], 'readwrite', async (tx) => {
      const notes = tx.objectStore(NOTES);
      const [row, opRows] = await Promise.all([requestResult(notes.get(id)), requestResult(tx.objectStore(NOTE_OPS).index('noteId').getAll(id))]);
      const cached = normaliseCachedNote(row);
      const queued = [...(opRows as unknown[]).flatMap((op) => normaliseNoteOp(op) ?? []), ...inMemory];
      const next = change(cached, queued);
      if (!next) return null;
      const stored = queued.length > 0 && next.syncStatus === 'synced' ? unsyncedWhileQueued(next, cached) : next;
      await requestResult(notes.put(stored));
      return stored;
    });
  };

  const getCachedNote = (id: string): Promise<CachedNote | null> =>
    run(NOTES, 'readonly', async (tx) => normaliseCachedNote(await requestResult(tx.objectStore(NOTES).get(id))));

  const listCachedNotes = (): Promise<CachedNote[]> =>
    run(NOTES, 'readonly', async (tx) => {
      const rows = (await requestResult(tx.objectStore(NOTES).getAll())) as unknown[];
      return rows.flatMap((row) => {
        const note = normaliseCachedNote(row);
        return note ? [note] : [];
      });
    });

  const listCachedNotesByStatus = (status: CachedNote['syncStatus']): Promise<CachedNote[]> =>
    run(NOTES, 'readonly', async (tx) => {
      const rows = (await requestResult(tx.objectStore(NOTES).index('syncStatus').getAll(status))) as unknown[];
      return rows.flatMap((row) => {
        const note = normaliseCachedNote(row);
        return note ? [note] : [];
      });
    });

  /** All cached notes and the pending creations, read in one transaction. */
  const listCachedNotesWithCreates = (): Promise<{ notes: CachedNote[]; creates: CachedNote[] }> =>
    run(NOTES, 'readonly', async (tx) => {
      const store = tx.objectStore(NOTES);
      const [rows, createRows] = await Promise.all([requestResult(store.getAll()), requestResult(store.index('syncStatus').getAll('pending_create'))]);
      const keep = (list: unknown[]): CachedNote[] =>
        list.flatMap((row) => {
          const note = normaliseCachedNote(row);
          return note ? [note] : [];
        });
      return { notes: keep(rows as unknown[]), creates: keep(createRows as unknown[]) };
    });

  /**
   * After the server took a queued update: settles the operation (keeping what changed
   * meanwhile) and brings the cache record in line, in one transaction.
   */
  const finishSentUpdate = (queueId: number | undefined, sent: Record<string, unknown>, noteId: string, answer: Record<string, unknown>): Promise<{ left: NoteOp | null; cached: CachedNote | null }> => {
    syncScope();
    stampNote(noteId);
    const rev = typeof answer.rev === 'number' ? answer.rev : undefined;
    const content = typeof sent.content === 'string' ? sent.content : null;
    const apply = (cached: CachedNote | null, left: NoteOp | null): CachedNote | null => {
      if (!cached) return null;
      const { content: _c, conflicted: _f, ...fields } = answer;
      const next = { ...cached, ...fields, id: noteId, serverUpdatedAt: Number(answer.updated_at) || cached.serverUpdatedAt } as CachedNote;
      const contentMatches = content === null || cached.content === content;
      // A kept conflicted copy stays unsynced until the merge flow settles it.
      if (!left && contentMatches && !cached.conflicted) {
        next.syncStatus = 'synced';
        next.dirty = false;
        if (content !== null && rev !== undefined) next.baseRev = rev;
      } else if (rev !== undefined && content !== null) {
        next.baseRev = rev;
      }
      return next;
    };
    const inMemory = queueId !== undefined && memoryNoteOps.some((op) => op.id === queueId);
    if (queueId === undefined || inMemory) {
      return (async () => {
        const left = queueId !== undefined ? await settleNoteOp(queueId, sent, rev) : null;
        const cached = apply(await getCachedNote(noteId).catch(() => null), left);
        if (cached) await putCachedNote(cached).catch(() => undefined);
        return { left, cached };
      })();
    }
    return run([NOTES, NOTE_OPS], 'readwrite', async (tx) => {
      const ops = tx.objectStore(NOTE_OPS);
      const notes = tx.objectStore(NOTES);
      const [opRow, cachedRow, queued] = await Promise.all([requestResult(ops.get(queueId)), requestResult(notes.get(noteId)), queuedInTx(tx, noteId)]);
      const op = normaliseNoteOp(opRow);
      let left: NoteOp | null = null;
      if (op) {
        left = op.op === 'update' ? remainingAfterSend(op, sent, rev) : null;
        if (left) ops.put(left);
        else ops.delete(queueId);
      }
      // Other operations of the note still waiting keep the record unsynced as well.
      const others = queued.find((queuedOp) => queuedOp.id !== queueId) ?? null;
      const cached = apply(normaliseCachedNote(cachedRow), left ?? others);
      if (cached) notes.put(cached);
      return { left, cached };
    });
  };

  const deleteCachedNote = (id: string): Promise<void> => {
    stampNote(id);
    return run(NOTES, 'readwrite', (tx) => requestResult(tx.objectStore(NOTES).delete(id)).then(() => undefined));
  };

  /**
   * The stored rows of `ids` in one read, when few other notes lie between them in key order (a
   * slice of a list sorted by id); null when that read would bring many others along.
   */
  async function readNear(store: IDBObjectStore, ids: readonly string[]): Promise<Map<string, unknown> | null> {
    if (ids.length < 2 || typeof IDBKeyRange === 'undefined') return null;
    let low = ids[0] as string;
    let high = low;
    for (const id of ids) {
      if (id < low) low = id;
      if (id > high) high = id;
    }
    const limit = 2 * ids.length;
    const rows = (await requestResult(store.getAll(IDBKeyRange.bound(low, high), limit))) as unknown[];
    if (rows.length >= limit) return null;
    const byId = new Map<string, unknown>();
    for (const row of rows) {
      const id = (row as { id?: unknown } | null)?.id;
      if (typeof id === 'string') byId.set(id, row);
    }
    return byId;
  }

  /**
   * Writes server list items into the cache; records with unsynced work are never touched, nor
   * records written (or deleted) after the list was requested (`requestedAt`, from
   * `markNoteListRequest`; by default the list counts as requested now).
   */
  const mergeServerNotesIntoCache = async (list: readonly ServerNote[], requestedAt = markNoteListRequest()): Promise<void> => {
    if (list.length === 0 || requestedAt < clearedAt) return;
    await run([NOTES, NOTE_OPS], 'readwrite', async (tx) => {
      const store = tx.objectStore(NOTES);
      const ids = list.map((item) => String(item.id));
      const [near, opRows] = await Promise.all([readNear(store, ids), requestResult(tx.objectStore(NOTE_OPS).index('noteId').getAll())]);
      // A note with queued operations keeps its record: the list never marks it synced.
      const queued = new Set([...(opRows as unknown[]).flatMap((op) => normaliseNoteOp(op)?.noteId ?? []), ...memoryNoteOps.map((op) => op.noteId)]);
      const write = (id: string, row: unknown, item: ServerNote): void => {
        if (noteChangedSince(id, requestedAt) || queued.has(id)) return;
        const cached = normaliseCachedNote(row);
        const merged = mergeServerNote(cached, item);
        if (!merged) return;
        noteStamps.set(id, requestedAt);
        // Refreshing an unchanged list rewrites nothing (compared with the row as stored). A
        // failed put fails the transaction.
        if (!cached || !sameRecord(row as Record<string, unknown>, merged)) store.put(merged);
      };
      if (near) {
        list.forEach((item, index) => write(ids[index] as string, near.get(ids[index] as string), item));
        return;
      }
      await Promise.all(list.map(async (item, index) => write(ids[index] as string, await requestResult(store.get(ids[index] as string)), item)));
    });
  };

  /** One-time repair: synced notes drop their cached content (it is downloaded on open). */
  const healContentCache = async (storage: Pick<Storage, 'getItem' | 'setItem'> | null): Promise<void> => {
    try {
      if (storage?.getItem(HEALED_KEY)) return;
    } catch {
      return;
    }
    try {
      await run(NOTES, 'readwrite', async (tx) => {
        const store = tx.objectStore(NOTES);
        const rows = (await requestResult(store.getAll())) as unknown[];
        await Promise.all(
          rows.map((row) => {
            const note = normaliseCachedNote(row);
            if (!note || note.syncStatus !== 'synced' || note.dirty || note.content === '') return null;
            const { baseRev: _dropped, ...rest } = note;
            return requestResult(store.put({ ...rest, content: '' }));
          }),
        );
      });
    } catch {
      // A failed repair is retried on the next reconnection.
      return;
    }
    try {
      storage?.setItem(HEALED_KEY, '1');
    } catch {
      // Not remembered: the repair runs again, which is harmless.
    }
  };

  // ---- queues (shared logic for notes and notebooks) ----

  // Operations the database refused (quota, broken store) wait here for the page's lifetime.
  // Once one op is here, later ops of the same queue follow it, so queue order is kept.
  let memoryNoteOps: NoteOp[] = [];
  let memoryNotebookOps: NotebookOp[] = [];
  let memoryId = 0;
  const nextMemoryId = (): number => {
    memoryId += 1;
    return Number.MAX_SAFE_INTEGER - 1_000_000_000 + memoryId;
  };

  async function queueOp<T extends QueuedOp>(store: string, key: OpKey, target: string, op: T, memory: () => T[], setMemory: (ops: T[]) => void): Promise<void> {
    syncScope();
    const inMemory = (): void => {
      const queue = memory();
      const existing = queue.filter((queued) => (queued as unknown as Record<OpKey, string>)[key] === target);
      setMemory(applyCoalesce(queue, existing, op, nextMemoryId));
    };
    if (memory().length > 0) {
      inMemory();
      return;
    }
    try {
      await run(store, 'readwrite', async (tx) => {
        const os = tx.objectStore(store);
        const existing = ((await requestResult(os.index(key).getAll(target))) as T[]).sort((a, b) => (a.id ?? 0) - (b.id ?? 0));
        const plan = planCoalesce(existing, op);
        for (const id of plan.remove) os.delete(id);
        for (const rewritten of plan.rewrite) os.put(rewritten);
        if (plan.add) {
          const { id: _none, ...fresh } = plan.add;
          await requestResult(os.add(fresh));
        }
      });
    } catch (error) {
      options.onSpill?.(error);
      inMemory();
    }
  }

  /**
   * Writes a note's cache record and queues its operation in one transaction (one round trip
   * per edit). `makeRecord` gets the cached record (or null) and returns what to store. When the
   * database refuses, the operation still waits in memory and the record is answered as made.
   */
  async function queueNoteChange(op: NoteOp, makeRecord: (cached: CachedNote | null) => CachedNote): Promise<CachedNote> {
    syncScope();
    stampNote(op.noteId);
    let record: CachedNote | null = null;
    if (memoryNoteOps.length === 0) {
      try {
        return await run([NOTES, NOTE_OPS], 'readwrite', async (tx) => {
          const notes = tx.objectStore(NOTES);
          const ops = tx.objectStore(NOTE_OPS);
          const [cachedRow, existingRows] = await Promise.all([requestResult(notes.get(op.noteId)), requestResult(ops.index('noteId').getAll(op.noteId))]);
          record = makeRecord(normaliseCachedNote(cachedRow));
          notes.put(record);
          const plan = planCoalesce((existingRows as NoteOp[]).sort((a, b) => (a.id ?? 0) - (b.id ?? 0)), op);
          for (const id of plan.remove) ops.delete(id);
          for (const rewritten of plan.rewrite) ops.put(rewritten);
          if (plan.add) {
            const { id: _none, ...fresh } = plan.add;
            ops.add(fresh);
          }
          return record;
        });
      } catch (error) {
        options.onSpill?.(error);
      }
    }
    await queueNoteOp(op);
    // The operation waits in memory; the record is still written on its own (read and written
    // in one transaction), so the words survive a reload even when the queue entry does not.
    try {
      return await run(NOTES, 'readwrite', async (tx) => {
        const notes = tx.objectStore(NOTES);
        const made = makeRecord(normaliseCachedNote(await requestResult(notes.get(op.noteId))));
        await requestResult(notes.put(made));
        return made;
      });
    } catch {
      return record ?? makeRecord(null);
    }
  }

  async function listOps<T extends QueuedOp>(store: string, normalise: (row: unknown) => T | null, memoryOf: () => T[]): Promise<T[]> {
    syncScope();
    const memory = memoryOf();
    let stored: T[] = [];
    try {
      stored = await run(store, 'readonly', async (tx) => {
        const rows = (await requestResult(tx.objectStore(store).getAll())) as unknown[];
        return rows.flatMap((row) => {
          const op = normalise(row);
          return op ? [op] : [];
        });
      });
    } catch (error) {
      if (memory.length === 0) throw error;
    }
    return [...stored.sort((a, b) => (a.id ?? 0) - (b.id ?? 0)), ...memory];
  }

  async function deleteOp(store: string, id: number, memory: () => QueuedOp[], setMemory: (ops: never[]) => void): Promise<void> {
    syncScope();
    const queue = memory();
    if (queue.some((op) => op.id === id)) {
      setMemory(queue.filter((op) => op.id !== id) as never[]);
      return;
    }
    await run(store, 'readwrite', (tx) => requestResult(tx.objectStore(store).delete(id)).then(() => undefined));
  }

  // ---- note queue ----

  const queueNoteOp = (op: NoteOp): Promise<void> =>
    queueOp(NOTE_OPS, 'noteId', op.noteId, op, () => memoryNoteOps, (ops) => (memoryNoteOps = ops));

  const listNoteOps = (): Promise<NoteOp[]> => listOps(NOTE_OPS, normaliseNoteOp, () => memoryNoteOps);

  const deleteNoteOp = (id: number): Promise<void> => deleteOp(NOTE_OPS, id, () => memoryNoteOps, (ops) => (memoryNoteOps = ops));

  const updateNoteOp = async (op: NoteOp): Promise<void> => {
    if (op.id === undefined) return;
    syncScope();
    const index = memoryNoteOps.findIndex((queued) => queued.id === op.id);
    if (index >= 0) {
      memoryNoteOps = memoryNoteOps.map((queued) => (queued.id === op.id ? op : queued));
      return;
    }
    await run(NOTE_OPS, 'readwrite', (tx) => requestResult(tx.objectStore(NOTE_OPS).put(op)).then(() => undefined));
  };

  /**
   * The server took `sent` for queued operation `queueId`. Fields that changed in the queue
   * meanwhile (an edit coalesced into the operation while it was on its way) stay queued;
   * everything else leaves the queue. Returns the operation that stays, if any.
   */
  const settleNoteOp = async (queueId: number, sent: Record<string, unknown>, baseRev?: number): Promise<NoteOp | null> => {
    syncScope();
    const remaining = (op: NoteOp): NoteOp | null => remainingAfterSend(op, sent, baseRev);
    const inMemory = memoryNoteOps.find((op) => op.id === queueId);
    if (inMemory) {
      const left = remaining(inMemory);
      memoryNoteOps = left ? memoryNoteOps.map((op) => (op.id === queueId ? left : op)) : memoryNoteOps.filter((op) => op.id !== queueId);
      return left;
    }
    return run(NOTE_OPS, 'readwrite', async (tx) => {
      const store = tx.objectStore(NOTE_OPS);
      const op = normaliseNoteOp(await requestResult(store.get(queueId)));
      if (!op) return null;
      const left = op.op === 'update' ? remaining(op) : null;
      if (left) store.put(left);
      else store.delete(queueId);
      return left;
    });
  };

  /** Removes a queued operation and answers it as it is now (edits may have merged into it). */
  const takeNoteOp = async (queueId: number): Promise<NoteOp | null> => {
    syncScope();
    const inMemory = memoryNoteOps.find((op) => op.id === queueId);
    if (inMemory) {
      memoryNoteOps = memoryNoteOps.filter((op) => op.id !== queueId);
      return inMemory;
    }
    return run(NOTE_OPS, 'readwrite', async (tx) => {
      const store = tx.objectStore(NOTE_OPS);
      const op = normaliseNoteOp(await requestResult(store.get(queueId)));
      store.delete(queueId);
      return op;
    });
  };

  const hasPendingNoteOps = async (): Promise<boolean> => {
    syncScope();
    if (memoryNoteOps.length > 0) return true;
    return run(NOTE_OPS, 'readonly', async (tx) => (await requestResult(tx.objectStore(NOTE_OPS).count())) > 0);
  };

  /**
   * After the server created a locally made note: the cached record moves to the server id and
   * the local id's queued operations go, in one transaction. Edits that arrived while the
   * creation was on its way (merged into the create after it was read) are not dropped: they
   * are queued again as an update of the server id. Returns that update when there was one.
   */
  const replaceLocalNote = async (localId: string, serverId: string, serverRecord: CachedNote, sent: Record<string, unknown>): Promise<NoteOp | null> => {
    stampNote(localId);
    stampNote(serverId);
    syncScope();
    let requeued: NoteOp | null = null;
    const memoryLeft = memoryNoteOps.filter((op) => op.noteId === localId);
    await run([NOTES, NOTE_OPS], 'readwrite', async (tx) => {
      const notes = tx.objectStore(NOTES);
      const ops = tx.objectStore(NOTE_OPS);
      const queued = [...((await requestResult(ops.index('noteId').getAll(localId))) as NoteOp[]), ...memoryLeft];
      const create = queued.find((op) => op.op === 'create');
      const later = queued.filter((op) => op.op !== 'create');
      const changed: Record<string, unknown> = {};
      if (create) {
        for (const [field, value] of Object.entries(create.data)) {
          if (field in sent) {
            if (JSON.stringify(value) !== JSON.stringify(sent[field])) changed[field] = value;
          } else if (LOCAL_ONLY_FIELDS.has(field) && value !== undefined && value !== null && value !== 0 && !(Array.isArray(value) && value.length === 0)) {
            changed[field] = value;
          }
        }
      }
      for (const op of later) Object.assign(changed, op.data);
      for (const op of queued) if (op.id !== undefined && !memoryLeft.includes(op)) ops.delete(op.id);
      const cached = normaliseCachedNote(await requestResult(notes.get(localId)));
      // Deleted while its creation was on its way: the delete took the queued create (and the
      // record) along, and now follows as a delete of the created note. A creation made for the
      // late words of a note deleted here goes to the trash the same way.
      const deleted = later.some((op) => op.op === 'delete') || (!create && !cached) || Number(create?.data.is_deleted) === 1;
      notes.delete(localId);
      const fields = Object.keys(changed).filter((field) => field !== 'updated_at');
      if (deleted) {
        requeued = { noteId: serverId, op: 'delete', data: {}, createdAt: Date.now() };
        await requestResult(notes.put({ ...serverRecord, ...(cached ? { content: cached.content } : {}), is_deleted: 1, syncStatus: 'pending_delete' }));
      } else if (fields.length > 0) {
        const data: Record<string, unknown> = { ...changed, updated_at: typeof changed.updated_at === 'number' ? changed.updated_at : Date.now() };
        if (typeof data.content === 'string' && typeof serverRecord.rev === 'number') data.base_rev = serverRecord.rev;
        requeued = { noteId: serverId, op: 'update', data, createdAt: Date.now() };
        await requestResult(notes.put({ ...serverRecord, ...data, baseRev: serverRecord.rev, dirty: true, syncStatus: 'pending_update' }));
      } else {
        await requestResult(notes.put(serverRecord));
      }
      if (requeued) {
        const { id: _none, ...fresh } = requeued as NoteOp;
        const key = await requestResult(ops.add(fresh));
        if (typeof key === 'number') requeued = { ...(requeued as NoteOp), id: key };
      }
    });
    memoryNoteOps = memoryNoteOps.filter((op) => op.noteId !== localId);
    return requeued;
  };

  /**
   * A change of a locally made note written after its creation was answered and its queue moved
   * (a save that named the local id a moment before): it goes to the server id, coalesced with
   * what waits there, and the local record goes, in one transaction. While the creation is still
   * queued under the local id nothing moves: the move after the creation takes the change along.
   * Returns whether anything moved.
   */
  const forwardLocalNote = async (localId: string, serverId: string): Promise<boolean> => {
    stampNote(localId);
    stampNote(serverId);
    syncScope();
    const inMemory = memoryNoteOps.filter((op) => op.noteId === localId);
    if (inMemory.some((op) => op.op === 'create')) return false;
    let moved = false;
    await run([NOTES, NOTE_OPS], 'readwrite', async (tx) => {
      const notes = tx.objectStore(NOTES);
      const ops = tx.objectStore(NOTE_OPS);
      const rows = [...((await requestResult(ops.index('noteId').getAll(localId))) as NoteOp[])].sort((a, b) => (a.id ?? 0) - (b.id ?? 0));
      if (rows.some((op) => op.op === 'create')) return;
      const local = normaliseCachedNote(await requestResult(notes.get(localId)));
      const queued = [...rows, ...inMemory];
      if (queued.length === 0 && !local) return;
      moved = true;
      for (const op of rows) if (op.id !== undefined) ops.delete(op.id);
      notes.delete(localId);
      if (queued.length === 0) return;
      const server = normaliseCachedNote(await requestResult(notes.get(serverId)));
      const deleted = queued.some((op) => op.op === 'delete');
      const data: Record<string, unknown> = Object.assign({}, ...queued.filter((op) => op.op !== 'delete').map((op) => op.data));
      const base = server ? (typeof server.baseRev === 'number' ? server.baseRev : typeof server.rev === 'number' ? server.rev : undefined) : undefined;
      if (typeof data.content === 'string' && data.base_rev === undefined && base !== undefined) data.base_rev = base;
      const existing = ((await requestResult(ops.index('noteId').getAll(serverId))) as NoteOp[]).sort((a, b) => (a.id ?? 0) - (b.id ?? 0));
      const incoming: NoteOp[] = [];
      if (Object.keys(data).some((field) => field !== 'updated_at')) incoming.push({ noteId: serverId, op: 'update', data: { updated_at: Date.now(), ...data }, createdAt: Date.now() });
      if (deleted) incoming.push({ noteId: serverId, op: 'delete', data: {}, createdAt: Date.now() });
      let current = existing;
      for (const op of incoming) {
        const plan = planCoalesce(current, op);
        for (const id of plan.remove) ops.delete(id);
        for (const rewritten of plan.rewrite) ops.put(rewritten);
        if (plan.add) {
          const { id: _none, ...fresh } = plan.add;
          const id = Number(await requestResult(ops.add(fresh)));
          current = [...current.filter((o) => o.id === undefined || !plan.remove.includes(o.id)), { ...plan.add, id }];
        } else {
          current = current.filter((o) => o.id === undefined || !plan.remove.includes(o.id)).map((o) => plan.rewrite.find((r) => r.id === o.id) ?? o);
        }
      }
      const record = { ...(server ?? local ?? {}), ...data, id: serverId } as CachedNote;
      delete (record as Record<string, unknown>).base_rev;
      delete (record as Record<string, unknown>).device_id;
      await requestResult(
        notes.put(
          deleted
            ? { ...record, is_deleted: 1, syncStatus: 'pending_delete' }
            : { ...record, ...(typeof data.content === 'string' ? { dirty: true } : {}), syncStatus: server?.syncStatus === 'pending_delete' ? 'pending_delete' : 'pending_update' },
        ),
      );
    });
    if (inMemory.length > 0) memoryNoteOps = memoryNoteOps.map((op) => (op.noteId === localId ? { ...op, noteId: serverId } : op));
    return moved || inMemory.length > 0;
  };

  // ---- notebooks ----

  const putCachedNotebook = (record: NotebookRecord): Promise<void> =>
    run(NOTEBOOKS, 'readwrite', (tx) => requestResult(tx.objectStore(NOTEBOOKS).put(record)).then(() => undefined));

  const listCachedNotebooks = (): Promise<NotebookRecord[]> =>
    run(NOTEBOOKS, 'readonly', async (tx) => {
      const rows = (await requestResult(tx.objectStore(NOTEBOOKS).getAll())) as unknown[];
      return rows.filter((row): row is NotebookRecord => row !== null && typeof row === 'object' && typeof (row as { id?: unknown }).id === 'string');
    });

  const deleteCachedNotebook = (id: string): Promise<void> =>
    run(NOTEBOOKS, 'readwrite', (tx) => requestResult(tx.objectStore(NOTEBOOKS).delete(id)).then(() => undefined));

  const mergeServerNotebooksIntoCache = async (list: readonly NotebookRecord[]): Promise<void> => {
    if (list.length === 0) return;
    await run(NOTEBOOKS, 'readwrite', async (tx) => {
      const store = tx.objectStore(NOTEBOOKS);
      await Promise.all(
        list.map(async (item) => {
          const id = String(item.id);
          const cached = (await requestResult(store.get(id))) as NotebookRecord | undefined;
          if (cached && cached.syncStatus && cached.syncStatus !== 'synced') return;
          await requestResult(store.put({ ...item, id, syncStatus: 'synced', serverUpdatedAt: Number(item.updated_at) || 0 }));
        }),
      );
    });
  };

  const saveServerNotebook = (id: string, record: NotebookRecord): Promise<void> =>
    putCachedNotebook({ ...record, id, syncStatus: 'synced', serverUpdatedAt: Number(record.updated_at) || 0 });

  const replaceLocalNotebook = (localId: string, serverId: string, record: NotebookRecord): Promise<void> =>
    run([NOTEBOOKS, NOTEBOOK_OPS], 'readwrite', async (tx) => {
      const ops = tx.objectStore(NOTEBOOK_OPS);
      const queued = (await requestResult(ops.index('notebookId').getAll(localId))) as NotebookOp[];
      for (const op of queued) if (op.id !== undefined) ops.delete(op.id);
      const notebooks = tx.objectStore(NOTEBOOKS);
      notebooks.delete(localId);
      await requestResult(notebooks.put({ ...record, id: serverId, syncStatus: 'synced', serverUpdatedAt: Number(record.updated_at) || 0 }));
    });

  const queueNotebookOp = (op: NotebookOp): Promise<void> =>
    queueOp(NOTEBOOK_OPS, 'notebookId', op.notebookId, op, () => memoryNotebookOps, (ops) => (memoryNotebookOps = ops));

  const listNotebookOps = (): Promise<NotebookOp[]> => listOps(NOTEBOOK_OPS, normaliseNotebookOp, () => memoryNotebookOps);

  const deleteNotebookOp = (id: number): Promise<void> =>
    deleteOp(NOTEBOOK_OPS, id, () => memoryNotebookOps, (ops) => (memoryNotebookOps = ops));

  /**
   * The server took (or refused for good) `sent` for a notebook: those fields leave its queued
   * updates; whatever else waits there (an earlier offline move, a newer rename) stays queued.
   * Answers the fields still queued for it, or null when none are.
   */
  const settleNotebookUpdate = async (notebookId: string, sent: Record<string, unknown>): Promise<Record<string, unknown> | null> => {
    syncScope();
    const rest = (op: NotebookOp): NotebookOp | null => {
      if (op.op !== 'update') return op;
      const data: Record<string, unknown> = {};
      for (const [field, value] of Object.entries(op.data)) {
        if (!(field in sent) || JSON.stringify(value) !== JSON.stringify(sent[field])) data[field] = value;
      }
      return Object.keys(data).length > 0 ? { ...op, data } : null;
    };
    const left: Record<string, unknown> = {};
    let anyLeft = false;
    const keep = (op: NotebookOp): void => {
      anyLeft = true;
      if (op.op === 'update') Object.assign(left, op.data);
    };
    memoryNotebookOps = memoryNotebookOps.flatMap((op) => {
      if (op.notebookId !== notebookId) return [op];
      const next = rest(op);
      if (next) keep(next);
      return next ? [next] : [];
    });
    await run(NOTEBOOK_OPS, 'readwrite', async (tx) => {
      const ops = tx.objectStore(NOTEBOOK_OPS);
      const rows = (await requestResult(ops.index('notebookId').getAll(notebookId))) as unknown[];
      for (const row of rows) {
        const op = normaliseNotebookOp(row);
        if (!op || op.id === undefined) continue;
        const next = rest(op);
        if (next) {
          keep(next);
          if (next !== op) ops.put(next);
        } else {
          ops.delete(op.id);
        }
      }
    });
    return anyLeft ? left : null;
  };

  const clearNotebookOps = async (notebookId: string): Promise<void> => {
    syncScope();
    memoryNotebookOps = memoryNotebookOps.filter((op) => op.notebookId !== notebookId);
    await run(NOTEBOOK_OPS, 'readwrite', async (tx) => {
      const ops = tx.objectStore(NOTEBOOK_OPS);
      const keys = await requestResult(ops.index('notebookId').getAllKeys(notebookId));
      for (const key of keys) ops.delete(key);
    });
  };

  return {
    openOfflineDb,
    databaseName,
    clearOfflineDb,
    putCachedNote,
    putDownloadedNote,
    updateCachedNote,
    getCachedNote,
    listCachedNotes,
    listCachedNotesByStatus,
    listCachedNotesWithCreates,
    finishSentUpdate,
    deleteCachedNote,
    markNoteListRequest,
    noteChangedSince,
    mergeServerNotesIntoCache,
    healContentCache,
    queueNoteOp,
    queueNoteChange,
    listNoteOps,
    deleteNoteOp,
    updateNoteOp,
    settleNoteOp,
    takeNoteOp,
    hasPendingNoteOps,
    replaceLocalNote,
    forwardLocalNote,
    putCachedNotebook,
    listCachedNotebooks,
    deleteCachedNotebook,
    mergeServerNotebooksIntoCache,
    saveServerNotebook,
    replaceLocalNotebook,
    queueNotebookOp,
    listNotebookOps,
    deleteNotebookOp,
    settleNotebookUpdate,
    clearNotebookOps,
  };
}
