// Two IndexedDB databases beside the offline one, scoped to the signed-in user of a server like
// it: "tavrin_attachments" (the bytes of attachments this device has, by attachment id) and
// "tavrin_pending_attachments" (files still to be uploaded). Another user on the same profile
// sees neither, and a drain never sends one user's files with another's token.

import { inTransaction, requestResult } from '../offline/idb';
import { readBlobBytes } from '../uploads/hash';

export const ATTACHMENTS_DB_NAME = 'tavrin_attachments';
export const ATTACHMENTS_DB_VERSION = 1;
export const BLOBS_STORE = 'blobs';
export const PENDING_DB_NAME = 'tavrin_pending_attachments';
export const PENDING_DB_VERSION = 1;
export const PENDING_STORE = 'pending';

export type PendingKind = 'image-externalize' | 'recording-audio';

export interface PendingAttachment {
  id: string;
  noteId: string | null;
  filename: string;
  mime: string;
  size: number;
  createdAt: number;
  kind?: PendingKind;
  lastError?: string;
}

interface BlobRecord {
  id: string;
  data: Blob | ArrayBuffer;
  mime: string;
  size: number;
  createdAt: number;
}

export interface AttachmentStoresOptions {
  factory?: () => IDBFactory | undefined;
  /** The database's name for a base name, for whoever is signed in now; null while nobody is. */
  name: (base: string) => string | null;
}

export type AttachmentStores = ReturnType<typeof createAttachmentStores>;

export function createAttachmentStores(options: AttachmentStoresOptions) {
  const factory = options.factory ?? (() => (typeof indexedDB === 'undefined' ? undefined : indexedDB));
  const open = new Map<string, Promise<IDBDatabase>>();

  function openDb(name: string, version: number, store: string): Promise<IDBDatabase> {
    const known = open.get(name);
    if (known) return known;
    const idb = factory();
    if (!idb) return Promise.reject(new Error('IndexedDB is not available'));
    const opening = new Promise<IDBDatabase>((resolve, reject) => {
      const request = idb.open(name, version);
      request.onupgradeneeded = () => {
        if (!request.result.objectStoreNames.contains(store)) request.result.createObjectStore(store, { keyPath: 'id' });
      };
      request.onsuccess = () => {
        const db = request.result;
        db.onversionchange = () => {
          db.close();
          open.delete(name);
        };
        resolve(db);
      };
      request.onerror = () => reject(request.error ?? new Error(`${name} could not be opened`));
      request.onblocked = () => reject(new Error(`${name} is blocked by another page`));
    });
    open.set(name, opening);
    opening.catch(() => open.delete(name));
    return opening;
  }

  function view(nameOf: (base: string) => string | null) {
    function dbFor(base: string, version: number, store: string): Promise<IDBDatabase> {
      const name = nameOf(base);
      if (name === null) return Promise.reject(new Error('nobody is signed in'));
      return openDb(name, version, store);
    }

    const blobsDb = (): Promise<IDBDatabase> => dbFor(ATTACHMENTS_DB_NAME, ATTACHMENTS_DB_VERSION, BLOBS_STORE);
    const pendingDb = (): Promise<IDBDatabase> => dbFor(PENDING_DB_NAME, PENDING_DB_VERSION, PENDING_STORE);

    async function putBlobRecord(record: BlobRecord): Promise<void> {
      const db = await blobsDb();
      await inTransaction(db, BLOBS_STORE, 'readwrite', (tx) => requestResult(tx.objectStore(BLOBS_STORE).put(record)));
    }

    async function readBlobRecord(id: string): Promise<BlobRecord | undefined> {
      const db = await blobsDb();
      return inTransaction(db, BLOBS_STORE, 'readonly', (tx) => requestResult(tx.objectStore(BLOBS_STORE).get(id) as IDBRequest<BlobRecord | undefined>));
    }

    async function putCachedBlobChecked(id: string, blob: Blob, mime?: string): Promise<void> {
      const record: BlobRecord = { id, data: blob, mime: mime || blob.type || 'application/octet-stream', size: blob.size, createdAt: Date.now() };
      try {
        await putBlobRecord(record);
        // Browsers keep a Blob as it is (on disk, not in memory); an engine that stores something
        // else in its place gets the bytes instead.
        const stored = (await readBlobRecord(id))?.data;
        if (stored instanceof Blob && stored.size === blob.size) return;
      } catch (error) {
        if ((error as { name?: unknown } | null)?.name !== 'DataCloneError') throw error;
      }
      await putBlobRecord({ ...record, data: await readBlobBytes(blob) });
    }

    async function getPendingAttachment(id: string): Promise<PendingAttachment | null> {
      const db = await pendingDb();
      const record = await inTransaction(db, PENDING_STORE, 'readonly', (tx) => requestResult(tx.objectStore(PENDING_STORE).get(id) as IDBRequest<PendingAttachment | undefined>));
      return record ?? null;
    }

    return {
      /** The name of the pending-upload database of whoever is signed in now (null while nobody is). */
      pendingDbName: (): string | null => nameOf(PENDING_DB_NAME),

      /** The stored bytes of an attachment with their type, or null (also on any failure). */
      async getCachedBlob(id: string): Promise<Blob | null> {
        try {
          const record = await readBlobRecord(id);
          const data = record?.data;
          const type = record?.mime || '';
          if (data instanceof Blob) return data.type === type || type === '' ? data : data.slice(0, data.size, type);
          // (Bytes may come back as an ArrayBuffer of another realm: compare by tag, not by class.)
          const tag = Object.prototype.toString.call(data);
          if (tag === '[object ArrayBuffer]' || ArrayBuffer.isView(data)) return new Blob([data as ArrayBuffer], { type });
          return null;
        } catch {
          return null;
        }
      },

      /** Keeps an attachment's bytes; failures are ignored (the cache only saves downloads). */
      async putCachedBlob(id: string, blob: Blob, mime?: string): Promise<void> {
        try {
          await putCachedBlobChecked(id, blob, mime);
        } catch {
          // Nothing lost: the bytes are on the server or the caller checks by reading back.
        }
      },

      /** Keeps an attachment's bytes; rejects when they could not be stored. */
      putCachedBlobChecked,

      async putPendingAttachment(record: PendingAttachment): Promise<void> {
        const db = await pendingDb();
        await inTransaction(db, PENDING_STORE, 'readwrite', (tx) => requestResult(tx.objectStore(PENDING_STORE).put({ ...record })));
      },

      /** Pending records, oldest first. */
      async listPendingAttachments(): Promise<PendingAttachment[]> {
        const db = await pendingDb();
        const all = await inTransaction(db, PENDING_STORE, 'readonly', (tx) => requestResult(tx.objectStore(PENDING_STORE).getAll() as IDBRequest<PendingAttachment[]>));
        return all.sort((a, b) => (a.createdAt ?? 0) - (b.createdAt ?? 0));
      },

      getPendingAttachment,

      /** False also when the queue cannot be read. */
      async hasPendingAttachment(id: string): Promise<boolean> {
        try {
          return (await getPendingAttachment(id)) !== null;
        } catch {
          return false;
        }
      },

      async clearPendingAttachment(id: string): Promise<void> {
        const db = await pendingDb();
        await inTransaction(db, PENDING_STORE, 'readwrite', (tx) => requestResult(tx.objectStore(PENDING_STORE).delete(id)));
      },
    };
  }

  const current = view(options.name);
  return {
    ...current,
    /**
     * The same calls bound to the databases of whoever is signed in now, also after another
     * user signs in (a drain finishes its record in the queue it read it from); null while
     * nobody is signed in.
     */
    bound(): ReturnType<typeof view> | null {
      const blobs = options.name(ATTACHMENTS_DB_NAME);
      const pending = options.name(PENDING_DB_NAME);
      if (blobs === null || pending === null) return null;
      return view((base) => (base === ATTACHMENTS_DB_NAME ? blobs : base === PENDING_DB_NAME ? pending : null));
    },
    /** Closes every open database (tests that swap the IndexedDB implementation). */
    close(): void {
      for (const opening of open.values()) void opening.then((db) => db.close(), () => undefined);
      open.clear();
    },
  };
}
