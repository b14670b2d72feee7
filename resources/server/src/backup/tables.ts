/**
 * The record kinds a backup holds, in archive order, with the columns each carries. Owner columns
 * (user_id, owner_id, author_id) are not written: restored records belong to the restoring user.
 */
export type ColumnType = 'text' | 'text?' | 'int' | 'int?' | 'blob';

export interface RecordKind {
  name: string;
  columns: Record<string, ColumnType>;
}

export const KINDS: RecordKind[] = [
  { name: 'shelves', columns: { id: 'text', name: 'text', sort_order: 'int', created_at: 'int', updated_at: 'int' } },
  {
    name: 'notebooks',
    columns: {
      id: 'text', shelf_id: 'text', parent_id: 'text?', name: 'text', icon: 'text?', color: 'text?', is_smart: 'int',
      smart_rules: 'text?', is_encrypted: 'int', sort_order: 'int', created_at: 'int', updated_at: 'int',
    },
  },
  { name: 'tags', columns: { id: 'text', name: 'text', color: 'text?', icon: 'text?', created_at: 'int', updated_at: 'int' } },
  {
    name: 'notes',
    columns: {
      id: 'text', notebook_id: 'text', orphan_shelf_id: 'text?', title: 'text', type: 'text', content: 'text',
      content_path: 'text', preview: 'text?', word_count: 'int', color: 'text?', starred: 'int', pinned: 'int',
      is_deleted: 'int', deleted_at: 'int?', next_remind_at: 'int?', rev: 'int', origin_host: 'text?',
      last_device_id: 'text?', last_client_id: 'text?', created_at: 'int', updated_at: 'int', content_saved_at: 'int?',
    },
  },
  { name: 'note_tags', columns: { note_id: 'text', tag_id: 'text' } },
  {
    name: 'note_versions',
    columns: { id: 'text', note_id: 'text', rev: 'int', content: 'text?', comment: 'text', device_id: 'text?', created_at: 'int' },
  },
  { name: 'note_sync_updates', columns: { note_id: 'text', data: 'blob', created_at: 'int' } },
];

export const ATTACHMENT_COLUMNS: Record<string, ColumnType> = {
  id: 'text', note_id: 'text?', filename: 'text', mime_type: 'text', size: 'int', sha256: 'text', created_at: 'int',
};

export const KIND_BY_NAME = new Map(KINDS.map((kind) => [kind.name, kind]));

/** A record as read from a backup, checked against its columns; null when it does not fit. */
export function checkRecord(columns: Record<string, ColumnType>, value: unknown): Record<string, string | number | Buffer | null> | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const source = value as Record<string, unknown>;
  const row: Record<string, string | number | Buffer | null> = {};
  for (const [name, type] of Object.entries(columns)) {
    const field = source[name];
    if (type === 'blob') {
      if (typeof field !== 'string' || !/^[A-Za-z0-9+/]*={0,2}$/.test(field)) return null;
      row[name] = Buffer.from(field, 'base64');
      continue;
    }
    const optional = type.endsWith('?');
    if (field === null || field === undefined) {
      if (!optional) return null;
      row[name] = null;
    } else if (type.startsWith('text')) {
      if (typeof field !== 'string') return null;
      row[name] = field;
    } else {
      if (typeof field !== 'number' || !Number.isSafeInteger(field)) return null;
      row[name] = field;
    }
  }
  return row;
}
