import type { Database, Statement } from 'better-sqlite3';
import { newId } from './ids';
import { noteTextFields } from './note-text';

export const NOTE_TYPES = ['note', 'mindmap', 'todo', 'recording'] as const;
export type NoteType = (typeof NOTE_TYPES)[number];

export const LIST_SORTS = ['updated', 'created', 'title'] as const;
export type ListSort = (typeof LIST_SORTS)[number];

/** Archived versions of accepted content kept per note (versions named by open conflicts are always kept). */
export const VERSIONS_KEPT = 50;
/**
 * Refused copies ("conflict-ours:") kept per note, a budget of their own: a device that keeps
 * saving over a stale base must not push the history of accepted saves out.
 */
export const REFUSED_KEPT = 20;
const REFUSED_PREFIX = 'conflict-ours:';
/** SQL truth value: the version row is a refused copy. */
const IS_REFUSED = `substr(comment, 1, ${REFUSED_PREFIX.length}) = '${REFUSED_PREFIX}'`;

/** A save after this long without one starts a new editing session: the content before it is kept. */
export const SESSION_GAP_MS = 10 * 60 * 1000;

export interface NoteRecord {
  id: string;
  notebook_id: string;
  title: string;
  type: string;
  content?: string;
  content_path: string;
  preview: string | null;
  color: string | null;
  starred: number;
  pinned: number;
  is_deleted: number;
  deleted_at: number | null;
  word_count: number;
  next_remind_at: number | null;
  author_id: number;
  owner_id: number;
  created_at: number;
  updated_at: number;
  rev: number;
  tags: string[];
  origin_host: string | null;
  is_orphaned: number;
}

export interface NoteMeta {
  rev: number;
  updated_at: number;
  is_deleted: number;
  deleted_at: number | null;
  notebook_id: string;
}

export interface ListFilter {
  notebook_id?: string;
  shelf_id?: string;
  starred?: boolean;
  trash?: boolean;
  tag?: string;
  type?: NoteType;
  per_page?: number;
  sort?: ListSort;
}

/** Fields a create may carry besides the notebook. */
export interface NewNote {
  title: string;
  content: string;
  type: NoteType;
  color?: string | null;
  starred?: 0 | 1;
  pinned?: 0 | 1;
  next_remind_at?: number | null;
  word_count?: number;
  tags?: string[];
  client_id?: string;
  device_id?: string;
}

export interface NotePatch {
  content?: string;
  title?: string;
  starred?: 0 | 1;
  pinned?: 0 | 1;
  color?: string | null;
  type?: NoteType;
  next_remind_at?: number | null;
  notebook_id?: string;
  tags?: string[];
  word_count?: number;
  base_rev?: number;
  device_id?: string;
  client_id?: string;
  origin_host?: string;
  resolve_conflict?: boolean;
}

export type NoteEvent =
  | { kind: 'note.updated'; note_id: string; origin_client_id: string | null; rev: number }
  | { kind: 'note.conflict'; note_id: string; head_rev: number; ours_version_id: string }
  | { kind: 'note.resolved'; note_id: string; origin_client_id: string | null };

/** Who makes a content change, as the request names it. */
export interface Writer {
  client_id?: string;
  device_id?: string;
  origin_host?: string;
}

export interface VersionItem {
  id: string;
  created_at: number;
  comment: string;
  rev: number;
}

export interface ConflictState {
  conflicted: boolean;
  head_rev: number;
  head_content?: string;
  ours?: { version_id: string };
}

export type RestoreOutcome =
  | { note: NoteRecord; type: string; content: string; events: NoteEvent[] }
  | { refused: 'NOTE_NOT_FOUND' | 'VERSION_GONE' };

export type PatchOutcome =
  | { note: NoteRecord; conflicted: boolean; events: NoteEvent[] }
  | { conflict: { head_rev: number; ours_version_id: string | null }; events: NoteEvent[] }
  | { refused: 'NOTE_NOT_FOUND' }
  | { refused: 'NOTEBOOK_NOT_FOUND' }
  | { refused: 'UNKNOWN_TAGS'; tags: string[] };

interface NoteRow {
  id: string;
  owner_id: number;
  notebook_id: string;
  title: string;
  type: string;
  content: string;
  preview: string | null;
  word_count: number;
  color: string | null;
  starred: number;
  pinned: number;
  next_remind_at: number | null;
  rev: number;
  origin_host: string | null;
  last_device_id: string | null;
  last_client_id: string | null;
  content_saved_at: number | null;
  updated_at: number;
  is_deleted: number;
  orphan_shelf_id: string | null;
}

/** The record's fields as SQL over `notes n`: one definition for single records and for lists. */
const FIELDS: [name: string, sql: string][] = [
  ...['id', 'notebook_id', 'title', 'type', 'content_path', 'preview', 'color', 'starred', 'pinned', 'is_deleted', 'deleted_at',
    'word_count', 'next_remind_at', 'author_id', 'owner_id', 'created_at', 'updated_at', 'rev', 'origin_host'].map(
    (name): [string, string] => [name, `n.${name}`],
  ),
  ['tags', 'json((SELECT json_group_array(nt.tag_id) FROM note_tags nt WHERE nt.note_id = n.id))'],
  ['is_orphaned', 'CASE WHEN n.is_deleted = 1 AND NOT EXISTS (SELECT 1 FROM notebooks b WHERE b.id = n.notebook_id) THEN 1 ELSE 0 END'],
];
// Records are built as JSON text by SQLite: a list of 10,000 notes takes a fraction of the time objects would.
const RECORD_JSON = `json_object(${FIELDS.map(([name, sql]) => `'${name}', ${sql}`).join(', ')})`;
// Lists walk notes_owner_list, which holds every column above: the rows (and their contents) are never
// read, whatever the filter (a notebook's notes are picked out of the owner's range).
const LIST_SOURCE = 'notes n INDEXED BY notes_owner_list';

// The default order walks the notes_owner_list index backwards, without a sort.
const ORDER: Record<ListSort, string> = {
  updated: 'n.pinned DESC, n.updated_at DESC, n.id DESC',
  created: 'n.pinned DESC, n.created_at DESC, n.id DESC',
  title: 'n.pinned DESC, n.title COLLATE NOCASE, n.updated_at DESC, n.id DESC',
};

/** `preview` and `word_count` for content of a type: rich notes are read; other types bring their own count. */
function derived(type: string, content: string, givenWordCount: number | undefined, previousWordCount: number): { preview: string | null; word_count: number } {
  if (type === 'note') return noteTextFields(content);
  return { preview: null, word_count: givenWordCount ?? previousWordCount };
}

/** The SQL of a note list: its records (parameters, then the limit), and their count (parameters only). */
export function listQuery(userId: number, filter: ListFilter): { sql: string; countSql: string; params: unknown[]; limit: number } {
  const where = ['n.owner_id = ?'];
  const params: unknown[] = [userId];
  where.push(filter.trash ? 'n.is_deleted = 1' : 'n.is_deleted = 0');
  if (filter.notebook_id !== undefined) {
    where.push('n.notebook_id = ?');
    params.push(filter.notebook_id);
  }
  if (filter.shelf_id !== undefined) {
    where.push('n.notebook_id IN (SELECT id FROM notebooks WHERE user_id = ? AND shelf_id = ?)');
    params.push(userId, filter.shelf_id);
  }
  if (filter.starred) where.push('n.starred = 1');
  if (filter.tag !== undefined) {
    where.push('n.id IN (SELECT note_id FROM note_tags WHERE tag_id = ?)');
    params.push(filter.tag);
  }
  if (filter.type !== undefined) {
    where.push('n.type = ?');
    params.push(filter.type);
  } else if (!filter.trash) {
    // To-do lists have their own module; the note views never show them.
    where.push("n.type <> 'todo'");
  }
  const whereSql = where.join(' AND ');
  const order = ORDER[filter.sort ?? 'updated'];
  return {
    sql: `SELECT ${RECORD_JSON} FROM ${LIST_SOURCE} WHERE ${whereSql} ORDER BY ${order} LIMIT ?`,
    countSql: `SELECT COUNT(*) FROM ${LIST_SOURCE} WHERE ${whereSql}`,
    params,
    limit: filter.per_page ?? -1,
  };
}

export class Notes {
  private readonly getStmt: Statement;
  private readonly getWithContentStmt: Statement;
  private readonly rowStmt: Statement;
  private readonly metaStmt: Statement;
  private readonly notebookCheck: Statement;
  private readonly tagCheck: Statement;
  private readonly addTag: Statement;
  private readonly insertVersion: Statement;
  private readonly pruneVersions: Statement;
  private readonly sameRefusedCopy: Statement;
  private readonly listStatements = new Map<string, Statement>();
  private readonly renewVersion: Statement;
  private readonly headStmt: Statement;

  constructor(
    private readonly db: Database,
    private readonly now: () => number,
  ) {
    this.getStmt = db.prepare(`SELECT ${RECORD_JSON} FROM notes n WHERE n.owner_id = ? AND n.id = ?`).pluck();
    this.getWithContentStmt = db
      .prepare(`SELECT json_set(${RECORD_JSON}, '$.content', n.content) FROM notes n WHERE n.owner_id = ? AND n.id = ?`)
      .pluck();
    this.rowStmt = db.prepare('SELECT * FROM notes WHERE owner_id = ? AND id = ?');
    this.metaStmt = db.prepare('SELECT rev, updated_at, is_deleted, deleted_at, notebook_id FROM notes WHERE owner_id = ? AND id = ?');
    this.notebookCheck = db.prepare('SELECT shelf_id FROM notebooks WHERE id = ? AND user_id = ?');
    this.tagCheck = db.prepare('SELECT 1 FROM tags WHERE id = ? AND user_id = ?');
    this.addTag = db.prepare('INSERT OR IGNORE INTO note_tags (note_id, tag_id) VALUES (?, ?)');
    this.insertVersion = db.prepare(
      'INSERT INTO note_versions (id, note_id, rev, content, comment, device_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)',
    );
    // Each kind within its own budget, oldest first; never a version an open conflict names.
    this.pruneVersions = db.prepare(`
      DELETE FROM note_versions WHERE note_id = @noteId AND (${IS_REFUSED}) = @refused
        AND id NOT IN (SELECT ours_version_id FROM note_conflicts WHERE note_id = @noteId)
        AND id NOT IN (SELECT id FROM note_versions WHERE note_id = @noteId AND (${IS_REFUSED}) = @refused
                       ORDER BY created_at DESC, rowid DESC LIMIT @kept)`);
    this.sameRefusedCopy = db
      .prepare(`SELECT id FROM note_versions WHERE note_id = ? AND ${IS_REFUSED} AND content = ? ORDER BY created_at DESC, rowid DESC LIMIT 1`)
      .pluck();
    this.renewVersion = db.prepare('UPDATE note_versions SET rev = ?, comment = ?, device_id = ?, created_at = ? WHERE id = ?');
    // The conflict check runs each time a note is opened: it reads the content only when asked to.
    this.headStmt = db.prepare('SELECT rev, CASE WHEN @withContent THEN content END AS content FROM notes WHERE owner_id = @userId AND id = @id');
  }

  // ---- reading ----

  /** The notes of a view as the JSON text of their records (without content), in list order, and their total. */
  listJson(userId: number, filter: ListFilter): { itemsJson: string; total: number } {
    const query = listQuery(userId, filter);
    const rows = this.listStatement(query.sql).all(...query.params, query.limit) as string[];
    const total =
      query.limit >= 0 && rows.length === query.limit ? (this.listStatement(query.countSql).get(...query.params) as number) : rows.length;
    return { itemsJson: `[${rows.join(',')}]`, total };
  }

  /** List statements differ only by their filters: each shape is prepared once. */
  private listStatement(sql: string): Statement {
    let statement = this.listStatements.get(sql);
    if (statement === undefined) {
      statement = this.db.prepare(sql).pluck();
      this.listStatements.set(sql, statement);
    }
    return statement;
  }

  get(userId: number, id: string, withContent: boolean): NoteRecord | null {
    const json = (withContent ? this.getWithContentStmt : this.getStmt).get(userId, id) as string | undefined;
    return json === undefined ? null : (JSON.parse(json) as NoteRecord);
  }

  meta(userId: number, id: string): NoteMeta | null {
    return (this.metaStmt.get(userId, id) as NoteMeta | undefined) ?? null;
  }

  notebookExists(userId: number, notebookId: string): boolean {
    return this.notebookCheck.get(notebookId, userId) !== undefined;
  }

  unknownTags(userId: number, tags: string[]): string[] {
    return tags.filter((tag) => this.tagCheck.get(tag, userId) === undefined);
  }

  // ---- creating ----

  private insert(userId: number, notebookId: string, note: NewNote, now: number): string {
    const id = newId();
    const { preview, word_count } = derived(note.type, note.content, note.word_count, 0);
    this.db
      .prepare(
        `INSERT INTO notes (id, owner_id, author_id, notebook_id, title, type, content, preview, word_count, color,
           starred, pinned, next_remind_at, rev, last_device_id, last_client_id, created_at, updated_at)
         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?)`,
      )
      .run(
        id, userId, userId, notebookId, note.title, note.type, note.content, preview, word_count, note.color ?? null,
        note.starred ?? 0, note.pinned ?? 0, note.next_remind_at ?? null, note.device_id ?? null, note.client_id ?? null, now, now,
      );
    for (const tag of note.tags ?? []) this.addTag.run(id, tag);
    return id;
  }

  create(userId: number, notebookId: string, note: NewNote): NoteRecord | { refused: 'NOTEBOOK_NOT_FOUND' } | { refused: 'UNKNOWN_TAGS'; tags: string[] } {
    return this.db.transaction(() => {
      if (!this.notebookExists(userId, notebookId)) return { refused: 'NOTEBOOK_NOT_FOUND' as const };
      const unknown = this.unknownTags(userId, note.tags ?? []);
      if (unknown.length > 0) return { refused: 'UNKNOWN_TAGS' as const, tags: unknown };
      return this.get(userId, this.insert(userId, notebookId, note, this.now()), false)!;
    })();
  }

  /** Creates all notes in one transaction; answers them in the order given. */
  bulk(userId: number, notebookId: string, notes: NewNote[]): NoteRecord[] | null {
    return this.db.transaction(() => {
      if (!this.notebookExists(userId, notebookId)) return null;
      const now = this.now();
      const ids = notes.map((note) => this.insert(userId, notebookId, note, now));
      return ids.map((id) => this.get(userId, id, false)!);
    })();
  }

  /** A copy in the same notebook with the same content and tags, not starred or pinned, not trashed. */
  duplicate(userId: number, id: string, titleSuffix: string): NoteRecord | 'NOTE_NOT_FOUND' | 'NOTEBOOK_NOT_FOUND' {
    return this.db.transaction(() => {
      const source = this.get(userId, id, true);
      if (!source) return 'NOTE_NOT_FOUND' as const;
      if (!this.notebookExists(userId, source.notebook_id)) return 'NOTEBOOK_NOT_FOUND' as const;
      const copyId = this.insert(userId, source.notebook_id, {
        title: source.title + titleSuffix,
        content: source.content ?? '',
        type: source.type as NoteType,
        color: source.color,
        next_remind_at: source.next_remind_at,
        word_count: source.word_count,
        tags: source.tags,
      }, this.now());
      return this.get(userId, copyId, true)!;
    })();
  }

  // ---- changing ----

  private archive(noteId: string, rev: number, content: string, comment: string, deviceId: string | null, now: number): string {
    const refused = comment.startsWith(REFUSED_PREFIX);
    // A refused content already kept is kept once: the copy is renewed to describe the latest refusal
    // (every conflict naming it still finds the same content).
    const same = refused ? (this.sameRefusedCopy.get(noteId, content) as string | undefined) : undefined;
    if (same !== undefined) {
      this.renewVersion.run(rev, comment, deviceId, now, same);
      return same;
    }
    const versionId = newId();
    this.insertVersion.run(versionId, noteId, rev, content, comment, deviceId, now);
    this.pruneVersions.run({ noteId, refused: refused ? 1 : 0, kept: refused ? REFUSED_KEPT : VERSIONS_KEPT });
    return versionId;
  }

  /**
   * The note save. Content changes move `rev`; nothing else does. A stale `base_rev` is refused
   * (the refused content kept as a "conflict-ours:" version); a content write without `base_rev`
   * is accepted, and when it replaces content last written by another client the old head is kept as
   * a "legacy-overwrite:" version and the answer says `conflicted`. Other saves keep the content they
   * replace as a "snapshot:" version when another page wrote it or when it is from an earlier session.
   */
  patch(userId: number, id: string, patch: NotePatch): PatchOutcome {
    return this.db.transaction((): PatchOutcome => {
      const cur = this.rowStmt.get(userId, id) as NoteRow | undefined;
      if (!cur) return { refused: 'NOTE_NOT_FOUND' };
      if (patch.notebook_id !== undefined && patch.notebook_id !== cur.notebook_id && !this.notebookExists(userId, patch.notebook_id)) {
        return { refused: 'NOTEBOOK_NOT_FOUND' };
      }
      if (patch.tags !== undefined) {
        const unknown = this.unknownTags(userId, patch.tags);
        if (unknown.length > 0) return { refused: 'UNKNOWN_TAGS', tags: unknown };
      }
      const now = this.now();
      const device = patch.device_id ?? null;
      const client = patch.client_id ?? null;
      const contentChanges = patch.content !== undefined && patch.content !== cur.content;
      const events: NoteEvent[] = [];
      let conflicted = false;

      if (patch.resolve_conflict) {
        if (patch.base_rev !== cur.rev) return { conflict: { head_rev: cur.rev, ours_version_id: null }, events };
        if (contentChanges) this.archive(id, cur.rev, cur.content, `conflict: rev ${cur.rev} before a merge`, cur.last_device_id, now);
        this.db.prepare('DELETE FROM note_conflicts WHERE note_id = ?').run(id);
        events.push({ kind: 'note.resolved', note_id: id, origin_client_id: client });
      } else if (contentChanges && patch.base_rev !== undefined && patch.base_rev !== cur.rev) {
        const versionId = this.archive(
          id, patch.base_rev, patch.content!,
          `conflict-ours: base rev ${patch.base_rev}, head rev ${cur.rev}${device ? `, device ${device}` : ''}`, device, now,
        );
        this.db
          .prepare(
            `INSERT INTO note_conflicts (note_id, device_id, head_rev, ours_version_id, created_at) VALUES (?, ?, ?, ?, ?)
             ON CONFLICT (note_id, device_id) DO UPDATE SET head_rev = excluded.head_rev,
               ours_version_id = excluded.ours_version_id, created_at = excluded.created_at`,
          )
          .run(id, device ?? '', cur.rev, versionId, now);
        events.push({ kind: 'note.conflict', note_id: id, head_rev: cur.rev, ours_version_id: versionId });
        return { conflict: { head_rev: cur.rev, ours_version_id: versionId }, events };
      } else if (contentChanges && cur.content !== '') {
        const otherWriter = client === null || client !== cur.last_client_id;
        if (patch.base_rev === undefined && otherWriter) {
          this.archive(id, cur.rev, cur.content, `legacy-overwrite: rev ${cur.rev} replaced by a save without a base revision`, cur.last_device_id, now);
          conflicted = true;
        } else if (otherWriter) {
          this.archive(id, cur.rev, cur.content, `snapshot: rev ${cur.rev} as another page left it`, cur.last_device_id, now);
        } else if (cur.content_saved_at === null || now - cur.content_saved_at >= SESSION_GAP_MS) {
          this.archive(id, cur.rev, cur.content, `snapshot: rev ${cur.rev} before a new editing session`, cur.last_device_id, now);
        }
      }

      const next = {
        title: patch.title ?? cur.title,
        starred: patch.starred ?? cur.starred,
        pinned: patch.pinned ?? cur.pinned,
        color: patch.color !== undefined ? patch.color : cur.color,
        type: patch.type ?? cur.type,
        next_remind_at: patch.next_remind_at !== undefined ? patch.next_remind_at : cur.next_remind_at,
        notebook_id: patch.notebook_id ?? cur.notebook_id,
        content: cur.content,
        rev: cur.rev,
        preview: cur.preview,
        word_count: cur.word_count,
        origin_host: cur.origin_host,
        last_device_id: cur.last_device_id,
        last_client_id: cur.last_client_id,
      };
      if (contentChanges || (patch.type !== undefined && patch.type !== cur.type)) {
        Object.assign(next, derived(next.type, patch.content ?? cur.content, patch.word_count, cur.word_count));
      } else if (patch.word_count !== undefined && next.type !== 'note') {
        next.word_count = patch.word_count;
      }
      if (contentChanges) {
        next.content = patch.content!;
        next.rev = cur.rev + 1;
        next.origin_host = patch.origin_host ?? cur.origin_host;
        next.last_device_id = device;
        next.last_client_id = client;
      }
      const moved = next.notebook_id !== cur.notebook_id;
      let changed =
        contentChanges || moved ||
        (['title', 'starred', 'pinned', 'color', 'type', 'next_remind_at', 'word_count'] as const).some((key) => next[key] !== cur[key]);

      if (patch.tags !== undefined) {
        const before = (this.db.prepare('SELECT tag_id FROM note_tags WHERE note_id = ? ORDER BY tag_id').all(id) as { tag_id: string }[]).map((r) => r.tag_id);
        const after = [...patch.tags].sort();
        if (before.join('\n') !== after.join('\n')) {
          this.db.prepare('DELETE FROM note_tags WHERE note_id = ?').run(id);
          for (const tag of patch.tags) this.addTag.run(id, tag);
          changed = true;
        }
      }
      if (changed) {
        this.db
          .prepare(
            `UPDATE notes SET title = @title, starred = @starred, pinned = @pinned, color = @color, type = @type,
               next_remind_at = @next_remind_at, notebook_id = @notebook_id,
               orphan_shelf_id = CASE WHEN @moved THEN NULL ELSE orphan_shelf_id END,
               content = @content, rev = @rev, preview = @preview, word_count = @word_count, origin_host = @origin_host,
               last_device_id = @last_device_id, last_client_id = @last_client_id,
               content_saved_at = CASE WHEN @contentChanges THEN @now ELSE content_saved_at END, updated_at = @updated_at
             WHERE id = @id AND owner_id = @owner`,
          )
          .run({
            ...next, moved: moved ? 1 : 0, contentChanges: contentChanges ? 1 : 0, now, updated_at: Math.max(now, cur.updated_at + 1), id, owner: userId,
          });
        events.push({ kind: 'note.updated', note_id: id, origin_client_id: client, rev: next.rev });
      }
      return { note: this.get(userId, id, false)!, conflicted, events };
    })();
  }

  /** Moves to the trash; a note already there keeps its deletion time. */
  softDelete(userId: number, id: string): boolean {
    const now = this.now();
    const info = this.db
      .prepare(
        `UPDATE notes SET is_deleted = 1, deleted_at = COALESCE(deleted_at, @now),
           updated_at = CASE WHEN is_deleted = 1 THEN updated_at ELSE MAX(@now, updated_at + 1) END
         WHERE id = @id AND owner_id = @userId`,
      )
      .run({ id, userId, now });
    return info.changes > 0;
  }

  /**
   * Takes a note out of the trash, into target when given. A note whose notebook is gone goes to the
   * first notebook of its former shelf, else the user's first notebook.
   */
  restore(userId: number, id: string, target: string | undefined): NoteRecord | 'NOTE_NOT_FOUND' | 'NOTEBOOK_NOT_FOUND' | 'NOTEBOOK_REQUIRED' {
    return this.db.transaction(() => {
      const cur = this.rowStmt.get(userId, id) as NoteRow | undefined;
      if (!cur) return 'NOTE_NOT_FOUND' as const;
      let notebookId = cur.notebook_id;
      if (target !== undefined) {
        if (!this.notebookExists(userId, target)) return 'NOTEBOOK_NOT_FOUND' as const;
        notebookId = target;
      } else if (!this.notebookExists(userId, cur.notebook_id)) {
        const fallback = this.db
          .prepare(
            `SELECT id FROM notebooks WHERE user_id = ?
             ORDER BY shelf_id = ? DESC, parent_id IS NOT NULL, sort_order, created_at, id LIMIT 1`,
          )
          .get(userId, cur.orphan_shelf_id) as { id: string } | undefined;
        if (!fallback) return 'NOTEBOOK_REQUIRED' as const;
        notebookId = fallback.id;
      }
      if (cur.is_deleted === 1 || notebookId !== cur.notebook_id) {
        this.db
          .prepare(
            `UPDATE notes SET is_deleted = 0, deleted_at = NULL, notebook_id = ?, orphan_shelf_id = NULL, updated_at = ?
             WHERE id = ? AND owner_id = ?`,
          )
          .run(notebookId, Math.max(this.now(), cur.updated_at + 1), id, userId);
      }
      return this.get(userId, id, false)!;
    })();
  }

  /**
   * Deletes a trashed note for good, with its tags, versions and conflicts. Answers the contents
   * that went (the note's and its versions'), so the attachments they named can be let go.
   */
  permanentDelete(userId: number, id: string): { contents: (string | null)[] } | 'NOTE_NOT_FOUND' | 'NOTE_NOT_IN_TRASH' {
    return this.db.transaction(() => {
      const meta = this.meta(userId, id);
      if (!meta) return 'NOTE_NOT_FOUND' as const;
      if (meta.is_deleted !== 1) return 'NOTE_NOT_IN_TRASH' as const;
      const contents = this.db
        .prepare('SELECT content FROM notes WHERE id = ? AND owner_id = ? UNION ALL SELECT content FROM note_versions WHERE note_id = ?')
        .pluck()
        .all(id, userId, id) as (string | null)[];
      this.db.prepare('DELETE FROM notes WHERE id = ? AND owner_id = ?').run(id, userId);
      return { contents };
    })();
  }

  // ---- versions and conflicts ----

  /** The note's versions, newest first; null when the note is not the user's. */
  versions(userId: number, id: string): VersionItem[] | null {
    if (!this.meta(userId, id)) return null;
    return this.db
      .prepare('SELECT id, created_at, comment, rev FROM note_versions WHERE note_id = ? ORDER BY created_at DESC, rowid DESC')
      .all(id) as VersionItem[];
  }

  /**
   * A version's content: undefined when the note is not the user's, null when the version is gone
   * (dropped by the retention, or never one of this note's).
   */
  version(userId: number, id: string, versionId: string): { content: string; rev: number } | null | undefined {
    if (!this.meta(userId, id)) return undefined;
    const row = this.db.prepare('SELECT content, rev FROM note_versions WHERE note_id = ? AND id = ?').get(id, versionId) as
      | { content: string | null; rev: number }
      | undefined;
    return row === undefined || row.content === null ? null : { content: row.content, rev: row.rev };
  }

  /**
   * Makes a version's content the note's content again (`rev` + 1), keeping the content it replaces
   * as a "restore:" version. Restoring what the note already holds changes nothing.
   */
  restoreVersion(userId: number, id: string, versionId: string, writer: Writer): RestoreOutcome {
    return this.db.transaction((): RestoreOutcome => {
      const cur = this.rowStmt.get(userId, id) as NoteRow | undefined;
      if (!cur) return { refused: 'NOTE_NOT_FOUND' };
      const version = this.version(userId, id, versionId);
      if (!version) return { refused: 'VERSION_GONE' };
      const events: NoteEvent[] = [];
      if (version.content !== cur.content) {
        const now = this.now();
        if (cur.content !== '') {
          this.archive(id, cur.rev, cur.content, `restore: rev ${cur.rev} before restoring the version of rev ${version.rev}`, cur.last_device_id, now);
        }
        const { preview, word_count } = derived(cur.type, version.content, undefined, cur.word_count);
        this.db
          .prepare(
            `UPDATE notes SET content = @content, rev = rev + 1, preview = @preview, word_count = @word_count,
               origin_host = @origin_host, last_device_id = @device_id, last_client_id = @client_id,
               content_saved_at = @now, updated_at = @updated_at
             WHERE id = @id AND owner_id = @owner`,
          )
          .run({
            content: version.content, preview, word_count, origin_host: writer.origin_host ?? null, device_id: writer.device_id ?? null,
            client_id: writer.client_id ?? null, now, updated_at: Math.max(now, cur.updated_at + 1), id, owner: userId,
          });
        events.push({ kind: 'note.updated', note_id: id, origin_client_id: writer.client_id ?? null, rev: cur.rev + 1 });
      }
      return { note: this.get(userId, id, false)!, type: cur.type, content: version.content, events };
    })();
  }

  /** Open conflicts of the note; `ours` names this device's refused content. */
  conflict(userId: number, id: string, deviceId: string, withContent: boolean): ConflictState | null {
    const head = this.headStmt.get({ userId, id, withContent: withContent ? 1 : 0 }) as { rev: number; content: string | null } | undefined;
    if (!head) return null;
    const open = this.db.prepare('SELECT device_id, ours_version_id FROM note_conflicts WHERE note_id = ?').all(id) as {
      device_id: string;
      ours_version_id: string;
    }[];
    const mine = open.find((entry) => entry.device_id === deviceId);
    return {
      conflicted: open.length > 0,
      head_rev: head.rev,
      ...(withContent ? { head_content: head.content ?? '' } : {}),
      ...(mine ? { ours: { version_id: mine.ours_version_id } } : {}),
    };
  }

  clearConflicts(userId: number, id: string): boolean {
    if (!this.meta(userId, id)) return false;
    this.db.prepare('DELETE FROM note_conflicts WHERE note_id = ?').run(id);
    return true;
  }
}
