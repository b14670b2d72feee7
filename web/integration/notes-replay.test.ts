// Replaying changes made offline against the real stand-in server, through a small proxy that
// can answer chosen requests with a server error. Each test signs up its own account and uses
// its own store over a fresh IndexedDB, as one page would; "elsewhere" is another device of the
// same account talking to the server directly.
import { createServer, request as forward, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { IDBFactory } from 'fake-indexeddb';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { authApi } from '../core/api/clients/auth';
import { notebookApi, shelfApi } from '../core/api/clients/library';
import { noteApi } from '../core/api/clients/notes';
import { setTokens } from '../core/api/tokens';
import { createOfflineDb, type OfflineDb } from '../core/offline/db';
import { isTempId } from '../core/offline/ids';
import { createNotesStore, serverIdOf, type NotesStore } from '../core/stores/notes/store';
import { api } from '../core/api/http';
import { parseNoteContent, serializeDocContent } from '../core/content/envelope';
import { submitResolution } from '../core/editor/conflict/conflict-api';
import { applyMergeChoices, uniformChoices } from '../core/editor/conflict/hunks';
import { loadConflictState } from '../core/editor/conflict/load-state';
import { mergeView } from '../core/editor/conflict/merge-view';
import { localConflictedCopy } from '../core/editor/conflict/resolution';

const storedTexts = (content: string): string[] => (parseNoteContent(content).json?.content ?? []).map((block) => (block.content ?? []).map((node) => node.text ?? '').join(''));
import { RestartableServer } from './restartable-server';
import { uniqueName } from './session';

/** Forwards to the server; requests matching a fault get its status instead. */
class FaultyProxy {
  private readonly server: Server;
  faults: { method: string; path: string; status: number; times: number }[] = [];
  seen: string[] = [];

  constructor(private readonly target: () => string) {
    this.server = createServer((req, res) => this.handle(req, res));
  }

  get origin(): string {
    return `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }

  start(): Promise<void> {
    return new Promise((done) => this.server.listen(0, '127.0.0.1', done));
  }

  stop(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((done) => this.server.close(() => done()));
  }

  fail(method: string, path: string, status: number, times = 1): void {
    this.faults.push({ method, path, status, times });
  }

  private handle(req: IncomingMessage, res: ServerResponse): void {
    const path = (req.url ?? '').replace(/^\/api/, '').split('?')[0] ?? '';
    if (req.method !== 'OPTIONS') this.seen.push(`${req.method} ${path}`);
    const fault = this.faults.find((f) => f.times > 0 && f.method === req.method && path === f.path);
    if (fault) {
      fault.times -= 1;
      req.resume();
      const origin = req.headers.origin;
      res.writeHead(fault.status, { 'Content-Type': 'application/json', ...(origin ? { 'Access-Control-Allow-Origin': origin } : {}) });
      res.end(JSON.stringify({ error: 'UNAVAILABLE', message: 'injected by the test proxy' }));
      return;
    }
    const target = new URL(this.target());
    const upstream = forward({ host: target.hostname, port: target.port, method: req.method, path: req.url, headers: { ...req.headers, host: target.host } }, (answer) => {
      res.writeHead(answer.statusCode ?? 502, answer.headers);
      answer.pipe(res);
    });
    upstream.on('error', () => {
      res.destroy();
    });
    req.pipe(upstream);
  }
}

const server = new RestartableServer();
const proxy = new FaultyProxy(() => server.origin);

beforeAll(async () => {
  await server.start();
  await proxy.start();
});

afterAll(async () => {
  await proxy.stop();
  await server.dispose();
});

let db: OfflineDb;
let store: NotesStore;
let online: boolean;
let shelf: string;
let home: string;

const s = () => store.getState();
const ELSEWHERE = { client_id: 'c-elsewhere', device_id: 'd-elsewhere' };
const notebook = async (name: string) => String((await notebookApi.create<{ id: string }>({ shelf_id: shelf, name, parent_id: null })).id);
const serverNote = (id: string) => noteApi.get<{ id: string; title: string; content: string; notebook_id: string; rev: number }>(id);
const liveNotes = async () => (await noteApi.list<{ id: string; title: string; notebook_id: string }>()).items.map((n) => ({ ...n, id: String(n.id), notebook_id: String(n.notebook_id) }));

async function goneForGood(id: string): Promise<void> {
  await noteApi.softDelete(id);
  await noteApi.permanentDelete(id);
}

async function signUp(prefix: string): Promise<void> {
  window.__TAVRIN_API_BASE__ = proxy.origin;
  localStorage.clear();
  const account = await authApi.register({ username: uniqueName(prefix), password: 'replay-pass-1', language: 'en-US' });
  setTokens(account.access_token, account.refresh_token);
  shelf = String((await shelfApi.create<{ id: string }>({ name: 'main' })).id);
  home = await notebook('home');
}

function newStore(): void {
  const factory = new IDBFactory();
  db = createOfflineDb({ factory: () => factory });
  online = true;
  store = createNotesStore({ db, isOnline: () => online, clientId: () => 'c-replay', deviceId: () => 'd-replay' });
}

let warnings: string[] = [];

beforeEach(async () => {
  proxy.faults = [];
  proxy.seen = [];
  warnings = [];
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void warnings.push(String(args[0])));
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('replay over HTTP', () => {
  beforeEach(async () => {
    await signUp('replay');
    newStore();
  });

  it('a notebook and a note in it made offline both reach the server with real ids', async () => {
    proxy.seen = [];
    online = false;
    const nb = await s().createNotebook({ shelf_id: shelf, name: 'Trip' });
    await s().selectView({ kind: 'notebook', notebook_id: nb.id });
    const note = await s().createNote(nb.id, { title: 'Pack', content: '<p>socks</p>' });
    await s().updateNote(note.id, { content: '<p>socks, boots</p>' });
    expect([isTempId(nb.id), note.id.startsWith('local_')]).toEqual([true, true]);
    online = true;
    await s().syncPendingOps();
    const serverNb = (await notebookApi.list<{ id: string; name: string }>(shelf)).find((n) => n.name === 'Trip');
    const noteId = serverIdOf(store, note.id) as string;
    expect(serverNb).toBeDefined();
    expect(await serverNote(noteId)).toMatchObject({ notebook_id: String(serverNb?.id), title: 'Pack', content: '<p>socks, boots</p>' });
    // The open note, the view and the list follow the server ids.
    expect(s().currentNote).toMatchObject({ id: noteId, notebook_id: String(serverNb?.id) });
    expect(s().currentView).toEqual({ kind: 'notebook', notebook_id: String(serverNb?.id) });
    expect(s().notes.map((n) => n.id)).toEqual([noteId]);
    expect([await db.listNoteOps(), await db.listNotebookOps(), s().hasPending]).toEqual([[], [], false]);
    expect(proxy.seen.filter((r) => r.startsWith('POST'))).toEqual(['POST /notebooks', 'POST /notes']);
  });

  it('a queued edit on a stale base is answered 409 and kept as a conflicted copy', async () => {
    const id = String((await noteApi.create<{ id: string }>({ notebook_id: home, title: 'Plan', content: '<p>base</p>' })).id);
    await s().selectView({ kind: 'notebook', notebook_id: home });
    await s().selectNote(id);
    const base = s().currentNote?.baseRev;
    expect(typeof base).toBe('number');
    online = false;
    await s().updateNote(id, { content: '<p>base</p><p>mine</p>', base_rev: base });
    await noteApi.update(id, { content: '<p>theirs</p>', ...ELSEWHERE });
    online = true;
    await s().syncPendingOps();
    expect((await serverNote(id)).content).toBe('<p>theirs</p>');
    expect(s().conflict).toMatchObject({ noteId: id });
    expect(s().conflict?.oursVersionId).not.toBe('');
    expect(await db.getCachedNote(id)).toMatchObject({ content: '<p>base</p><p>mine</p>', conflicted: true });
    expect(s().currentNote?.content).toBe('<p>base</p><p>mine</p>');
    expect([await db.listNoteOps(), s().hasPending]).toEqual([[], false]);
  });

  // The local side this device keeps is what the merge offers as "mine", also when the server
  // kept an older copy (words typed while the refused edit was on its way) or none at all.
  it.each<[string, boolean]>([
    ['typed while a queued edit was on its way, then answered 409', true],
    ['an edit without a base older than the server copy, kept without a server-side version', false],
  ])('%s: the merge offers the newest local words and sends them', async (_what, typedDuringSend) => {
    const doc = (...texts: string[]) => serializeDocContent({ type: 'doc', content: texts.map((text) => ({ type: 'paragraph', content: [{ type: 'text', text }] })) });
    const id = String((await noteApi.create<{ id: string }>({ notebook_id: home, title: 'Plan', content: doc('base') })).id);
    await s().selectView({ kind: 'notebook', notebook_id: home });
    await s().selectNote(id);
    const base = s().currentNote?.baseRev;
    online = false;
    if (typedDuringSend) await s().updateNote(id, { content: doc('base', 'mine'), base_rev: base });
    else await db.queueNoteOp({ noteId: id, op: 'update', data: { content: doc('base', 'mine', 'more'), updated_at: 1 }, createdAt: 1 });
    await noteApi.update(id, { content: doc('theirs'), ...ELSEWHERE });
    online = true;
    let typed = !typedDuringSend;
    const typing = api.interceptors.request.use(async (config) => {
      if (!typed && config.method === 'patch' && String(config.url).endsWith(`/notes/${id}`)) {
        typed = true;
        await s().updateNote(id, { content: doc('base', 'mine', 'more'), base_rev: base });
      }
      return config;
    });
    try {
      await s().syncPendingOps();
    } finally {
      api.interceptors.request.eject(typing);
    }
    expect(await db.getCachedNote(id)).toMatchObject({ content: doc('base', 'mine', 'more'), conflicted: true });
    const load = await loadConflictState(id, 'd-replay', await localConflictedCopy(store, id));
    const view = mergeView(load);
    expect(view.kind).toBe('compare');
    if (view.kind !== 'compare' || view.headRev === null) return;
    const merged = serializeDocContent(applyMergeChoices(view.hunks, uniformChoices(view.hunks, 'right')));
    await submitResolution(id, merged, view.headRev);
    expect(storedTexts((await serverNote(id)).content)).toEqual(['base', 'mine', 'more']);
  });

  it('a queued edit of a note deleted for good elsewhere becomes a recovered copy; the queue empties', async () => {
    const id = String((await noteApi.create<{ id: string }>({ notebook_id: home, title: 'Plan', content: '<p>base</p>' })).id);
    await s().selectView({ kind: 'notebook', notebook_id: home });
    await s().selectNote(id);
    online = false;
    await s().updateNote(id, { content: '<p>base</p><p>mine</p>' });
    await goneForGood(id);
    online = true;
    await s().syncPendingOps();
    const live = await liveNotes();
    expect(live.map((n) => [n.title, n.notebook_id])).toEqual([['Plan (recovered copy)', home]]);
    expect((await serverNote(live[0]?.id as string)).content).toBe('<p>base</p><p>mine</p>');
    expect(s().currentNoteId).toBe(live[0]?.id);
    expect([await db.listNoteOps(), s().hasPending]).toEqual([[], false]);
  });

  it.each([
    ['saved online', true],
    ['saved offline and replayed', false],
  ])('words typed into a note another device moved to the trash, %s, wait in the trashed note for a restore', async (_how, savedOnline) => {
    const id = String((await noteApi.create<{ id: string }>({ notebook_id: home, title: 'Plan', content: '<p>base</p>' })).id);
    await s().selectView({ kind: 'notebook', notebook_id: home });
    await s().selectNote(id);
    await noteApi.softDelete(id);
    online = savedOnline;
    await s().updateNote(id, { content: '<p>base</p><p>mine</p>', base_rev: s().currentNote?.baseRev });
    online = true;
    await s().syncPendingOps();
    await s().fetchNotes({}, { force: true });
    // Not live anywhere: neither on the server nor in this device's list.
    expect([await liveNotes(), s().notes]).toEqual([[], []]);
    expect(await serverNote(id)).toMatchObject({ content: '<p>base</p><p>mine</p>' });
    await noteApi.restore(id);
    expect((await liveNotes()).map((n) => [n.id, n.title])).toEqual([[id, 'Plan']]);
    expect((await serverNote(id)).content).toBe('<p>base</p><p>mine</p>');
    expect([await db.listNoteOps(), s().hasPending]).toEqual([[], false]);
  });

  it('a note made offline in a notebook deleted elsewhere goes to the first notebook as a recovered copy', async () => {
    const doomed = await notebook('doomed');
    await s().fetchNotebooks();
    online = false;
    const note = await s().createNote(doomed, { title: 'Idea', content: '<p>mine</p>' });
    await notebookApi.delete(doomed);
    online = true;
    await s().syncPendingOps();
    const copy = await serverNote(serverIdOf(store, note.id) as string);
    const first = String((await notebookApi.list<{ id: string }>())[0]?.id);
    expect(copy).toMatchObject({ notebook_id: first, title: 'Idea (recovered copy)', content: '<p>mine</p>' });
    expect([await db.listNoteOps(), s().hasPending]).toEqual([[], false]);
  });

  it('an edit moved into a notebook deleted elsewhere still reaches its note, which stays put', async () => {
    const doomed = await notebook('doomed');
    const id = String((await noteApi.create<{ id: string }>({ notebook_id: home, title: 'Plan', content: '<p>base</p>' })).id);
    await s().selectView({ kind: 'notebook', notebook_id: home });
    await s().selectNote(id);
    online = false;
    await s().updateNote(id, { notebook_id: doomed, content: '<p>base</p><p>mine</p>', base_rev: s().currentNote?.baseRev });
    await notebookApi.delete(doomed);
    online = true;
    await s().syncPendingOps();
    expect(await serverNote(id)).toMatchObject({ notebook_id: home, content: '<p>base</p><p>mine</p>' });
    expect((await liveNotes()).length).toBe(1);
    expect(await db.listNoteOps()).toEqual([]);
  });

  it('a 5xx in the middle of a run keeps that operation and the ones after it of the same note, in order', async () => {
    const ids: string[] = [];
    for (const title of ['a', 'b', 'c']) ids.push(String((await noteApi.create<{ id: string }>({ notebook_id: home, title, content: '' })).id));
    await s().selectView({ kind: 'notebook', notebook_id: home });
    const [a, b, c] = ids as [string, string, string];
    online = false;
    await s().updateNote(a, { title: 'a2' });
    await s().updateNote(b, { title: 'b2' });
    await s().deleteNote(b);
    await s().updateNote(c, { title: 'c2' });
    const late = await s().createNote(home, { title: 'd', content: '<p>d</p>' });
    online = true;
    proxy.fail('PATCH', `/notes/${b}`, 503);
    await s().syncPendingOps();
    expect((await liveNotes()).map((n) => n.title).sort()).toEqual(['a2', 'b', 'c2', 'd']);
    expect((await db.listNoteOps()).map((op) => [op.noteId, op.op])).toEqual([[b, 'update'], [b, 'delete']]);
    expect(s().hasPending).toBe(true);
    expect(serverIdOf(store, late.id)).toBeDefined();
    await s().syncPendingOps();
    expect((await liveNotes()).map((n) => n.title).sort()).toEqual(['a2', 'c2', 'd']);
    const trashed = (await noteApi.list<{ id: string; title: string }>({ trash: true })).items;
    expect(trashed.map((n) => n.title)).toEqual(['b2']);
    expect([await db.listNoteOps(), s().hasPending]).toEqual([[], false]);
  });

  it('a 500 on a notebook creation keeps it and the note waiting for it queued until it succeeds', async () => {
    online = false;
    const nb = await s().createNotebook({ shelf_id: shelf, name: 'Later' });
    const note = await s().createNote(nb.id, { title: 'Waiting', content: '<p>w</p>' });
    online = true;
    proxy.fail('POST', '/notebooks', 500);
    await s().syncPendingOps();
    expect([(await db.listNotebookOps()).length, (await db.listNoteOps()).map((op) => op.op)]).toEqual([1, ['create']]);
    expect(proxy.seen.filter((r) => r === 'POST /notes')).toEqual([]);
    await s().syncPendingOps();
    const created = await serverNote(serverIdOf(store, note.id) as string);
    const serverNb = (await notebookApi.list<{ id: string; name: string }>(shelf)).find((n) => n.name === 'Later');
    expect(created.notebook_id).toBe(String(serverNb?.id));
  });
});

// ---- fuzz ----

function rng(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** Every text the server still holds for the account: live and trashed notes and their versions. */
async function serverTexts(ids?: string[]): Promise<string> {
  const notes = ids ?? [...(await liveNotes()).map((n) => n.id), ...(await noteApi.list<{ id: string }>({ trash: true })).items.map((n) => String(n.id))];
  const texts = await Promise.all(
    notes.map(async (id) => {
      const head = await serverNote(id).then((n) => n.content ?? '', () => '');
      const versions = await noteApi.getVersions<{ items: { id: string }[] }>(id).then((v) => v.items, () => []);
      const kept = await Promise.all(versions.map((v) => noteApi.getVersion<{ content: string }>(id, String(v.id)).then((r) => r.content, () => '')));
      return [head, ...kept].join('\n');
    }),
  );
  return texts.join('\n');
}

/**
 * Random offline and online work of one page, with another device editing, deleting notes for
 * good and deleting notebooks meanwhile. Afterwards the queues are empty and every edit the page
 * acknowledged is on the server or in a kept conflicted copy, unless the user or the other
 * device removed it on purpose.
 */
async function runFuzz(seed: number, steps: number): Promise<string> {
  const random = rng(seed);
  const pick = <T,>(items: readonly T[]): T | undefined => items[Math.floor(random() * items.length)];
  await signUp(`fuzz${seed}`);
  newStore();
  const notebooks = [home, await notebook('two'), await notebook('three')];
  await s().fetchNotebooks();
  await s().selectView({ kind: 'recent' });
  /** token → the note id it was typed into. */
  const acked = new Map<string, string>();
  const withdrawn = new Set<string>();
  const log: string[] = [];
  const tokenRe = /<p>(f\d+-\d+)<\/p>/g;

  for (let step = 0; step < steps; step += 1) {
    const token = `f${seed}-${step}`;
    const roll = random();
    const notes = s().notes.filter((n) => !isTempId(n.id));
    try {
      if (roll < 0.1) {
        online = !online;
        if (online) await s().syncPendingOps();
        log.push(`${step} ${online ? 'online' : 'offline'}`);
      } else if (roll < 0.25 || notes.length === 0) {
        const target = pick(notebooks.concat(s().notebooks.filter((nb) => isTempId(nb.id)).map((nb) => nb.id))) as string;
        const note = await s().createNote(target, { title: `t ${token}`, content: `<p>${token}</p>` });
        acked.set(token, note.id);
        log.push(`${step} create ${note.id} in ${target}`);
      } else if (roll < 0.45) {
        const target = pick(notes);
        if (!target) continue;
        await s().selectNote(target.id);
        const open = s().currentNote;
        if (!open || open.id !== target.id || s().contentLoading) continue;
        const patch: Record<string, unknown> = { content: `${open.content}<p>${token}</p>`, device_id: 'd-replay' };
        if (typeof open.baseRev === 'number') patch.base_rev = open.baseRev;
        await s().updateNote(open.id, patch);
        acked.set(token, open.id);
        log.push(`${step} edit ${open.id}`);
      } else if (roll < 0.52) {
        const target = pick(notes);
        if (target) await s().updateNote(target.id, { title: `t ${token}` });
      } else if (roll < 0.58) {
        const target = pick(notes);
        if (target) await s().moveNoteToNotebook(target.id, pick(notebooks) as string);
      } else if (roll < 0.63) {
        const target = pick(notes);
        if (!target) continue;
        // Deleting a note that never reached the server takes its edits with it, by the user's choice.
        if (target.id.startsWith('local_') && !serverIdOf(store, target.id)) {
          for (const [t, id] of acked) if (id === target.id) withdrawn.add(t);
        }
        await s().deleteNote(target.id);
        log.push(`${step} delete ${target.id}`);
      } else if (roll < 0.67 && !online) {
        const nb = await s().createNotebook({ shelf_id: shelf, name: `nb ${token}` });
        log.push(`${step} notebook ${nb.id}`);
      } else if (roll < 0.76) {
        // Another device edits a note without knowing this page's edits.
        const live = await liveNotes();
        const target = pick(live);
        if (target) await noteApi.update(target.id, { content: `<p>elsewhere ${token}</p>`, title: `e ${token}`, ...ELSEWHERE });
      } else if (roll < 0.81) {
        // Another device deletes a note for good: what was already on the server goes with it.
        const target = pick(await liveNotes());
        if (!target) continue;
        const text = await serverTexts([target.id]);
        for (const m of text.matchAll(tokenRe)) withdrawn.add(m[1] as string);
        await goneForGood(target.id);
        log.push(`${step} elsewhere deletes ${target.id} for good`);
      } else if (roll < 0.89) {
        // Another device deletes a notebook that holds no live note on the server.
        const live = await liveNotes();
        const empty = notebooks.filter((id) => id !== home && !live.some((n) => n.notebook_id === id));
        const target = pick(empty);
        if (!target) continue;
        await notebookApi.delete(target);
        notebooks.splice(notebooks.indexOf(target), 1);
        log.push(`${step} elsewhere deletes notebook ${target}`);
      } else if (roll < 0.93) {
        notebooks.push(await notebook(`nb ${token}`));
      } else if (online) {
        await s().syncPendingOps();
      }
    } catch (error) {
      // A refusal while online reaches the caller: that edit was never acknowledged.
      log.push(`${step} refused: ${String(error)}`);
    }
  }

  online = true;
  for (let round = 0; round < 4; round += 1) {
    await s().syncPendingOps();
    if ((await db.listNoteOps()).length === 0 && (await db.listNotebookOps()).length === 0) break;
  }
  expect(await db.listNoteOps(), 'note queue').toEqual([]);
  expect(await db.listNotebookOps(), 'notebook queue').toEqual([]);
  expect(s().hasPending).toBe(false);

  const onServer = await serverTexts();
  const cached = await db.listCachedNotes();
  const kept = cached.filter((n) => n.conflicted).map((n) => n.content).join('\n');
  const missing = [...acked.keys()].filter((t) => !withdrawn.has(t) && !onServer.includes(`<p>${t}</p>`) && !kept.includes(`<p>${t}</p>`));
  if (missing.length > 0) console.error(`[replay fuzz] seed ${seed} missing`, missing, log);
  expect(missing, 'acknowledged edits missing').toEqual([]);
  expect(cached.filter((n) => n.syncStatus !== 'synced' && !n.conflicted), 'unsynced cache').toEqual([]);
  const refusals = warnings.filter((w) => w.includes('rejected (4xx)') || w.includes('deleted elsewhere')).length;
  return `acknowledged ${acked.size}, withdrawn ${withdrawn.size}, conflicted copies ${cached.filter((n) => n.conflicted).length}, refusals and removals met ${refusals}`;
}

describe('replay fuzz: offline and online work while another device edits and deletes', () => {
  it.each([101, 202, 303, 404])('seed %i', async (seed) => {
    const summary = await runFuzz(seed, 150);
    console.log(`[replay fuzz] seed ${seed}: ${summary}`);
  }, 120_000);
});
