// An in-memory server for one note's conflict, versions and attachments (behind the axios test
// adapter), following the rules the real server keeps: a save over a stale base is refused and
// kept as this device's version; a resolving save must name the current head.
import type { AxiosAdapter } from 'axios';
import { type Handler, type Reply, type SeenRequest, fakeAdapter } from '../../api/test-adapter';

export interface FakeVersion {
  id: string;
  created_at: number;
  comment: string;
  /** null once the content was pruned (410). */
  content: string | null;
}

export class FakeConflictServer {
  noteId = 'n1';
  head = '';
  rev = 1;
  /** Open conflicts: device id → refused version id. */
  conflicts = new Map<string, string>();
  versions: FakeVersion[] = [];
  peers: { clientId: string; state: string }[] = [];
  /** Attachment ids the server answers 404 for. */
  goneAttachments = new Set<string>();
  /** Replies that replace the normal answer, matched by "METHOD /path" prefix. */
  overrides: { match: string; reply: Reply; times: number }[] = [];
  private clock = 1_000;

  fail(match: string, reply: Reply, times = Infinity): void {
    this.overrides.push({ match, reply, times });
  }

  addVersion(content: string | null, comment: string): FakeVersion {
    this.clock += 10;
    const version = { id: `v${this.versions.length + 1}`, created_at: this.clock, comment, content };
    this.versions.push(version);
    return version;
  }

  /** Another device saved `content` over a stale base: the head stays, its copy becomes a version. */
  refuse(deviceId: string, content: string): string {
    const version = this.addVersion(content, `conflict-ours: head rev ${this.rev}`);
    this.conflicts.set(deviceId, version.id);
    return version.id;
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
    const [path, search = ''] = request.url.split('?') as [string, string?];
    const query = new URLSearchParams(search);
    const parts = path.split('/').filter(Boolean).map(decodeURIComponent);
    const body = (request.body ?? {}) as Record<string, unknown>;
    if (parts[0] === 'attachments' && parts[2] === 'meta') {
      return this.goneAttachments.has(parts[1] ?? '') ? { status: 404, body: { error: 'NOT_FOUND' } } : { status: 200, body: { id: parts[1] } };
    }
    if (parts[0] !== 'notes' || parts[1] !== this.noteId) return { status: 404, body: { error: 'NOT_FOUND' } };
    const route = `${request.method} ${parts.slice(2).join('/')}`;
    if (route === 'GET conflict') {
      const mine = this.conflicts.get(query.get('device_id') ?? '');
      return {
        status: 200,
        body: {
          conflicted: this.conflicts.size > 0,
          head_rev: this.rev,
          ...(query.get('without_content') === '1' ? {} : { head_content: this.head }),
          ...(mine ? { ours: { version_id: mine } } : {}),
          peers: this.peers,
          quiet: !this.peers.some((p) => p.state === 'editing'),
        },
      };
    }
    if (route === 'GET versions') return { status: 200, body: { items: this.versions.map(({ content: _c, ...rest }) => rest) } };
    if (request.method === 'GET' && parts[2] === 'versions' && parts.length === 4) {
      const version = this.versions.find((v) => v.id === parts[3]);
      if (!version) return { status: 404, body: { error: 'VERSION_NOT_FOUND' } };
      return version.content === null ? { status: 410, body: { error: 'VERSION_GONE' } } : { status: 200, body: { content: version.content } };
    }
    if (request.method === 'POST' && parts[2] === 'versions' && parts[4] === 'restore') {
      const version = this.versions.find((v) => v.id === parts[3]);
      if (!version || version.content === null) return { status: 404, body: { error: 'VERSION_NOT_FOUND' } };
      this.addVersion(this.head, `restore: before ${version.id}`);
      this.head = version.content;
      this.rev += 1;
      return { status: 200, body: { rev: this.rev } };
    }
    if (route === 'POST reset-sync') return { status: 200, body: { ok: true } };
    if (route === 'GET meta') return { status: 200, body: { rev: this.rev, updated_at: this.clock, is_deleted: 0, deleted_at: null, notebook_id: 'b1' } };
    if (route === 'GET ') return { status: 200, body: { id: this.noteId, notebook_id: 'b1', title: 'T', content: this.head, rev: this.rev, updated_at: this.clock, created_at: 1 } };
    if (route === 'PATCH ') {
      if (typeof body.content !== 'string') return { status: 200, body: { id: this.noteId, rev: this.rev, updated_at: this.clock } };
      if (body.base_rev !== this.rev) {
        if (body.resolve_conflict) return { status: 409, body: { error: 'REVISION_CONFLICT', head_rev: this.rev, ours_version_id: null } };
        const id = this.refuse(String(body.device_id ?? ''), body.content);
        return { status: 409, body: { error: 'REVISION_CONFLICT', head_rev: this.rev, ours_version_id: id } };
      }
      if (body.resolve_conflict) this.conflicts.clear();
      if (body.content !== this.head) {
        this.head = body.content;
        this.rev += 1;
      }
      this.clock += 10;
      return { status: 200, body: { id: this.noteId, rev: this.rev, updated_at: this.clock, conflicted: false } };
    }
    return { status: 404, body: { error: 'NOT_FOUND' } };
  }
}

/** The test adapter over a fake server, with query parameters written into the seen URL. */
export function adapterFor(server: { handler: Handler }): { adapter: AxiosAdapter; seen: SeenRequest[] } {
  const fake = fakeAdapter(server.handler);
  const adapter: AxiosAdapter = (config) => {
    const params = config.params ? new URLSearchParams(config.params as Record<string, string>).toString() : '';
    return fake.adapter({ ...config, url: params ? `${config.url ?? ''}?${params}` : config.url, params: undefined });
  };
  return { adapter, seen: fake.seen };
}
