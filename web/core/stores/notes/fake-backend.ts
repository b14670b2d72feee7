// Test set-up shared by the store's suites: a fake server behind the shared HTTP client, a fresh
// IndexedDB, and a store whose online state the test controls.
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, vi } from 'vitest';
import { api } from '../../api/http';
import { type Handler, type SeenRequest, fakeAdapter } from '../../api/test-adapter';
import { createOfflineDb, type OfflineDb } from '../../offline/db';
import { createNotesStore, type NotesStore } from './store';

export interface FakeNotesBackend<S> {
  server: S;
  db: OfflineDb;
  store: NotesStore;
  seen: SeenRequest[];
}

/**
 * Registers the hooks that give every test a new backend; read the fields after `beforeEach`.
 * `isOnline` is the test's own switch.
 */
export function useFakeNotesBackend<S>(makeServer: () => S, handlerOf: (server: S) => Handler, isOnline: () => boolean): FakeNotesBackend<S> {
  const backend = {} as FakeNotesBackend<S>;
  const originalAdapter = api.defaults.adapter;
  beforeEach(() => {
    backend.server = makeServer();
    const fake = fakeAdapter(handlerOf(backend.server));
    backend.seen = fake.seen;
    api.defaults.adapter = fake.adapter;
    backend.db = createOfflineDb({ factory: () => new IDBFactory() });
    backend.store = createNotesStore({ db: backend.db, isOnline });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
  });
  afterEach(() => {
    api.defaults.adapter = originalAdapter;
    vi.restoreAllMocks();
  });
  return backend;
}
