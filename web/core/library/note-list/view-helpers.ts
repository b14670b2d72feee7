// What the note list shows for a view: its title, its child notebooks, where "up" leads, where a
// new note goes, and how rows read. Pure rules, no React.

import type { NoteRecord, NotebookRecord, ShelfRecord, TagRecord, View } from '../../stores/notes/types';

/** A translation call as the list uses it (i18next's `t` fits). */
export type Translate = (key: string, options?: Record<string, unknown>) => string;

const sameId = (a: unknown, b: unknown): boolean => a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b);
const isRoot = (notebook: NotebookRecord): boolean => notebook.parent_id === null || notebook.parent_id === undefined || notebook.parent_id === '';

/** The notebook a note created in this view goes to; null when there is none at all. */
export function defaultNotebookForView(view: View, notebooks: readonly NotebookRecord[]): string | null {
  if (view.kind === 'notebook') return view.notebook_id;
  if (view.kind === 'shelf') {
    const onShelf = notebooks.filter((nb) => sameId(nb.shelf_id, view.shelf_id));
    const chosen = onShelf.find(isRoot) ?? onShelf[0];
    if (chosen) return String(chosen.id);
  }
  const first = notebooks[0];
  return first ? String(first.id) : null;
}

/** The notebooks listed above the notes: children of the viewed notebook, or the shelf's root notebooks. */
export function childNotebooksOfView(view: View, notebooks: readonly NotebookRecord[]): NotebookRecord[] {
  if (view.kind === 'notebook') return notebooks.filter((nb) => sameId(nb.parent_id, view.notebook_id));
  if (view.kind === 'shelf') return notebooks.filter((nb) => sameId(nb.shelf_id, view.shelf_id) && isRoot(nb));
  return [];
}

/** One level up: a sub-notebook's parent, a root notebook's shelf; null elsewhere. */
export function parentViewOf(view: View, notebooks: readonly NotebookRecord[]): View | null {
  if (view.kind !== 'notebook') return null;
  const notebook = notebooks.find((nb) => sameId(nb.id, view.notebook_id));
  if (!notebook) return null;
  if (!isRoot(notebook)) return { kind: 'notebook', notebook_id: String(notebook.parent_id) };
  if (notebook.shelf_id !== null && notebook.shelf_id !== undefined && notebook.shelf_id !== '') return { kind: 'shelf', shelf_id: String(notebook.shelf_id) };
  return null;
}

export interface Library {
  notebooks: readonly NotebookRecord[];
  shelves: readonly ShelfRecord[];
  tags: readonly TagRecord[];
}

/** The header title of a view. */
export function listTitleOfView(view: View, library: Library, t: Translate): string {
  switch (view.kind) {
    case 'notebook':
      return library.notebooks.find((nb) => sameId(nb.id, view.notebook_id))?.name || t('noteList.notebook');
    case 'shelf':
      return library.shelves.find((sh) => sameId(sh.id, view.shelf_id))?.name || t('sidebar.shelves');
    case 'starred':
      return t('sidebar.starred');
    case 'recent':
      return t('sidebar.recent');
    case 'trash':
      return t('sidebar.trash');
    case 'shared':
      return t('sidebar.sharedWithMe');
    case 'tag':
      return `# ${library.tags.find((tag) => sameId(tag.id, view.tag_id))?.name || 'tag'}`;
    default:
      return t('app.name');
  }
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** "Just now", "5 min ago", … up to a week; older changes show the local month and day. */
export function relativeTime(at: number, now: number, t: Translate, locale?: string): string {
  const age = Math.max(0, now - at);
  if (age < MINUTE) return t('noteList.justNow');
  if (age < HOUR) return t('noteList.minutesAgo', { count: Math.floor(age / MINUTE) });
  if (age < DAY) return t('noteList.hoursAgo', { count: Math.floor(age / HOUR) });
  if (age < 7 * DAY) return t('noteList.daysAgo', { count: Math.floor(age / DAY) });
  try {
    return new Date(at).toLocaleDateString(locale, { month: '2-digit', day: '2-digit' });
  } catch {
    // An unknown locale tag: the engine's own.
    return new Date(at).toLocaleDateString(undefined, { month: '2-digit', day: '2-digit' });
  }
}

export const MEETING_TITLE_BASE = '会议记录';

/** The next free numbered meeting title among the listed ones ("会议记录 4" after "会议记录 3"). */
export function uniqueMeetingTitle(titles: readonly (string | null | undefined)[], base = MEETING_TITLE_BASE): string {
  let highest = 0;
  for (const raw of titles) {
    const title = (raw ?? '').trim();
    if (title === base) highest = Math.max(highest, 1);
    else if (title.startsWith(base)) {
      const number = /^\s+(\d+)$/.exec(title.slice(base.length))?.[1];
      if (number !== undefined) highest = Math.max(highest, Number(number));
    }
  }
  return `${base} ${highest + 1}`;
}

interface EnvironmentProbe {
  matchMedia?: (query: string) => { matches: boolean };
  [key: string]: unknown;
}

/** Narrow screens and native mobile shells enter a notebook on one tap; elsewhere a click selects and a double click enters. */
export function singleClickEntersNotebook(env: EnvironmentProbe | undefined = typeof window === 'undefined' ? undefined : (window as unknown as EnvironmentProbe)): boolean {
  if (!env) return false;
  if ('Capacitor' in env || 'flutter_inappwebview' in env || 'TavrinNative' in env) return true;
  try {
    return typeof env.matchMedia === 'function' && env.matchMedia('(max-width: 768px)').matches;
  } catch {
    return false;
  }
}

/** Content that is a meeting document: JSON naming a schema version and a kind. */
export function isMeetingContent(content: unknown): boolean {
  if (typeof content !== 'string') return false;
  const text = content.trimStart();
  if (!text.startsWith('{') || !text.includes('"schemaVersion"')) return false;
  try {
    const value = JSON.parse(text) as unknown;
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
    const record = value as Record<string, unknown>;
    return typeof record.schemaVersion === 'number' && typeof record.kind === 'string';
  } catch {
    return false;
  }
}

export function isMeetingNote(note: Pick<NoteRecord, 'type' | 'content'>): boolean {
  return note.type === 'recording' || isMeetingContent(note.content);
}

/** Notes whose title or preview contains the text, ignoring case; all notes for an empty filter. */
export function filterNotes(notes: readonly NoteRecord[], query: string): readonly NoteRecord[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return notes;
  return notes.filter((note) => (note.title ?? '').toLowerCase().includes(needle) || (note.preview ?? '').toLowerCase().includes(needle));
}

export function filterNotebooks(notebooks: readonly NotebookRecord[], query: string): readonly NotebookRecord[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return notebooks;
  return notebooks.filter((nb) => (nb.name ?? '').toLowerCase().includes(needle));
}

/** What a failed call says in one short line: "HTTP 500 — message", or the error's own text. */
export function shortErrorText(error: unknown): string {
  const response = (error as { response?: { status?: unknown; data?: unknown } } | null)?.response;
  const parts: string[] = [];
  if (response && typeof response.status === 'number') parts.push(`HTTP ${response.status}`);
  const body = response?.data;
  if (body !== null && typeof body === 'object') {
    const { message, error: code } = body as { message?: unknown; error?: unknown };
    const text = typeof message === 'string' && message.trim() !== '' ? message.trim() : typeof code === 'string' && code.trim() !== '' ? code.trim() : '';
    if (text) parts.push(text);
  }
  if (parts.length === 0) {
    const own = error instanceof Error ? error.message.trim() : typeof error === 'string' ? error.trim() : '';
    parts.push(own || '未知错误');
  }
  return parts.join(' — ').slice(0, 300);
}
