import { Notebooks, type NotebookRefusal } from '../domain/notebooks';
import { Shelves } from '../domain/shelves';
import { Tags } from '../domain/tags';
import { readJsonObject } from '../http/body';
import { HttpError, invalidBody } from '../http/errors';
import { integer, invalidQuery, notFoundError, nullableText, textField } from '../http/fields';
import { resourceRoutes } from '../http/resource-routes';
import { sendJson, sendNoContent } from '../http/respond';
import type { Router } from '../http/router';
import type { Services } from '../services';

const NAME_MAX = 200;
const ID_MAX = 64;
const ICON_MAX = 32;
const COLOR_MAX = 32;
const SORT_MIN = -1_000_000_000;
const SORT_MAX = 1_000_000_000;

type Body = Record<string, unknown>;

const shelfNotFound = (): HttpError => notFoundError('SHELF_NOT_FOUND', 'Shelf');
const notebookNotFound = (): HttpError => notFoundError('NOTEBOOK_NOT_FOUND', 'Notebook');
const tagNotFound = (): HttpError => notFoundError('TAG_NOT_FOUND', 'Tag');

const name = (body: Body): string | undefined => textField(body, 'name', NAME_MAX, { nonEmpty: true, trim: true });
const sortOrder = (body: Body): number | undefined => integer(body, 'sort_order', SORT_MIN, SORT_MAX, { nullAsAbsent: true });

function requiredName(body: Body): string {
  const value = name(body);
  if (value === undefined) throw invalidBody('"name" is required');
  return value;
}

/** An id field: absent → undefined, null → null, else a non-empty text. */
function optionalId(body: Body, field: string): string | null | undefined {
  if (body[field] === null) return null;
  return textField(body, field, ID_MAX, { nonEmpty: true });
}

function refusal(result: NotebookRefusal): HttpError {
  switch (result.refused) {
    case 'SHELF_NOT_FOUND':
      return shelfNotFound();
    case 'PARENT_NOT_FOUND':
      return notFoundError('NOTEBOOK_NOT_FOUND', 'Parent notebook');
    case 'SHELF_MISMATCH':
      return invalidBody('"shelf_id" differs from the parent notebook\'s shelf');
    case 'NOTEBOOK_CYCLE':
      return new HttpError(400, 'NOTEBOOK_CYCLE', 'A notebook cannot be moved into itself or one of its sub-notebooks');
    case 'NOTEBOOK_TOO_DEEP':
      return new HttpError(400, 'NOTEBOOK_TOO_DEEP', `Notebooks nest at most ${result.maxDepth} levels deep`, { limit: result.maxDepth });
  }
}

/** Shelves, notebooks and tags: the user's own library structure. */
export function registerLibraryRoutes(router: Router, services: Services): void {
  const { sessions, db, now } = services;
  const shelves = new Shelves(db);
  const notebooks = new Notebooks(db);
  const tags = new Tags(db);

  // ---- shelves ----
  router.get('/api/shelves', ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    sendJson(res, 200, { items: shelves.list(user.id) });
  });
  router.post('/api/shelves', async ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    const body = await readJsonObject(req);
    sendJson(res, 201, shelves.create(user.id, { name: requiredName(body), sort_order: sortOrder(body) }, now()));
  });
  resourceRoutes(router, '/api/shelves/', [
    ['PATCH', ':id', async ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      const body = await readJsonObject(req);
      const shelf = shelves.update(user.id, id!, { name: name(body), sort_order: sortOrder(body) }, now());
      if (!shelf) throw shelfNotFound();
      sendJson(res, 200, shelf);
    }],
    ['DELETE', ':id', ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      const result = shelves.delete(user.id, id!);
      if (result === 'missing') throw shelfNotFound();
      if (result === 'SHELF_NOT_EMPTY') throw new HttpError(409, result, 'The shelf still holds notebooks');
      if (result === 'SHELF_HAS_HIDDEN_NOTES') throw new HttpError(409, result, 'The shelf still holds trashed notes; empty the trash first');
      sendNoContent(res);
    }],
  ]);

  // ---- notebooks ----
  router.get('/api/notebooks', ({ req, res, query }) => {
    const { user } = sessions.authenticate(req);
    const shelfId = query.get('shelf_id') || undefined;
    if (shelfId !== undefined && shelfId.length > ID_MAX) throw invalidQuery('"shelf_id" is too long');
    sendJson(res, 200, { items: notebooks.list(user.id, shelfId) });
  });
  router.post('/api/notebooks', async ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    const body = await readJsonObject(req);
    const result = notebooks.create(
      user.id,
      {
        name: requiredName(body),
        shelf_id: optionalId(body, 'shelf_id') ?? undefined,
        parent_id: optionalId(body, 'parent_id') ?? null,
        icon: nullableText(body, 'icon', ICON_MAX),
        color: nullableText(body, 'color', COLOR_MAX),
        sort_order: sortOrder(body),
      },
      user.notebook_max_depth,
      now(),
    );
    if ('refused' in result) throw refusal(result);
    sendJson(res, 201, result);
  });
  resourceRoutes(router, '/api/notebooks/', [
    // Replays may send the whole cached record: only these fields are taken; moves go through /move.
    ['PATCH', ':id', async ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      const body = await readJsonObject(req);
      const fields = {
        name: name(body),
        icon: nullableText(body, 'icon', ICON_MAX),
        color: nullableText(body, 'color', COLOR_MAX),
        sort_order: sortOrder(body),
      };
      const notebook = notebooks.update(user.id, id!, fields, now());
      if (!notebook) throw notebookNotFound();
      sendJson(res, 200, notebook);
    }],
    ['POST', ':id/move', async ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      const body = await readJsonObject(req);
      const target = { shelf_id: optionalId(body, 'shelf_id') ?? undefined, parent_id: optionalId(body, 'parent_id') };
      const result = notebooks.move(user.id, id!, target, user.notebook_max_depth, now());
      if (result === null) throw notebookNotFound();
      if ('refused' in result) throw refusal(result);
      sendJson(res, 200, result);
    }],
    ['DELETE', ':id', ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      const result = notebooks.delete(user.id, id!);
      if (result === 'missing') throw notebookNotFound();
      if (result === 'NOTEBOOK_NOT_EMPTY') throw new HttpError(409, result, 'The notebook or one of its sub-notebooks still holds notes');
      sendNoContent(res);
    }],
  ]);

  // ---- tags ----
  router.get('/api/tags', ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    sendJson(res, 200, { items: tags.list(user.id) });
  });
  router.post('/api/tags', async ({ req, res }) => {
    const { user } = sessions.authenticate(req);
    const body = await readJsonObject(req);
    const fields = { name: requiredName(body), color: nullableText(body, 'color', COLOR_MAX), icon: nullableText(body, 'icon', ICON_MAX) };
    const { tag, created } = tags.create(user.id, fields, now());
    sendJson(res, created ? 201 : 200, tag);
  });
  resourceRoutes(router, '/api/tags/', [
    ['PATCH', ':id', async ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      const body = await readJsonObject(req);
      const fields = { name: name(body), color: nullableText(body, 'color', COLOR_MAX), icon: nullableText(body, 'icon', ICON_MAX) };
      const tag = tags.update(user.id, id!, fields, now());
      if (tag === null) throw tagNotFound();
      if (tag === 'TAG_EXISTS') throw new HttpError(409, tag, 'Another tag already has this name');
      sendJson(res, 200, tag);
    }],
    ['DELETE', ':id', ({ req, res }, [id]) => {
      const { user } = sessions.authenticate(req);
      if (!tags.delete(user.id, id!, now())) throw tagNotFound();
      sendNoContent(res);
    }],
  ]);
}
