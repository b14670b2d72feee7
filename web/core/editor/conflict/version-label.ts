// The label of a stored version, from the prefix of the comment the server gave it.

export type VersionOrigin = 'conflict-ours' | 'conflict-head' | 'legacy' | 'restore' | 'manual';

const ORIGINS: [prefix: string, origin: VersionOrigin][] = [
  ['conflict-ours:', 'conflict-ours'],
  ['conflict:', 'conflict-head'],
  ['legacy-overwrite:', 'legacy'],
  ['restore:', 'restore'],
];

export function versionOrigin(comment: unknown): VersionOrigin {
  const text = typeof comment === 'string' ? comment : '';
  return ORIGINS.find(([prefix]) => text.startsWith(prefix))?.[1] ?? 'manual';
}

/** The label of a version, from the prefix of its comment. */
export function versionLabel(comment: unknown, t: (key: string) => string): string {
  switch (versionOrigin(comment)) {
    case 'conflict-ours':
      return t('version.originConflictOurs');
    case 'conflict-head':
      return t('version.originConflictHead');
    case 'legacy':
      return t('version.originLegacy');
    case 'restore':
      return t('version.originRestore');
    default:
      return t('version.originManual');
  }
}

export interface VersionItem {
  id: string;
  created_at: number;
  comment: string;
}

/** The version list answer, newest first; entries without an id are left out. */
export function readVersionList(answer: unknown): VersionItem[] {
  const items = answer !== null && typeof answer === 'object' ? (answer as { items?: unknown }).items : undefined;
  if (!Array.isArray(items)) throw new TypeError('not a version list');
  return items
    .flatMap((item): VersionItem[] => {
      if (item === null || typeof item !== 'object') return [];
      const { id, created_at: createdAt, comment } = item as Record<string, unknown>;
      if ((typeof id !== 'string' && typeof id !== 'number') || String(id) === '') return [];
      return [{ id: String(id), created_at: typeof createdAt === 'number' && Number.isFinite(createdAt) ? createdAt : 0, comment: typeof comment === 'string' ? comment : '' }];
    })
    .sort((a, b) => b.created_at - a.created_at);
}
