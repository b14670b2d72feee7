// An in-memory notes server for unit tests of the store (behind the axios test adapter).
import type { Handler, Reply, SeenRequest } from '../../api/test-adapter';

export interface FakeNote {
  id: string;
  notebook_id: string | null;
  title: string;
  content: string;
  type: string;
  rev: number;
  updated_at: number;
  is_deleted: number;
  starred: number;
  [field: string]: unknown;
}

export class FakeNotesServer {
  notes = new Map<string, FakeNote>();
  private counter = 0;
  private clock = 1_000;
  /**
   * When set, the notebooks this server has (in list order): notes can only be filed in them and
   * POST /notebooks adds one. When null, notebooks are not checked and lists are empty.
   */
  knownNotebooks: string[] | null = null;
  private notebookCounter = 0;
  /** Replies that replace the normal answer, matched by "METHOD /path" prefix. */
  overrides: { match: string; reply: Reply; times: number }[] = [];

  fail(match: string, reply: Reply, times = Infinity): void {
    this.overrides.push({ match, reply, times });
  }

  add(fields: Partial<FakeNote> = {}): FakeNote {
    this.counter += 1;
    const note: FakeNote = { id: `s${this.counter}`, notebook_id: 'b1', title: 'T', content: '', type: 'note', rev: 1, updated_at: this.tick(), is_deleted: 0, starred: 0, ...fields };
    this.notes.set(note.id, note);
    return note;
  }

  tick(): number {
    this.clock += 10;
    return Math.max(this.clock, Date.now());
  }

  handler: Handler = (request: SeenRequest) => {
    const key = `${request.method} ${request.url}`;
    const override = this.overrides.find((o) => o.times > 0 && key.startsWith(o.match));
    if (override) {
      override.times -= 1;
      return override.reply;
    }
    return this.answer(request);
  };

  private answer(request: SeenRequest): Reply {
    const body = (request.body ?? {}) as Record<string, unknown>;
    const path = request.url.split('?')[0] ?? '';
    const parts = path.split('/').filter(Boolean).map(decodeURIComponent);
    const list = (s: unknown) => ({ status: 200, body: { items: s } });
    const notebookMissing = (id: unknown): boolean => this.knownNotebooks !== null && !this.knownNotebooks.includes(String(id));
    if (parts[0] === 'notebooks' && this.knownNotebooks !== null) return this.notebookAnswer(request.method, parts, body);
    if (parts[0] === 'shelves' || parts[0] === 'tags' || parts[0] === 'notebooks') return list([]);
    if (parts[0] !== 'notes') return { status: 404, body: { error: 'NOT_FOUND' } };
    if (request.method === 'GET' && parts.length === 1) {
      const items = [...this.notes.values()].filter((n) => !n.is_deleted).map(({ content: _c, ...rest }) => rest);
      return { status: 200, body: { items, total: items.length } };
    }
    if (request.method === 'POST' && parts.length === 1) {
      if (notebookMissing(body.notebook_id)) return { status: 404, body: { error: 'NOTEBOOK_NOT_FOUND' } };
      const note = this.add({ notebook_id: body.notebook_id as string, title: String(body.title), content: String(body.content ?? ''), type: String(body.type ?? 'note') });
      return { status: 200, body: note };
    }
    const note = this.notes.get(parts[1] ?? '');
    if (!note) return { status: 404, body: { error: 'NOT_FOUND' } };
    if (request.method === 'GET' && parts[2] === 'meta') return { status: 200, body: { rev: note.rev, updated_at: note.updated_at, is_deleted: note.is_deleted, deleted_at: null, notebook_id: note.notebook_id } };
    if (request.method === 'GET') return { status: 200, body: note };
    if (request.method === 'DELETE') {
      note.is_deleted = 1;
      note.updated_at = this.tick();
      return { status: 200, body: {} };
    }
    if (request.method === 'PATCH') {
      if ('notebook_id' in body && notebookMissing(body.notebook_id)) return { status: 404, body: { error: 'NOTEBOOK_NOT_FOUND' } };
      if (typeof body.content === 'string') {
        if (typeof body.base_rev === 'number' && body.base_rev !== note.rev) return { status: 409, body: { error: 'CONFLICT', head_rev: note.rev, ours_version_id: 'v1' } };
        note.content = body.content;
        note.rev += 1;
      }
      for (const field of ['title', 'notebook_id', 'tags', 'pinned']) if (field in body) (note as Record<string, unknown>)[field] = body[field];
      if ('starred' in body) note.starred = body.starred ? 1 : 0;
      note.updated_at = this.tick();
      const { content: _c, ...rest } = note;
      return { status: 200, body: rest };
    }
    return { status: 405, body: {} };
  }

  private notebookAnswer(method: string, parts: string[], body: Record<string, unknown>): Reply {
    const known = this.knownNotebooks ?? [];
    const record = (id: string) => ({ id, shelf_id: 'sh1', parent_id: null, name: id, is_smart: 0 });
    if (method === 'GET' && parts.length === 1) return { status: 200, body: { items: known.map(record) } };
    if (method === 'POST' && parts.length === 1) {
      if (body.parent_id !== null && body.parent_id !== undefined && !known.includes(String(body.parent_id))) return { status: 404, body: { error: 'NOTEBOOK_NOT_FOUND' } };
      this.notebookCounter += 1;
      const id = `nb${this.notebookCounter}`;
      known.push(id);
      return { status: 200, body: { ...record(id), name: body.name, parent_id: body.parent_id ?? null } };
    }
    const id = parts[1] ?? '';
    if (!known.includes(id)) return { status: 404, body: { error: 'NOTEBOOK_NOT_FOUND' } };
    if (method === 'DELETE') this.knownNotebooks = known.filter((other) => other !== id);
    return { status: 200, body: record(id) };
  }
}
