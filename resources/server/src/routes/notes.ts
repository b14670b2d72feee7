import { AnswerCache } from '../db/answer-cache';
import { LIST_SORTS, NOTE_TYPES, Notes, type ListFilter, type ListSort, type NewNote, type NoteEvent, type NotePatch, type NoteType, type Writer } from '../domain/notes';
import { readJsonObject } from '../http/body';
import { HttpError, invalidBody } from '../http/errors';
import { flag, idList, integer, invalidQuery, notFoundError, nullableText, nullableTime, textField } from '../http/fields';
import { resourceRoutes } from '../http/resource-routes';
import { sendJson, sendJsonBuffer, sendNoContent } from '../http/respond';
import type { Router } from '../http/router';
import type { Services } from '../services';

const TITLE_MAX = 1000;
const ID_MAX = 64;
const CLIENT_TEXT_MAX = 256;
const COLOR_MAX = 32;
const TAGS_MAX = 200;
const BULK_MAX = 10_000;
const PER_PAGE_MAX = 100_000;
const NO_LIMIT = Number.MAX_SAFE_INTEGER;

type Body = Record<string, unknown>;

const noteNotFound = (): HttpError => notFoundError('NOTE_NOT_FOUND', 'Note');
const notebookNotFound = (): HttpError => notFoundError('NOTEBOOK_NOT_FOUND', 'Notebook');
const versionGone = (): HttpError => new HttpError(410, 'VERSION_GONE', 'This version\'s content is no longer kept');
const unknownTags = (tags: string[]): HttpError => invalidBody(`Unknown tag ids: ${tags.slice(0, 5).join(', ')}`);

function noteType(body: Body): NoteType | undefined {
  const value = body.type;
  if (value === undefined || value === null || value === '') return value === '' ? 'note' : undefined;
  if (typeof value !== 'string' || !(NOTE_TYPES as readonly string[]).includes(value)) {
    throw invalidBody(`"type" must be one of ${NOTE_TYPES.join(', ')}`);
  }
  return value as NoteType;
}

function requiredId(body: Body, field: string): string {
  const value = textField(body, field, ID_MAX, { nonEmpty: true });
  if (value === undefined) throw invalidBody(`"${field}" is required`);
  return value;
}

/** One note of a create or bulk body. */
function newNote(body: Body): NewNote {
  return {
    title: textField(body, 'title', TITLE_MAX) ?? '',
    content: textField(body, 'content', NO_LIMIT) ?? '',
    type: noteType(body) ?? 'note',
    color: nullableText(body, 'color', COLOR_MAX),
    starred: flag(body, 'starred'),
    pinned: flag(body, 'pinned'),
    next_remind_at: nullableTime(body, 'next_remind_at'),
    word_count: integer(body, 'word_count', 0, NO_LIMIT, { nullAsAbsent: true }),
    tags: idList(body, 'tags', TAGS_MAX),
    client_id: textField(body, 'client_id', CLIENT_TEXT_MAX),
    device_id: textField(body, 'device_id', CLIENT_TEXT_MAX),
  };
}

/** The fields a save may carry; anything else (replayed cached records carry many) is ignored. */
function notePatch(body: Body): NotePatch {
  const notebookId = body.notebook_id === undefined ? undefined : requiredId(body, 'notebook_id');
  const resolve = body.resolve_conflict;
  if (resolve !== undefined && typeof resolve !== 'boolean') throw invalidBody('"resolve_conflict" must be a boolean');
  const patch: NotePatch = {
    content: textField(body, 'content', NO_LIMIT),
    title: textField(body, 'title', TITLE_MAX),
    starred: flag(body, 'starred'),
    pinned: flag(body, 'pinned'),
    color: nullableText(body, 'color', COLOR_MAX),
    type: noteType(body),
    next_remind_at: nullableTime(body, 'next_remind_at'),
    notebook_id: notebookId,
    tags: idList(body, 'tags', TAGS_MAX),
    word_count: integer(body, 'word_count', 0, NO_LIMIT, { nullAsAbsent: true }),
    base_rev: integer(body, 'base_rev', 0, NO_LIMIT, { nullAsAbsent: true }),
    device_id: nullableText(body, 'device_id', CLIENT_TEXT_MAX) ?? undefined,
    client_id: nullableText(body, 'client_id', CLIENT_TEXT_MAX) ?? undefined,
    origin_host: nullableText(body, 'origin_host', CLIENT_TEXT_MAX) ?? undefined,
    resolve_conflict: resolve === true,
  };
  if (patch.resolve_conflict && patch.base_rev === undefined) throw invalidBody('"resolve_conflict" needs "base_rev"');
  return patch;
}

/** The writer fields of a request that changes content in another way than a save. */
function writer(body: Body): Writer {
  return {
    client_id: nullableText(body, 'client_id', CLIENT_TEXT_MAX) ?? undefined,
    device_id: nullableText(body, 'device_id', CLIENT_TEXT_MAX) ?? undefined,
    origin_host: nullableText(body, 'origin_host', CLIENT_TEXT_MAX) ?? undefined,
  };
}

function queryText(query: URLSearchParams, name: string): string | undefined {
  const value = query.get(name);
  if (value === null || value === '') return undefined;
  if (value.length > ID_MAX) throw invalidQuery(`"${name}" is too long`);
  return value;
}

function queryFlag(query: URLSearchParams, name: string): boolean {
  const value = query.get(name);
  if (value === null || value === '' || value === 'false' || value === '0') return false;
  if (value === 'true' || value === '1') return true;
  throw invalidQuery(`"${name}" must be true or false`);
}

const SORT_ALIASES: Record<string, ListSort> = { updated_at: 'updated', created_at: 'created' };

export function listFilter(query: URLSearchParams): ListFilter {
  const filter: ListFilter = {
    notebook_id: queryText(query, 'notebook_id'),
    shelf_id: queryText(query, 'shelf_id'),
    tag: queryText(query, 'tag'),
    starred: queryFlag(query, 'starred'),
    trash: queryFlag(query, 'trash'),
  };
  const type = query.get('type');
  if (type !== null && type !== '') {
    if (!(NOTE_TYPES as readonly string[]).includes(type)) throw invalidQuery(`"type" must be one of ${NOTE_TYPES.join(', ')}`);
    filter.type = type as NoteType;
  }
  const perPage = query.get('per_page');
  if (perPage !== null && perPage !== '') {
    const n = /^[0-9]{1,6}$/.test(perPage) ? Number(perPage) : 0;
    if (n < 1 || n > PER_PAGE_MAX) throw invalidQuery(`"per_page" must be a whole number from 1 to ${PER_PAGE_MAX}`);
    filter.per_page = n;
  }
  const sort = query.get('sort');
  if (sort !== null && sort !== '') {
    const known = SORT_ALIASES[sort] ?? ((LIST_SORTS as readonly string[]).includes(sort) ? (sort as ListSort) : undefined);
    if (known === undefined) throw invalidQuery(`"sort" must be one of ${LIST_SORTS.join(', ')}`);
    filter.sort = known;
  }
  return filter;
}

export function registerNoteRoutes(router: Router, services: Services): void {
  const { sessions, db, now, sync } = services;
  const notes = new Notes(db, now);
  const publish = (userId: number, events: NoteEvent[]): void => {
    for (const event of events) services.notifications.send(userId, event);
  };

  // Windows and pages ask for the same lists again and again between changes: an answer is kept
  // until anything in the database changes.
  const lists = new AnswerCache(db);
  router.get('/api/notes', ({ req, res, query }) => {
    const { user } = sessions.authenticate(req);
    const filter = listFilter(query);
    const body = lists.get(`${user.id} ${JSON.stringify(filter)}`, () => {
      const { itemsJson, total } = notes.listJson(user.id, filter);
      return Buffer.from(`{"items":${itemsJson},"total":${total}}`, 'utf8');
    });
    sendJsonBuffer(res, 200, body);
  });

  router.post('/api/notes', async ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    const body = await readJsonObject(req);
    const notebookId = requiredId(body, 'notebook_id');
    const result = notes.create(user.id, notebookId, newNote(body));
    if ('refused' in result) throw result.refused === 'NOTEBOOK_NOT_FOUND' ? notebookNotFound() : unknownTags(result.tags);
    sendJson(res, 201, result);
  });

  // Imports: entries that are not valid notes are skipped (the client reports sent − created).
  router.post('/api/notes/bulk', async ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    const body = await readJsonObject(req);
    const notebookId = requiredId(body, 'notebook_id');
    const list = body.notes;
    if (!Array.isArray(list) || list.length > BULK_MAX) throw invalidBody(`"notes" must be a list of at most ${BULK_MAX} notes`);
    const valid: NewNote[] = [];
    for (const entry of list) {
      if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) continue;
      try {
        const note = newNote(entry as Body);
        if (note.tags?.length) note.tags = undefined; // imports carry no tags
        valid.push(note);
      } catch (error) {
        if (!(error instanceof HttpError)) throw error;
      }
    }
    const items = notes.bulk(user.id, notebookId, valid);
    if (items === null) throw notebookNotFound();
    sendJson(res, 201, { items });
  });

  resourceRoutes(router, '/api/notes/', [
    ['GET', ':id', ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      const note = notes.get(user.id, id!, true);
      if (!note) throw noteNotFound();
      sendJson(res, 200, note);
    }],
    ['GET', ':id/meta', ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      const meta = notes.meta(user.id, id!);
      if (!meta) throw noteNotFound();
      sendJson(res, 200, meta);
    }],
    ['PATCH', ':id', async ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      const patch = notePatch(await readJsonObject(req));
      const outcome = notes.patch(user.id, id!, patch);
      if ('refused' in outcome) {
        if (outcome.refused === 'NOTE_NOT_FOUND') throw noteNotFound();
        if (outcome.refused === 'NOTEBOOK_NOT_FOUND') throw notebookNotFound();
        throw unknownTags(outcome.tags);
      }
      publish(user.id, outcome.events);
      if ('conflict' in outcome) {
        throw new HttpError(409, 'REVISION_CONFLICT', 'The note was changed elsewhere since this copy was loaded', outcome.conflict);
      }
      sendJson(res, 200, { ...outcome.note, conflicted: outcome.conflicted });
    }],
    ['POST', ':id/duplicate', async ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      await readJsonObject(req);
      const copy = notes.duplicate(user.id, id!, user.language.startsWith('zh') ? ' (副本)' : ' (copy)');
      if (copy === 'NOTE_NOT_FOUND') throw noteNotFound();
      if (copy === 'NOTEBOOK_NOT_FOUND') throw new HttpError(409, 'NOTEBOOK_REQUIRED', 'The note\'s notebook no longer exists');
      sendJson(res, 201, copy);
    }],
    ['DELETE', ':id', ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      if (!notes.softDelete(user.id, id!)) throw noteNotFound();
      sync.closeNote(id!);
      sendNoContent(res);
    }],
    ['POST', ':id/restore', async ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      const body = await readJsonObject(req);
      const target = body.notebook_id === undefined || body.notebook_id === null ? undefined : requiredId(body, 'notebook_id');
      const result = notes.restore(user.id, id!, target);
      if (result === 'NOTE_NOT_FOUND') throw noteNotFound();
      if (result === 'NOTEBOOK_NOT_FOUND') throw notebookNotFound();
      if (result === 'NOTEBOOK_REQUIRED') throw new HttpError(409, 'NOTEBOOK_REQUIRED', 'Choose a notebook to restore this note into');
      sendJson(res, 200, result);
    }],
    ['DELETE', ':id/permanent', async ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      const result = notes.permanentDelete(user.id, id!);
      if (result === 'NOTE_NOT_FOUND') throw noteNotFound();
      if (result === 'NOTE_NOT_IN_TRASH') throw new HttpError(409, 'NOTE_NOT_IN_TRASH', 'Only notes in the trash can be deleted for good');
      sync.closeNote(id!);
      // Its files go with it, unless another note still shows them.
      await services.attachments.releaseNote(user.id, id!, result.contents);
      sendNoContent(res);
    }],
    ['POST', ':id/move', async ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      const notebookId = requiredId(await readJsonObject(req), 'notebook_id');
      const outcome = notes.patch(user.id, id!, { notebook_id: notebookId });
      if ('refused' in outcome) throw outcome.refused === 'NOTE_NOT_FOUND' ? noteNotFound() : notebookNotFound();
      publish(user.id, outcome.events);
      sendNoContent(res);
    }],
    ['GET', ':id/versions', ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      const items = notes.versions(user.id, id!);
      if (!items) throw noteNotFound();
      sendJson(res, 200, { items });
    }],
    ['GET', ':id/versions/:vid', ({ req, res }, [id, versionId]) => {
      const { user } = sessions.authenticate(req);
      const version = notes.version(user.id, id!, versionId!);
      if (version === undefined) throw noteNotFound();
      if (version === null) throw versionGone();
      sendJson(res, 200, { content: version.content });
    }],
    ['POST', ':id/versions/:vid/restore', async ({ req, res }, [id, versionId]) => {
      const { user } = sessions.authenticate(req);
      const outcome = notes.restoreVersion(user.id, id!, versionId!, writer(await readJsonObject(req)));
      if ('refused' in outcome) {
        throw outcome.refused === 'NOTE_NOT_FOUND' ? noteNotFound() : versionGone();
      }
      publish(user.id, outcome.events);
      // A mind map shows its shared map, not the stored content: the restored map goes there too.
      if (outcome.type === 'mindmap') sync.setMindmapData(id!, outcome.content);
      sendJson(res, 200, outcome.note);
    }],
    ['GET', ':id/conflict', ({ req, res, query }, [id]) => {
      const { user } = sessions.authenticate(req);
      const withoutContent = query.get('without_content') === '1' || query.get('without_content') === 'true';
      const state = notes.conflict(user.id, id!, query.get('device_id') ?? '', !withoutContent);
      if (!state) throw noteNotFound();
      // Presence is not tracked yet: no peers, so always quiet.
      sendJson(res, 200, { ...state, peers: [], quiet: true });
    }],
    ['POST', ':id/reset-sync', async ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      await readJsonObject(req);
      if (!notes.clearConflicts(user.id, id!)) throw noteNotFound();
      sync.reset(id!);
      sendJson(res, 200, { ok: true });
    }],
  ]);
}
