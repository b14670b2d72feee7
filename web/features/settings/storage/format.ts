// Byte counts as the storage page shows them.

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

/** "1023 B", "1.5 KB", "12.3 MB", "1.00 GB". A negative or non-finite count shows as 0 B. */
export function formatBytes(bytes: number): string {
  const n = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (n < KB) return `${Math.floor(n)} B`;
  if (n < MB) return `${(n / KB).toFixed(1)} KB`;
  if (n < GB) return `${(n / MB).toFixed(1)} MB`;
  return `${(n / GB).toFixed(2)} GB`;
}

/** The whole-number percentage of copied of total; 0 when the total is missing or 0. */
export function progressPercent(payload: unknown): number {
  const p = (payload ?? {}) as { copied?: unknown; total?: unknown };
  const copied = typeof p.copied === 'number' && Number.isFinite(p.copied) ? p.copied : 0;
  const total = typeof p.total === 'number' && Number.isFinite(p.total) ? p.total : 0;
  if (total <= 0) return 0;
  return Math.min(100, Math.max(0, Math.floor((copied / total) * 100)));
}

export const STORAGE_CATEGORIES = [
  { key: 'notes', label: 'settings.stgCatNotes', color: '#0E7490' },
  { key: 'mail', label: 'settings.stgCatMail', color: '#3B82F6' },
  { key: 'attachments', label: 'settings.stgCatAttachments', color: '#F59E0B' },
  { key: 'tasks', label: 'settings.stgCatTasks', color: '#16A34A' },
  { key: 'ai', label: 'settings.stgCatAi', color: '#8B5CF6' },
  { key: 'other', label: 'settings.stgCatOther', color: '#9CA3AF' },
] as const;

export type StorageCategoryKey = (typeof STORAGE_CATEGORIES)[number]['key'];

export interface StorageBreakdown {
  total: number;
  bytes: Record<StorageCategoryKey, number>;
}

/** Reads the server's answer: unknown categories are dropped, missing known ones count 0 bytes. */
export function parseBreakdown(answer: unknown): StorageBreakdown {
  const a = (answer ?? {}) as { total_bytes?: unknown; categories?: unknown };
  const bytes = Object.fromEntries(STORAGE_CATEGORIES.map((c) => [c.key, 0])) as Record<StorageCategoryKey, number>;
  if (Array.isArray(a.categories)) {
    for (const item of a.categories as { key?: unknown; bytes?: unknown }[]) {
      const key = item?.key;
      if (typeof key === 'string' && key in bytes && typeof item.bytes === 'number' && Number.isFinite(item.bytes) && item.bytes > 0) {
        bytes[key as StorageCategoryKey] = item.bytes;
      }
    }
  }
  const total = typeof a.total_bytes === 'number' && Number.isFinite(a.total_bytes) && a.total_bytes > 0 ? a.total_bytes : 0;
  return { total, bytes };
}
