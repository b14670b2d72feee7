import type { Database } from 'better-sqlite3';
import { createHash, randomBytes } from 'node:crypto';
import { closeSync, createReadStream, fsyncSync, openSync, readSync, renameSync, rmSync } from 'node:fs';
import { mkdir, open, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { CLIENT_ID, type AttachmentStore } from '../attachments/store';
import {
  BackupFormatError, FrameOpener, HEADER_BYTES, openHeader, parseHeader, TarReader, type BackupKeys, type ParsedHeader, type TarEvent,
} from './format';
import { ATTACHMENT_COLUMNS, checkRecord, KIND_BY_NAME, KINDS } from './tables';

export interface RestoreCounts {
  imported_shelves: number;
  imported_notebooks: number;
  imported_tags: number;
  imported_notes: number;
  imported_note_versions: number;
  imported_attachments: number;
  imported_mail_accounts: number;
  imported_mail_messages: number;
  imported_task_reports: number;
  imported_ai_configs: number;
  skipped: number;
}

/** A records entry is a few MiB; one note may be 32 MiB of text, escaped. */
const RECORD_ENTRY_MAX = 128 * 1024 * 1024;
const READ_CHUNK = 1024 * 1024;
const RECORDS = /^records\/([a-z_]+)\/\d{6}\.jsonl$/;
const ATTACHMENT = /^attachments\/(a_[A-Za-z0-9_-]{6,62})\.(bin|json)$/;

const damaged = (detail: string): BackupFormatError => new BackupFormatError(`The backup file is damaged: ${detail}`);

export interface StagedAttachment {
  row: Record<string, string | number | Buffer | null>;
  staged: string;
}

async function readHeader(path: string): Promise<ParsedHeader> {
  const handle = await open(path, 'r');
  try {
    const bytes = Buffer.alloc(HEADER_BYTES);
    const { bytesRead } = await handle.read(bytes, 0, HEADER_BYTES, 0);
    return parseHeader(bytes.subarray(0, bytesRead));
  } finally {
    await handle.close();
  }
}

function parseLines(kind: string, body: Buffer): Record<string, string | number | Buffer | null>[] {
  const spec = KIND_BY_NAME.get(kind)!;
  const rows = [];
  for (const line of body.toString('utf8').split('\n')) {
    if (line === '') continue;
    let value: unknown;
    try {
      value = JSON.parse(line);
    } catch {
      throw damaged(`a ${kind} record is not JSON`);
    }
    const row = checkRecord(spec.columns, value);
    if (row === null) throw damaged(`a ${kind} record has missing or mistyped fields`);
    rows.push(row);
  }
  return rows;
}

/**
 * Checks the whole file (every frame, the archive, every record) and writes the attachment files into
 * stagingDir. Nothing reaches the database or the attachment store here.
 */
export interface Stager {
  /** Takes the next encrypted bytes (after the header). */
  push(chunk: Buffer): Promise<void>;
  /** At the end of the file: answers the staged attachments, or refuses a file cut short. */
  finish(): StagedAttachment[];
  /** Closes a file left open by a failure. */
  close(): Promise<void>;
  /** Whether the archive has reached its attachments: every record lies in the bytes pushed so far. */
  readonly pastRecords: boolean;
}

export function stager(header: ParsedHeader, keys: BackupKeys, stagingDir: string): Stager {
  const opener = new FrameOpener(keys.frameKey, header.noncePrefix);
  const tar = new TarReader();
  const staged: StagedAttachment[] = [];
  const counts: Record<string, number> = {};
  let entries = 0;
  let kindIndex = -1;
  let inAttachments = false;
  let sawEnd = false;
  let current: { name: string; kind: 'records' | 'meta' | 'end'; parts: Buffer[]; size: number } | { kind: 'file'; id: string; file: Awaited<ReturnType<typeof open>>; path: string; hash: ReturnType<typeof createHash>; size: number } | null = null;
  let pendingFile: { id: string; path: string; sha256: string; size: number } | null = null;
  const onEvent = async (event: TarEvent): Promise<void> => {
    if (event.type === 'end') {
      if (!sawEnd) throw damaged('its closing record is missing');
      return;
    }
    if (event.type === 'entry') {
      if (sawEnd) throw damaged('entries after the closing record');
      const first = entries++ === 0;
      if (first !== (event.name === 'manifest.json')) throw damaged('the manifest is not the first entry');
      if (event.name === 'manifest.json' || event.name === 'end.json') {
        if (event.size > 1024 * 1024) throw damaged('oversized entry');
        current = { name: event.name, kind: event.name === 'end.json' ? 'end' : 'meta', parts: [], size: 0 };
        return;
      }
      const records = RECORDS.exec(event.name);
      if (records !== null) {
        const index = KINDS.findIndex((kind) => kind.name === records[1]);
        if (index < 0 || index < kindIndex || inAttachments) throw damaged(`unexpected entry ${event.name}`);
        if (event.size > RECORD_ENTRY_MAX) throw damaged('oversized entry');
        kindIndex = index;
        current = { name: records[1]!, kind: 'records', parts: [], size: 0 };
        return;
      }
      const attachment = ATTACHMENT.exec(event.name);
      if (attachment !== null && CLIENT_ID.test(attachment[1]!)) {
        inAttachments = true;
        if (attachment[2] === 'bin') {
          if (pendingFile !== null) throw damaged('an attachment file without its record');
          const file = join(stagingDir, randomBytes(16).toString('hex'));
          current = { kind: 'file', id: attachment[1]!, file: await open(file, 'wx', 0o600), path: file, hash: createHash('sha256'), size: 0 };
        } else {
          if (pendingFile === null || pendingFile.id !== attachment[1]) throw damaged('an attachment record without its file');
          if (event.size > 1024 * 1024) throw damaged('oversized entry');
          current = { name: attachment[1]!, kind: 'meta', parts: [], size: 0 };
        }
        return;
      }
      throw damaged(`unexpected entry ${event.name.slice(0, 100)}`);
    }
    const entry = current!;
    if (event.type === 'data') {
      if (entry.kind === 'file') {
        entry.hash.update(event.data);
        entry.size += event.data.length;
        let written = 0;
        while (written < event.data.length) written += (await entry.file.write(event.data, written)).bytesWritten;
      } else {
        entry.parts.push(Buffer.from(event.data));
        entry.size += event.data.length;
      }
      return;
    }
    // end-entry
    current = null;
    if (entry.kind === 'file') {
      await entry.file.close();
      pendingFile = { id: entry.id, path: entry.path, sha256: entry.hash.digest('hex'), size: entry.size };
      return;
    }
    const body = Buffer.concat(entry.parts, entry.size);
    if (entry.kind === 'records') {
      counts[entry.name] = (counts[entry.name] ?? 0) + parseLines(entry.name, body).length;
      return;
    }
    let value: unknown;
    try {
      value = JSON.parse(body.toString('utf8'));
    } catch {
      throw damaged(`${entry.name} is not JSON`);
    }
    if (entry.kind === 'end') {
      sawEnd = true;
      const stated = (value as { counts?: Record<string, unknown> } | null)?.counts;
      if (stated === undefined || stated === null || typeof stated !== 'object') throw damaged('the closing record is malformed');
      for (const kind of [...KINDS.map((k) => k.name), 'attachments']) {
        const have = kind === 'attachments' ? staged.length : (counts[kind] ?? 0);
        if ((stated[kind] ?? 0) !== have) throw damaged(`it holds ${have} ${kind} records, its closing record says ${String(stated[kind])}`);
      }
      return;
    }
    if (entry.name === 'manifest.json') {
      const manifest = value as { format?: unknown; version?: unknown } | null;
      if (manifest?.format !== 'tavrin-backup' || manifest.version !== 1) throw damaged('unknown archive manifest');
      return;
    }
    // An attachment's record, right after its file.
    const row = checkRecord(ATTACHMENT_COLUMNS, value);
    const file = pendingFile!;
    pendingFile = null;
    if (row === null || row.id !== file.id) throw damaged('an attachment record has missing or mistyped fields');
    if (row.size !== file.size || row.sha256 !== file.sha256) throw damaged(`attachment ${file.id} does not match its recorded size and hash`);
    staged.push({ row, staged: file.path });
  };

  return {
    async push(chunk: Buffer): Promise<void> {
      for (const plain of opener.push(chunk)) {
        for (const event of tar.push(plain)) await onEvent(event);
      }
    },
    finish(): StagedAttachment[] {
      opener.end();
      if (!tar.done) throw damaged('the archive ends early');
      return staged;
    },
    async close(): Promise<void> {
      const left = current as { kind: string; file?: { close(): Promise<void> } } | null;
      if (left?.kind === 'file') await left.file!.close().catch(() => undefined);
    },
    get pastRecords(): boolean {
      return inAttachments;
    },
  };
}

async function verifyAndStage(path: string, header: ParsedHeader, keys: BackupKeys, stagingDir: string): Promise<StagedAttachment[]> {
  const stage = stager(header, keys, stagingDir);
  try {
    for await (const chunk of createReadStream(path, { start: HEADER_BYTES, highWaterMark: READ_CHUNK })) await stage.push(chunk as Buffer);
    return stage.finish();
  } finally {
    await stage.close();
  }
}

/** Reads the records part of a verified file again, synchronously (inside the transaction). */
function forEachRecordEntry(path: string, header: ParsedHeader, keys: BackupKeys, visit: (kind: string, body: Buffer) => void): void {
  const opener = new FrameOpener(keys.frameKey, header.noncePrefix);
  const tar = new TarReader();
  const fd = openSync(path, 'r');
  try {
    const buffer = Buffer.allocUnsafe(READ_CHUNK);
    let position = HEADER_BYTES;
    let current: { kind: string | null; parts: Buffer[]; size: number } | null = null;
    for (;;) {
      const read = readSync(fd, buffer, 0, buffer.length, position);
      if (read === 0) return;
      position += read;
      for (const plain of opener.push(Buffer.from(buffer.subarray(0, read)))) {
        for (const event of tar.push(plain)) {
          if (event.type === 'entry') {
            // Records come first; the first attachment ends them.
            if (event.name.startsWith('attachments/') || event.name === 'end.json') return;
            const match = RECORDS.exec(event.name);
            current = { kind: match === null ? null : match[1]!, parts: [], size: 0 };
          } else if (event.type === 'data') {
            if (current?.kind) {
              current.parts.push(Buffer.from(event.data));
              current.size += event.data.length;
            }
          } else if (event.type === 'end-entry') {
            if (current?.kind) visit(current.kind, Buffer.concat(current.parts, current.size));
            current = null;
          } else return;
        }
      }
    }
  } finally {
    closeSync(fd);
  }
}

/**
 * Restores a backup file into the user's data: merges (a record whose id exists is skipped),
 * everything in one transaction, attachment files moved into the store inside it (a crash before
 * the commit leaves files no row names, which the store removes at start).
 */
export async function restoreBackup(db: Database, store: AttachmentStore, userId: number, path: string, password: string): Promise<RestoreCounts> {
  const header = await readHeader(path);
  const keys = await openHeader(header, password);
  const stagingDir = await newStagingDir(store);
  try {
    const attachments = await verifyAndStage(path, header, keys, stagingDir);
    return await commitStaged(db, store, userId, path, header, keys, attachments);
  } finally {
    await rm(stagingDir, { recursive: true, force: true });
  }
}

export async function newStagingDir(store: AttachmentStore): Promise<string> {
  const dir = join(store.root(), 'tmp', `restore-${randomBytes(8).toString('hex')}`);
  await mkdir(dir, { mode: 0o700 });
  return dir;
}

/**
 * Second pass over a verified file whose attachments are staged: records from `path` (which needs to
 * hold the file at least up to its first attachment) in one transaction, files moved in.
 */
export async function commitStaged(
  db: Database, store: AttachmentStore, userId: number, path: string, header: ParsedHeader, keys: BackupKeys, attachments: StagedAttachment[],
): Promise<RestoreCounts> {
  // Every staged file is on disk before the rows that name it can commit (flushed together at the
  // end rather than one by one: the system writes them back meanwhile).
  await flushAll(attachments.map((attachment) => attachment.staged));
  return applyRestore(db, store, userId, path, header, keys, attachments);
}

function applyRestore(
  db: Database, store: AttachmentStore, userId: number, path: string, header: ParsedHeader, keys: BackupKeys, attachments: StagedAttachment[],
): RestoreCounts {
  const counts: RestoreCounts = {
    imported_shelves: 0, imported_notebooks: 0, imported_tags: 0, imported_notes: 0, imported_note_versions: 0, imported_attachments: 0,
    imported_mail_accounts: 0, imported_mail_messages: 0, imported_task_reports: 0, imported_ai_configs: 0, skipped: 0,
  };
  const q = {
    shelfOwner: db.prepare('SELECT user_id FROM shelves WHERE id = ?').pluck(),
    notebookOwner: db.prepare('SELECT user_id FROM notebooks WHERE id = ?').pluck(),
    firstShelf: db.prepare('SELECT id FROM shelves WHERE user_id = ? ORDER BY sort_order, created_at LIMIT 1').pluck(),
    firstNotebook: db.prepare('SELECT id FROM notebooks WHERE user_id = ? AND parent_id IS NULL ORDER BY sort_order, created_at LIMIT 1').pluck(),
    tagById: db.prepare('SELECT user_id FROM tags WHERE id = ?').pluck(),
    tagByName: db.prepare('SELECT id FROM tags WHERE user_id = ? AND name = ? COLLATE NOCASE').pluck(),
    noteExists: db.prepare('SELECT 1 FROM notes WHERE id = ?').pluck(),
    versionExists: db.prepare('SELECT 1 FROM note_versions WHERE id = ?').pluck(),
    attachmentExists: db.prepare('SELECT 1 FROM attachments WHERE id = ?').pluck(),
    insShelf: db.prepare(`INSERT INTO shelves (id, user_id, name, sort_order, created_at, updated_at)
      VALUES (@id, @user, @name, @sort_order, @created_at, @updated_at)`),
    insNotebook: db.prepare(`INSERT INTO notebooks (id, user_id, shelf_id, parent_id, name, icon, color, is_smart, smart_rules, is_encrypted,
      sort_order, created_at, updated_at) VALUES (@id, @user, @shelf_id, @parent_id, @name, @icon, @color, @is_smart, @smart_rules,
      @is_encrypted, @sort_order, @created_at, @updated_at)`),
    insTag: db.prepare(`INSERT INTO tags (id, user_id, name, color, icon, created_at, updated_at)
      VALUES (@id, @user, @name, @color, @icon, @created_at, @updated_at)`),
    insNote: db.prepare(`INSERT INTO notes (id, owner_id, author_id, notebook_id, orphan_shelf_id, title, type, content, content_path, preview,
      word_count, color, starred, pinned, is_deleted, deleted_at, next_remind_at, rev, origin_host, last_device_id, last_client_id,
      created_at, updated_at, content_saved_at) VALUES (@id, @user, @user, @notebook_id, @orphan_shelf_id, @title, @type, @content,
      @content_path, @preview, @word_count, @color, @starred, @pinned, @is_deleted, @deleted_at, @next_remind_at, @rev, @origin_host,
      @last_device_id, @last_client_id, @created_at, @updated_at, @content_saved_at)`),
    insNoteTag: db.prepare('INSERT OR IGNORE INTO note_tags (note_id, tag_id) VALUES (?, ?)'),
    insVersion: db.prepare(`INSERT INTO note_versions (id, note_id, rev, content, comment, device_id, created_at)
      VALUES (@id, @note_id, @rev, @content, @comment, @device_id, @created_at)`),
    insSync: db.prepare('INSERT INTO note_sync_updates (note_id, data, created_at) VALUES (@note_id, @data, @created_at)'),
    insAttachment: db.prepare(`INSERT INTO attachments (id, user_id, note_id, filename, mime_type, size, sha256, storage_path, created_at)
      VALUES (@id, @user, @note_id, @filename, @mime_type, @size, @sha256, @storage_path, @created_at)`),
    fixParent: db.prepare('UPDATE notebooks SET parent_id = NULL WHERE id = ?'),
    setNotebook: db.prepare('UPDATE notes SET notebook_id = ?, orphan_shelf_id = NULL WHERE id = ?'),
    setOrphanShelf: db.prepare('UPDATE notes SET orphan_shelf_id = ? WHERE id = ?'),
  };
  const owned = (owner: unknown): boolean => owner === userId;
  const moved: string[] = [];
  try {
    db.transaction(() => {
      db.pragma('defer_foreign_keys = ON');
      const notebooks: { id: string; parent: string | null }[] = [];
      const notes: { id: string; notebook: string; deleted: boolean; orphanShelf: string | null }[] = [];
      const importedNotes = new Set<string>();
      const tagMap = new Map<string, string>();
      forEachRecordEntry(path, header, keys, (kind, body) => {
        for (const row of parseLines(kind, body)) {
          const r: Record<string, unknown> = { ...row, user: userId };
          switch (kind) {
            case 'shelves':
              if (q.shelfOwner.get(row.id) !== undefined) counts.skipped++;
              else {
                q.insShelf.run(r);
                counts.imported_shelves++;
              }
              break;
            case 'notebooks':
              if (q.notebookOwner.get(row.id) !== undefined) counts.skipped++;
              else {
                if (!owned(q.shelfOwner.get(row.shelf_id))) r.shelf_id = q.firstShelf.get(userId) as string;
                q.insNotebook.run(r);
                notebooks.push({ id: row.id as string, parent: row.parent_id as string | null });
                counts.imported_notebooks++;
              }
              break;
            case 'tags': {
              const owner = q.tagById.get(row.id);
              const sameName = q.tagByName.get(userId, row.name) as string | undefined;
              if (owner !== undefined || sameName !== undefined) {
                counts.skipped++;
                const target = owned(owner) ? (row.id as string) : sameName;
                if (target !== undefined) tagMap.set(row.id as string, target);
              } else {
                q.insTag.run(r);
                tagMap.set(row.id as string, row.id as string);
                counts.imported_tags++;
              }
              break;
            }
            case 'notes':
              if (q.noteExists.get(row.id) !== undefined) counts.skipped++;
              else {
                q.insNote.run(r);
                importedNotes.add(row.id as string);
                notes.push({ id: row.id as string, notebook: row.notebook_id as string, deleted: row.is_deleted !== 0, orphanShelf: row.orphan_shelf_id as string | null });
                counts.imported_notes++;
              }
              break;
            case 'note_tags': {
              const tag = tagMap.get(row.tag_id as string);
              if (importedNotes.has(row.note_id as string) && tag !== undefined) q.insNoteTag.run(row.note_id, tag);
              break;
            }
            case 'note_versions':
              if (!importedNotes.has(row.note_id as string)) break;
              if (q.versionExists.get(row.id) !== undefined) counts.skipped++;
              else {
                q.insVersion.run(r);
                counts.imported_note_versions++;
              }
              break;
            case 'note_sync_updates':
              if (importedNotes.has(row.note_id as string)) q.insSync.run(r);
              break;
          }
        }
      });
      // References to records that are neither the user's nor in the backup are let go.
      for (const notebook of notebooks) {
        if (notebook.parent !== null && !owned(q.notebookOwner.get(notebook.parent))) q.fixParent.run(notebook.id);
      }
      for (const note of notes) {
        if (owned(q.notebookOwner.get(note.notebook))) continue;
        if (!note.deleted) q.setNotebook.run(q.firstNotebook.get(userId), note.id);
        else if (note.orphanShelf === null || !owned(q.shelfOwner.get(note.orphanShelf))) q.setOrphanShelf.run(q.firstShelf.get(userId), note.id);
      }
      const filesDir = join(store.root(), 'files');
      for (const { row, staged } of attachments) {
        if (q.attachmentExists.get(row.id) !== undefined) {
          counts.skipped++;
          continue;
        }
        const name = randomBytes(16).toString('hex');
        renameSync(staged, join(filesDir, name));
        moved.push(join(filesDir, name));
        q.insAttachment.run({ ...row, user: userId, storage_path: `files/${name}` });
        counts.imported_attachments++;
      }
      if (moved.length > 0) {
        // The moves are on disk before the rows that name them are committed.
        const dir = openSync(filesDir, 'r');
        try {
          fsyncSync(dir);
        } finally {
          closeSync(dir);
        }
      }
    })();
  } catch (error) {
    for (const file of moved) rmSync(file, { force: true });
    throw error;
  }
  return counts;
}

async function flushAll(paths: string[]): Promise<void> {
  let next = 0;
  const worker = async (): Promise<void> => {
    while (next < paths.length) {
      const handle = await open(paths[next++]!, 'r+');
      try {
        await handle.datasync();
      } finally {
        await handle.close();
      }
    }
  };
  await Promise.all(Array.from({ length: 4 }, worker));
}
