// Offline cache, operation queue, connectivity and view rules.
export * from './page';
export * from './views';
export * from './ids';
export * from './rejection';
export * from './coalesce';
export * from './timers';
export { replayLegacyOfflineQueue, hasLegacyQueue, LEGACY_QUEUE_KEY } from './legacy-queue';
export { NoteMemoryCache, MEMORY_CACHE_LIMIT } from './memory-cache';
export { createOfflineDb, OFFLINE_DB_NAME, OFFLINE_DB_VERSION, HEALED_KEY, type OfflineDb } from './db';
export { createConnectivity, type Connectivity } from './connectivity';
export { useOnline, usePendingOpsSync, useSyncModePoller } from './hooks';
