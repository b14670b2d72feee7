// @vitest-environment jsdom
// The editing session against the real notes store, a real editor bound to a local shared
// document, and an in-memory server behind the HTTP client.
import { Editor, type JSONContent } from '@tiptap/core';
import { IDBFactory } from 'fake-indexeddb';
import * as Y from 'yjs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api/http';
import { readRoomRevision, recordRoomRevision, seedSharedDocument } from '../../collab';
import { fakeAdapter, type Handler, type Reply, type SeenRequest } from '../../api/test-adapter';
import { parseNoteContent, serializeDocContent, serializeEditorContent } from '../../content/envelope';
import type { DocNode } from '../../content/doc';
import { createOfflineDb, type OfflineDb } from '../../offline/db';
import { FakeNotesServer } from '../../stores/notes/fake-server';
import { REMOTE_NOTE_REFRESHED_EVENT, type RemoteNoteRefreshedDetail } from '../../stores/notes/notes-actions';
import { onAppEvent } from '../../platform/events';
import { finishMerge } from '../conflict/resolution';
import { createNotesStore, type NotesStore } from '../../stores/notes/store';
import { editorExtensions } from './extensions';
import type { KeepAliveRequest } from './keepalive';
import { onSaveStatus, type SaveStatusDetail } from './save-status';
import type { InlineImageHooks } from './seams';
import { sweepRescueCopies } from '../../rescue/sweep';
import { EditorSession, type SeedProvider } from './session';

const para = (text: string): DocNode => ({ type: 'paragraph', content: [{ type: 'text', text }] });
const envelope = (...blocks: DocNode[]): string => serializeDocContent({ type: 'doc', content: blocks });
const textOf = (content: unknown): string => {
  const json = parseNoteContent(String(content)).json;
  return (json?.content ?? []).map((block) => (block.content ?? []).map((n) => n.text ?? '').join('')).join('\n');
};

let server: FakeNotesServer;
let seen: SeenRequest[];
let gate: Promise<void> | null;
let db: OfflineDb;
let online: boolean;
let store: NotesStore;
let statuses: SaveStatusDetail[];
let stopStatuses: () => void;
let presence: string[];
let keepAlives: KeepAliveRequest[];
const editors: Editor[] = [];

beforeEach(() => {
  // IndexedDB runs on real immediates; only the clock and timeouts are ours.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  server = new FakeNotesServer();
  gate = null;
  const handler: Handler = async (request) => {
    if (request.method === 'PATCH' && gate) await gate;
    return server.handler(request);
  };
  const fake = fakeAdapter(handler);
  seen = fake.seen;
  api.defaults.adapter = fake.adapter;
  const factory = new IDBFactory();
  db = createOfflineDb({ factory: () => factory });
  online = true;
  store = createNotesStore({ db, isOnline: () => online, deviceId: () => 'd-test0001', clientId: () => 'c-test0001' });
  statuses = [];
  stopStatuses = onSaveStatus((detail) => statuses.push(detail));
  presence = [];
  keepAlives = [];
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});

afterEach(() => {
  stopStatuses();
  for (const editor of editors.splice(0)) editor.destroy();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** Lets promises and IndexedDB work run (real immediates) until the check holds. */
async function until(check: () => boolean | Promise<boolean>, rounds = 400): Promise<void> {
  for (let i = 0; i < rounds; i += 1) {
    if (await check()) return;
    await new Promise((resolve) => setImmediate(resolve));
  }
  throw new Error('condition not reached');
}

const settle = (rounds = 60): Promise<void> => until(() => false, rounds).catch(() => undefined);
const patches = (): SeenRequest[] => seen.filter((r) => r.method === 'PATCH');
const states = (): string[] => statuses.map((s) => s.state);
const lastState = (): SaveStatusDetail | undefined => statuses.at(-1);
const ops = async () => (await db.listNoteOps()).map((o) => ({ noteId: o.noteId, op: o.op, data: o.data }));

interface Open {
  editor: Editor;
  session: EditorSession;
  doc: Y.Doc;
}

async function openNote(content: string, options: { rev?: number; images?: InlineImageHooks; provider?: SeedProvider; status?: string; doc?: Y.Doc } = {}): Promise<Open> {
  server.add({ id: 's1', content, rev: options.rev ?? 3 });
  await store.getState().selectNote('s1');
  const doc = options.doc ?? new Y.Doc();
  const editor = new Editor({ extensions: editorExtensions({ doc, awareness: null, placeholder: 'Start writing' }) });
  editors.push(editor);
  const session = new EditorSession({
    noteId: 's1',
    editor,
    store,
    sharedIsEmpty: () => doc.getXmlFragment('default').length === 0,
    ...(options.images ? { images: options.images } : {}),
    ...(options.provider ? { roomRevision: { read: () => readRoomRevision(doc), record: (rev: number) => recordRoomRevision(doc, rev) } } : {}),
    presence: (_id, state) => presence.push(state),
    keepAlive: (request) => keepAlives.push(request),
    apiBase: () => 'http://127.0.0.1:9/api',
    accessToken: () => 'token-1',
  });
  await session.seed(options.provider ?? null, options.status ?? 'idle');
  return { editor, session, doc };
}

/** Opens the note the server already holds again, in a new editor (as selecting it in the list does). */
async function reopen(): Promise<Open> {
  await store.getState().selectNote('s1');
  const doc = new Y.Doc();
  const editor = new Editor({ extensions: editorExtensions({ doc, awareness: null, placeholder: '' }) });
  editors.push(editor);
  const session = new EditorSession({ noteId: 's1', editor, store, sharedIsEmpty: () => doc.getXmlFragment('default').length === 0, presence: () => undefined });
  await session.seed(null, 'idle');
  return { editor, session, doc };
}

/** The manual save waits a moment before it runs. */
async function manualSave(session: EditorSession): Promise<void> {
  const saving = session.manualSave();
  await vi.advanceTimersByTimeAsync(100);
  await saving;
}

/** Types at the end of the document, like a user would. */
function type(editor: Editor, text: string): void {
  editor.commands.insertContentAt(editor.state.doc.content.size - 1, text);
}

describe('seeding', () => {
  it('loads the stored document without counting it as an edit; nothing is saved for a note only looked at', async () => {
    const { editor, session } = await openNote(envelope(para('hello')));
    expect(editor.getText()).toBe('hello');
    expect([session.seededNoteId, session.hasEdited]).toEqual(['s1', false]);
    expect(presence).toEqual(['viewing']);
    await vi.advanceTimersByTimeAsync(10_000);
    await session.leave();
    await settle();
    expect(patches()).toEqual([]);
    expect(statuses).toEqual([]);
  });

  it.each([
    ['older HTML envelope', `<!-- tavrin:html:${btoa('<h2>Title</h2><p>body</p>')} -->\n\nTitle body`, 'Title\nbody'],
    ['plain Markdown', '# Title\n\n- one\n- two', 'Title\n\n\none\n\ntwo'],
  ])('reads %s', async (_label, content, text) => {
    const warn = vi.mocked(console.warn);
    const { editor } = await openNote(content);
    expect(warn.mock.calls.filter((call) => String(call[0]).includes('Duplicate extension names'))).toEqual([]);
    expect(editor.getText({ blockSeparator: '\n' })).toBe(text);
    expect(editor.getJSON().content?.map((node) => node.type)).toEqual(content.startsWith('#') ? ['heading', 'bulletList'] : ['heading', 'paragraph']);
  });

  it('undo never takes the loaded note away', async () => {
    const { editor } = await openNote(envelope(para('hello')));
    type(editor, '!');
    editor.commands.undo();
    editor.commands.undo();
    expect(editor.getText()).toBe('hello');
  });

  it('with a provider that is not connected, waits for its first sync (at most 3 s)', async () => {
    const listeners = new Set<(synced: boolean) => void>();
    const provider: SeedProvider = { on: (_e, l) => void listeners.add(l), off: (_e, l) => void listeners.delete(l) };
    server.add({ id: 's1', content: envelope(para('hello')), rev: 3 });
    await store.getState().selectNote('s1');
    const doc = new Y.Doc();
    const editor = new Editor({ extensions: editorExtensions({ doc, awareness: null, placeholder: '' }) });
    editors.push(editor);
    const session = new EditorSession({ noteId: 's1', editor, store, sharedIsEmpty: () => doc.getXmlFragment('default').length === 0, presence: () => undefined });
    const seeding = session.seed(provider, 'connecting');
    await settle(5);
    expect(session.seededNoteId).toBeNull();
    for (const listener of [...listeners]) listener(true);
    await seeding;
    expect(session.seededNoteId).toBe('s1');
    expect(listeners.size).toBe(0);

    const again = session.seed(provider, 'disconnected');
    await vi.advanceTimersByTimeAsync(2999);
    expect(session.seededNoteId).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await again;
    expect(session.seededNoteId).toBe('s1');
  });

  it('a connected provider whose room has not arrived yet is waited for: the stored note is not added beside the room copy', async () => {
    const listeners = new Set<(synced: boolean) => void>();
    const provider = { synced: false, on: (_e: 'sync', l: (synced: boolean) => void) => void listeners.add(l), off: (_e: 'sync', l: (synced: boolean) => void) => void listeners.delete(l) };
    server.add({ id: 's1', content: envelope(para('stored')), rev: 3 });
    await store.getState().selectNote('s1');
    // The room as another window seeded it.
    const room = new Y.Doc();
    const other = new Editor({ extensions: editorExtensions({ doc: room, awareness: null, placeholder: '' }) });
    editors.push(other);
    other.commands.setContent({ type: 'doc', content: [para('stored')] as JSONContent[] });
    const doc = new Y.Doc();
    const editor = new Editor({ extensions: editorExtensions({ doc, awareness: null, placeholder: '' }) });
    editors.push(editor);
    const session = new EditorSession({ noteId: 's1', editor, store, sharedIsEmpty: () => doc.getXmlFragment('default').length === 0, presence: () => undefined });
    const seeding = session.seed(provider, 'connected');
    await settle(5);
    // A dropped connection reports "not synced": still waiting.
    for (const listener of [...listeners]) listener(false);
    await settle(5);
    expect(session.seededNoteId).toBeNull();
    Y.applyUpdate(doc, Y.encodeStateAsUpdate(room));
    provider.synced = true;
    for (const listener of [...listeners]) listener(true);
    await seeding;
    expect(session.seededNoteId).toBe('s1');
    expect(editor.getText({ blockSeparator: '\n' })).toBe('stored');

    // Connected and synced: seeds at once.
    await session.seed(provider, 'connected');
    expect(session.seededNoteId).toBe('s1');
    expect(editor.getText({ blockSeparator: '\n' })).toBe('stored');
  });

  it('a co-edited note is seeded through the shared document (one copy when two windows do it); the editor loads it itself when that fails', async () => {
    server.add({ id: 's1', content: envelope(para('stored')), rev: 3 });
    await store.getState().selectNote('s1');
    const open = (seedShared: (doc: Y.Doc, editor: Editor) => (json: JSONContent) => void) => {
      const doc = new Y.Doc();
      const editor = new Editor({ extensions: editorExtensions({ doc, awareness: null, placeholder: '' }) });
      editors.push(editor);
      const session = new EditorSession({ noteId: 's1', editor, store, sharedIsEmpty: () => doc.getXmlFragment('default').length === 0, seedShared: seedShared(doc, editor), presence: () => undefined });
      return { doc, editor, session };
    };
    const a = open((doc, editor) => (json) => seedSharedDocument(doc, editor.schema, json));
    const b = open((doc, editor) => (json) => seedSharedDocument(doc, editor.schema, json));
    await Promise.all([a.session.seed(null, 'connected'), b.session.seed(null, 'connected')]);
    Y.applyUpdate(b.doc, Y.encodeStateAsUpdate(a.doc));
    Y.applyUpdate(a.doc, Y.encodeStateAsUpdate(b.doc));
    for (const side of [a, b]) {
      expect(side.editor.getText({ blockSeparator: '\n' })).toBe('stored');
      expect([side.session.seededNoteId, side.session.hasEdited]).toEqual(['s1', false]);
    }

    const failing = open(() => () => {
      throw new Error('no schema');
    });
    await failing.session.seed(null, 'connected');
    expect(failing.editor.getText()).toBe('stored');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(patches()).toEqual([]);
  });

  it('a shared document that already holds the note is not loaded a second time', async () => {
    server.add({ id: 's1', content: envelope(para('stored')), rev: 3 });
    await store.getState().selectNote('s1');
    const doc = new Y.Doc();
    const first = new Editor({ extensions: editorExtensions({ doc, awareness: null, placeholder: '' }) });
    editors.push(first);
    first.commands.setContent({ type: 'doc', content: [para('shared')] as JSONContent[] });
    const editor = new Editor({ extensions: editorExtensions({ doc, awareness: null, placeholder: '' }) });
    editors.push(editor);
    const session = new EditorSession({ noteId: 's1', editor, store, sharedIsEmpty: () => doc.getXmlFragment('default').length === 0, presence: () => undefined });
    await session.seed(null, 'connected');
    expect(editor.getText()).toBe('shared');
    expect(session.seededNoteId).toBe('s1');
  });
});

describe('autosave', () => {
  it('5 s after the last keystroke: PATCH with the base revision; dirty → saving → saved → idle', async () => {
    const { editor } = await openNote(envelope(para('hello')));
    type(editor, ' wor');
    await vi.advanceTimersByTimeAsync(4000);
    type(editor, 'ld');
    await vi.advanceTimersByTimeAsync(4999);
    expect(patches()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => lastState()?.state === 'saved');
    const [patch] = patches();
    expect(patch?.url).toBe('/notes/s1');
    expect(patch?.body).toMatchObject({ base_rev: 3, device_id: 'd-test0001', origin_host: 'd-test0001', client_id: 'c-test0001' });
    expect(textOf((patch?.body as { content: string }).content)).toBe('hello world');
    expect(patch?.timeout).toBe(60_000 + Math.round((patch?.body as { content: string }).content.length / 100));
    expect([...new Set(states())]).toEqual(['dirty', 'saving', 'saved']);
    await vi.advanceTimersByTimeAsync(1500);
    expect(lastState()).toEqual({ state: 'idle' });
    expect(store.getState().currentNote).toMatchObject({ baseRev: 4, dirty: false });
    expect(textOf(server.notes.get('s1')?.content)).toBe('hello world');
    expect(presence).toEqual(expect.arrayContaining(['editing']));
    expect(presence.at(-1)).toBe('viewing');
  });

  it('updates the list preview and word count while typing, at most every 1.5 s', async () => {
    const { editor } = await openNote(envelope(para('hello')));
    const spy = vi.spyOn(store.getState(), 'updateNoteLocal');
    type(editor, ' a');
    type(editor, 'b');
    expect(store.getState().currentNote).toMatchObject({ preview: 'hello a', word_count: 6 });
    await vi.advanceTimersByTimeAsync(1500);
    expect(store.getState().currentNote).toMatchObject({ preview: 'hello ab', word_count: 7 });
    spy.mockRestore();
  });

  it('a save on its way holds back the next one, which then names the new revision', async () => {
    const { editor } = await openNote(envelope(para('a')));
    let release!: () => void;
    gate = new Promise<void>((resolve) => (release = resolve));
    type(editor, 'b');
    await vi.advanceTimersByTimeAsync(5000);
    type(editor, 'c');
    await vi.advanceTimersByTimeAsync(5000);
    await settle(20);
    expect(patches()).toHaveLength(1);
    gate = null;
    release();
    await until(() => patches().length === 2 && lastState()?.state === 'saved');
    expect(patches().map((p) => (p.body as { base_rev: number }).base_rev)).toEqual([3, 4]);
    expect(store.getState().conflict).toBeNull();
    expect(textOf(server.notes.get('s1')?.content)).toBe('abc');
  });

  it('offline: one queued update with the base revision, and the status says saved', async () => {
    const { editor } = await openNote(envelope(para('hello')));
    online = false;
    type(editor, '!');
    await vi.advanceTimersByTimeAsync(5000);
    await until(() => lastState()?.state === 'saved');
    expect(patches()).toEqual([]);
    const queued = await ops();
    expect(queued).toHaveLength(1);
    expect(queued[0]).toMatchObject({ noteId: 's1', op: 'update', data: { device_id: 'd-test0001', base_rev: 3 } });
    expect(textOf(queued[0]?.data.content)).toBe('hello!');
    expect(typeof queued[0]?.data.updated_at).toBe('number');
    expect(await db.getCachedNote('s1')).toMatchObject({ syncStatus: 'pending_update', dirty: true, baseRev: 3 });
    expect(store.getState().hasPending).toBe(true);
  });

  it.each<[string, Reply, string]>([
    ['a server error', { status: 500 }, 'Request failed with status code 500(已本地暂存,将自动重试)'],
    ['a server error with a message', { status: 503, body: { message: 'maintenance' } }, 'maintenance(内容已本地暂存)'],
    ['too large', { status: 413 }, '笔记太大,服务端拒收(已本地暂存)'],
    ['a time-out', 'timeout', '网络超时,内容已本地暂存(点击重试)'],
  ])('online, %s: the error names what happened, and the content waits in the queue', async (_label, reply, text) => {
    const { editor } = await openNote(envelope(para('hello')));
    server.fail('PATCH /notes/s1', reply, 1);
    type(editor, '!');
    await vi.advanceTimersByTimeAsync(5000);
    await until(() => lastState()?.state === 'error');
    expect(lastState()).toEqual({ state: 'error', error: text });
    expect(await ops()).toMatchObject([{ noteId: 's1', op: 'update', data: { base_rev: 3 } }]);
    expect(store.getState().hasPending).toBe(true);
  });

  it('edits made while earlier ones wait in the queue go through the queue, in order, without a false conflict', async () => {
    const { editor } = await openNote(envelope(para('a')));
    online = false;
    type(editor, 'b');
    await vi.advanceTimersByTimeAsync(5000);
    await until(() => lastState()?.state === 'saved');
    online = true;
    type(editor, 'c');
    await vi.advanceTimersByTimeAsync(5000);
    await until(() => lastState()?.state === 'saved' && patches().length > 0);
    await settle();
    expect(patches()).toHaveLength(1);
    expect(patches()[0]?.body).toMatchObject({ base_rev: 3 });
    expect(textOf(server.notes.get('s1')?.content)).toBe('abc');
    expect(await ops()).toEqual([]);
    expect(store.getState().conflict).toBeNull();
    expect(store.getState().currentNote?.baseRev).toBe(4);
  });
});

describe('refused saves', () => {
  it('a 409 with different blocks becomes a conflict; the local side is kept in the cache', async () => {
    const { editor } = await openNote(envelope(para('mine')));
    const head = envelope(para('theirs'));
    Object.assign(server.notes.get('s1') ?? {}, { rev: 5, content: head });
    server.fail('GET /notes/s1/conflict', { status: 200, body: { conflicted: true, head_rev: 5, head_content: head, ours: { version_id: 'v9' } } });
    server.fail('PATCH /notes/s1', { status: 409, body: { error: 'CONFLICT', head_rev: 5, ours_version_id: 'v9' } }, 1);
    type(editor, '!');
    await vi.advanceTimersByTimeAsync(5000);
    await until(() => lastState()?.state === 'conflict');
    expect(store.getState().conflict).toMatchObject({ noteId: 's1', headRev: 5, oursVersionId: 'v9' });
    const cached = await db.getCachedNote('s1');
    expect(cached).toMatchObject({ syncStatus: 'pending_update', dirty: true, conflicted: true });
    expect(textOf(cached?.content)).toBe('mine!');
    expect(await ops()).toEqual([]);
    expect(textOf(server.notes.get('s1')?.content)).toBe('theirs');
  });

  it('a 409 answered after a merge finished meanwhile: the kept side keeps the revision it was typed on, so saving it again meets the merge instead of replacing the merged words', async () => {
    const { editor, session } = await openNote(envelope(para('mine')));
    const merged = envelope(para('mine'), para('theirs'));
    server.fail('GET /notes/s1/conflict', { status: 200, body: { conflicted: true, head_rev: 5, head_content: merged, ours: { version_id: 'v9' } } });
    let release!: () => void;
    gate = new Promise<void>((resolve) => (release = resolve));
    type(editor, '!');
    await vi.advanceTimersByTimeAsync(5000);
    await until(() => patches().length === 1);
    // The merge of an earlier conflict lands while this save is on its way; the editor, with its
    // save pending, keeps its words (as the note editor wires the refresh to its session).
    Object.assign(server.notes.get('s1') ?? {}, { rev: 5, content: merged });
    const stop = onAppEvent<RemoteNoteRefreshedDetail>(REMOTE_NOTE_REFRESHED_EVENT, (detail) => session.onRemoteRefreshed(detail));
    finishMerge(store, 's1', merged, { rev: 5 });
    stop();
    expect(store.getState().currentNote?.baseRev).toBe(3);
    release();
    gate = null;
    await until(() => lastState()?.state === 'conflict');
    await session.leave();
    expect(store.context.memory.get('s1')).toMatchObject({ conflicted: true, baseRev: 3 });
    expect(await db.getCachedNote('s1')).toMatchObject({ conflicted: true, baseRev: 3 });
    // The kept words opened again, typed on and saved: refused as a conflict, the merged words stay.
    const again = await reopen();
    expect(textOf(serializeEditorContent(again.editor))).toBe('mine!');
    type(again.editor, '?');
    await again.session.leave();
    expect(patches().at(-1)?.body).toMatchObject({ base_rev: 3 });
    expect(textOf(server.notes.get('s1')?.content)).toBe('mine\ntheirs');
  });

  it('a 409 answered after the page went away with newer words: the cache and the queue keep the newer words', async () => {
    const { editor, session } = await openNote(envelope(para('a')));
    Object.assign(server.notes.get('s1') ?? {}, { rev: 5, content: envelope(para('theirs')) });
    let release!: () => void;
    gate = new Promise<void>((resolve) => (release = resolve));
    type(editor, 'b');
    await vi.advanceTimersByTimeAsync(5000);
    await until(() => patches().length === 1);
    type(editor, 'c');
    session.unload();
    await until(async () => (await ops()).length === 1);
    release();
    gate = null;
    await until(() => lastState()?.state === 'conflict');
    expect((await ops()).map((op) => textOf(op.data.content))).toEqual(['abc']);
    expect(textOf((await db.getCachedNote('s1'))?.content)).toBe('abc');
    expect(textOf(store.context.memory.get('s1')?.content)).toBe('abc');
  });

  it('a 409 whose server head has the same blocks ends saved, at the server revision, without a conflict', async () => {
    const { editor } = await openNote(envelope(para('same')));
    type(editor, '!');
    const mine = serializeEditorContent(editor);
    Object.assign(server.notes.get('s1') ?? {}, { rev: 5, content: mine });
    server.fail('GET /notes/s1/conflict', { status: 200, body: { conflicted: true, head_rev: 5, head_content: mine } });
    await vi.advanceTimersByTimeAsync(5000);
    await until(() => lastState()?.state === 'saved');
    expect(states()).not.toContain('conflict');
    expect(store.getState().conflict).toBeNull();
    expect(patches().at(-1)?.body).toMatchObject({ resolve_conflict: true, base_rev: 5 });
    expect(store.getState().currentNote?.baseRev).toBe(6);
    await until(async () => (await db.getCachedNote('s1'))?.syncStatus === 'synced');
    expect(await db.getCachedNote('s1')).toMatchObject({ syncStatus: 'synced', conflicted: false, baseRev: 6 });
  });

  it('a large note that collapsed to nearly nothing without an edit is not saved; the status shows both sizes', async () => {
    const { editor, session } = await openNote(envelope(para('x'.repeat(10_240))));
    editor.commands.setContent({ type: 'doc', content: [para('y'.repeat(20)) as JSONContent] }, { emitUpdate: false });
    await manualSave(session);
    expect(patches()).toEqual([]);
    expect(lastState()?.state).toBe('error');
    expect(lastState()?.error).toMatch(/^保存被阻止: 内容异常清空\(\d+ KB → \d+ B\)$/);
  });

  it('the same shrinking typed by the user is saved', async () => {
    const { editor, session } = await openNote(envelope(para('x'.repeat(10_240))));
    editor.commands.selectAll();
    editor.commands.deleteSelection();
    await manualSave(session);
    expect(patches()).toHaveLength(1);
    expect(lastState()?.state).toBe('saved');
  });

  it('content still holding an in-memory image handle is never sent', async () => {
    const { editor, session } = await openNote(envelope(para('pic')));
    editor.commands.insertContentAt(editor.state.doc.content.size, { type: 'image', attrs: { src: 'ref:blob-1', alt: 'x' } });
    await manualSave(session);
    expect(patches()).toEqual([]);
    expect(lastState()).toEqual({ state: 'error', error: '图片数据未就绪,请稍后重试' });
    await session.leave();
    await settle();
    expect(patches()).toEqual([]);
  });
});

describe('leaving the note', () => {
  it('an edit not yet saved is sent at once', async () => {
    const { editor, session } = await openNote(envelope(para('hello')));
    type(editor, '!');
    await session.leave();
    expect(patches()).toHaveLength(1);
    expect(patches()[0]?.body).toMatchObject({ base_rev: 3 });
    expect(textOf(server.notes.get('s1')?.content)).toBe('hello!');
    expect(lastState()?.state).toBe('saved');
    expect(presence).toContain('leave');
    // No autosave afterwards.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(patches()).toHaveLength(1);
  });

  it('deleting the note as it is left: the last words are saved on their base revision and go to the trash', async () => {
    const { editor, session } = await openNote(envelope(para('hello')));
    type(editor, '!');
    const deleting = store.getState().deleteNote('s1');
    await session.leave();
    await deleting;
    expect(patches().map((r) => (r.body as { base_rev?: number }).base_rev)).toEqual([3]);
    expect(server.notes.get('s1')).toMatchObject({ is_deleted: 1 });
    expect(textOf(server.notes.get('s1')?.content)).toBe('hello!');
  });

  it('content the server already has is not sent again', async () => {
    const { editor, session } = await openNote(envelope(para('hello')));
    type(editor, '!');
    await vi.advanceTimersByTimeAsync(5000);
    await until(() => lastState()?.state === 'saved');
    await session.leave();
    expect(patches()).toHaveLength(1);
  });

  it('offline: kept in the queue, and the status says so', async () => {
    const { editor, session } = await openNote(envelope(para('hello')));
    online = false;
    type(editor, '!');
    await session.leave();
    expect(lastState()).toEqual({ state: 'error', error: '保存失败(已本地暂存,将自动重试)' });
    expect(await ops()).toMatchObject([{ noteId: 's1', op: 'update', data: { base_rev: 3 } }]);
  });

  it('left, opened again and left while the first queue write is slow: the next opening shows and queues every word', async () => {
    const first = await openNote(envelope(para('a')));
    online = false;
    // Each queue write lands in the database at once but answers only when let go.
    const held: (() => void)[] = [];
    const queueNoteChange = db.queueNoteChange.bind(db);
    vi.spyOn(db, 'queueNoteChange').mockImplementation(async (...args) => {
      const written = await queueNoteChange(...args);
      await new Promise<void>((resolve) => held.push(resolve));
      return written;
    });
    type(first.editor, 'b');
    const leavingFirst = first.session.leave();
    await until(() => held.length === 1);

    const second = await reopen();
    expect(textOf(serializeEditorContent(second.editor))).toBe('ab');
    type(second.editor, 'c');
    const leavingSecond = second.session.leave();
    await until(() => held.length === 2);
    // The first write answers; the second one is still on its way when the note is opened again.
    held[0]?.();
    await leavingFirst;
    const third = await reopen();
    expect(textOf(serializeEditorContent(third.editor))).toBe('abc');
    type(third.editor, 'd');
    const leavingThird = third.session.leave();
    await until(() => held.length === 3);
    held[1]?.();
    held[2]?.();
    await Promise.all([leavingSecond, leavingThird]);
    expect((await ops()).map((op) => textOf(op.data.content))).toEqual(['abcd']);
    expect(textOf((await db.getCachedNote('s1'))?.content)).toBe('abcd');
  });

  it('a note that never finished loading is not saved over the server copy', async () => {
    const listeners = new Set<(synced: boolean) => void>();
    const provider: SeedProvider = { on: (_e, l) => void listeners.add(l), off: (_e, l) => void listeners.delete(l) };
    server.add({ id: 's1', content: envelope(para('hello')), rev: 3 });
    await store.getState().selectNote('s1');
    const doc = new Y.Doc();
    const editor = new Editor({ extensions: editorExtensions({ doc, awareness: null, placeholder: '' }) });
    editors.push(editor);
    const session = new EditorSession({ noteId: 's1', editor, store, sharedIsEmpty: () => true, presence: () => undefined });
    void session.seed(provider, 'connecting');
    type(editor, 'typed before loading');
    await session.leave();
    await settle();
    expect(patches()).toEqual([]);
  });
});

describe('page unload', () => {
  beforeEach(() => localStorage.clear());
  const rescueCopy = () => localStorage.getItem('tavrin.rescue.s1');

  it('a note only looked at sends nothing', async () => {
    const { session } = await openNote(envelope(para('hello')));
    session.unload();
    await settle();
    expect(keepAlives).toEqual([]);
    expect(await ops()).toEqual([]);
    expect(rescueCopy()).toBeNull();
  });

  it('typed offline, the page goes before the database write finishes: the rescue copy brings the words back at the next start', async () => {
    const { editor, session } = await openNote(envelope(para('hello')));
    online = false;
    await vi.advanceTimersByTimeAsync(2000);
    type(editor, ' last words');
    // The page is torn down: the asynchronous write into the queue never completes.
    const never = vi.spyOn(db, 'queueNoteChange').mockReturnValue(new Promise(() => undefined));
    session.unload();
    const copy = JSON.parse(rescueCopy() ?? 'null') as { content: string; savedAt: number; baseRev: number };
    expect(copy).toMatchObject({ savedAt: Date.now(), baseRev: 3 });
    expect(textOf(copy.content)).toBe('hello last words');
    expect(never).toHaveBeenCalled();
    never.mockRestore();
    await settle();
    expect(await ops()).toEqual([]);

    // The next start: a new page over the same database, back online.
    vi.setSystemTime(Date.now() + 60_000);
    online = true;
    const next = createNotesStore({ db, isOnline: () => online, deviceId: () => 'd-test0001', clientId: () => 'c-test0001' });
    await next.getState().fetchNotes();
    expect(await sweepRescueCopies(next, localStorage)).toEqual([{ noteId: 's1', action: 'restore' }]);
    expect(rescueCopy()).toBeNull();
    await next.getState().syncPendingOps();
    expect(textOf(server.notes.get('s1')?.content)).toBe('hello last words');
    expect(server.notes.get('s1')?.rev).toBe(4);
  });

  it('an edited note sends its content with the base revision, and keeps it in the queue', async () => {
    const { editor, session } = await openNote(envelope(para('hello')));
    type(editor, '!');
    session.unload();
    expect(keepAlives).toHaveLength(1);
    const [request] = keepAlives;
    expect(request?.url).toBe('http://127.0.0.1:9/api/notes/s1');
    expect(request?.init).toMatchObject({ method: 'PATCH', keepalive: true, headers: { Authorization: 'Bearer token-1' } });
    const body = JSON.parse(String(request?.init.body)) as Record<string, unknown>;
    expect(body).toMatchObject({ client_id: 'c-test0001', device_id: 'd-test0001', base_rev: 3 });
    expect(textOf(body.content)).toBe('hello!');
    await until(async () => (await ops()).length === 1);
    expect(await ops()).toMatchObject([{ noteId: 's1', op: 'update', data: { base_rev: 3 } }]);
  });

  it('an edit the server already confirmed sends nothing', async () => {
    const { editor, session } = await openNote(envelope(para('hello')));
    type(editor, '!');
    await vi.advanceTimersByTimeAsync(5000);
    await until(() => lastState()?.state === 'saved');
    session.unload();
    expect(keepAlives).toEqual([]);
  });

  it('behind edits still queued, the queue carries it and no keep-alive jumps ahead', async () => {
    const { editor, session } = await openNote(envelope(para('hello')));
    online = false;
    type(editor, '!');
    await vi.advanceTimersByTimeAsync(5000);
    await until(() => lastState()?.state === 'saved');
    online = true;
    type(editor, '?');
    session.unload();
    expect(keepAlives).toEqual([]);
    await until(async () => textOf((await ops())[0]?.data.content) === 'hello!?');
    expect(await ops()).toHaveLength(1);
  });

  it('a collapsed note is refused', async () => {
    const { editor, session } = await openNote(envelope(para('x'.repeat(10_240))));
    type(editor, '!');
    session.hasEdited = false;
    editor.commands.setContent({ type: 'doc', content: [para('y') as JSONContent] }, { emitUpdate: false });
    session.unload();
    expect(keepAlives).toEqual([]);
    expect(rescueCopy()).toBeNull();
  });
});

describe('remote refresh', () => {
  async function refreshFromServer(text: string): Promise<RemoteNoteRefreshedDetail[]> {
    const details: RemoteNoteRefreshedDetail[] = [];
    const listen = (event: Event): void => void details.push((event as CustomEvent<RemoteNoteRefreshedDetail>).detail);
    window.addEventListener('tavrin:remote-note-refreshed', listen);
    const note = server.notes.get('s1');
    if (note) Object.assign(note, { content: envelope(para(text)), rev: note.rev + 1 });
    await store.getState().revalidateNote('s1');
    window.removeEventListener('tavrin:remote-note-refreshed', listen);
    return details;
  }

  it('replaces the content of an editor with nothing pending, without counting as an edit', async () => {
    const { editor, session } = await openNote(envelope(para('old')));
    const forward = (event: Event): void => session.onRemoteRefreshed((event as CustomEvent<RemoteNoteRefreshedDetail>).detail);
    window.addEventListener('tavrin:remote-note-refreshed', forward);
    const [detail] = await refreshFromServer('new');
    window.removeEventListener('tavrin:remote-note-refreshed', forward);
    expect(detail).toMatchObject({ observed: true, applied: true });
    expect(editor.getText()).toBe('new');
    expect(session.hasEdited).toBe(false);
    expect(lastState()).toEqual({ state: 'idle' });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(patches()).toEqual([]);
  });

  it('two refreshes while a save is pending leave the typed content alone', async () => {
    const { editor, session } = await openNote(envelope(para('old')));
    const forward = (event: Event): void => session.onRemoteRefreshed((event as CustomEvent<RemoteNoteRefreshedDetail>).detail);
    window.addEventListener('tavrin:remote-note-refreshed', forward);
    type(editor, ' typed');
    const first = await refreshFromServer('remote 1');
    const second = await refreshFromServer('remote 2');
    window.removeEventListener('tavrin:remote-note-refreshed', forward);
    expect([...first, ...second]).toEqual([
      { noteId: 's1', observed: true, applied: false },
      { noteId: 's1', observed: true, applied: false },
    ]);
    expect(editor.getText()).toBe('old typed');
    // The store keeps the record the editor shows.
    expect(textOf(store.getState().currentNote?.content)).toBe('old');
  });

  // The room's words were saved (revision 4); then a window without co-editing saves its own words
  // (revision 5). The co-edited editor must not take revision 5 as the base of words that do not
  // contain it: it loads it when the room holds nothing unsaved.
  it.each(['connected', 'connecting', 'disconnected', 'failed'])('co-editing %s: a newer revision saved outside the room is loaded, and the next edit builds on it', async (status) => {
    const provider = { synced: true, on: () => undefined, off: () => undefined };
    const { editor, session, doc } = await openNote(envelope(para('old')), { provider, status: 'connected' });
    if (status !== 'connected') {
      const reseeding = session.seed(provider, status);
      await vi.advanceTimersByTimeAsync(3000);
      await reseeding;
    }
    const other = new Editor({ extensions: editorExtensions({ doc, awareness: null, placeholder: '' }) });
    editors.push(other);
    type(other, ' from B');
    await vi.advanceTimersByTimeAsync(5000);
    await until(() => textOf(server.notes.get('s1')?.content) === 'old from B');

    const forward = (event: Event): void => session.onRemoteRefreshed((event as CustomEvent<RemoteNoteRefreshedDetail>).detail);
    window.addEventListener('tavrin:remote-note-refreshed', forward);
    const details = await refreshFromServer('theirs');
    window.removeEventListener('tavrin:remote-note-refreshed', forward);
    expect(details).toEqual([{ noteId: 's1', observed: true, applied: true }]);
    expect([editor.getText(), other.getText()]).toEqual(['theirs', 'theirs']);
    expect(store.getState().currentNote).toMatchObject({ rev: 5, baseRev: 5 });

    type(other, '!');
    await vi.advanceTimersByTimeAsync(5000);
    await until(() => lastState()?.state === 'saved');
    expect(textOf(server.notes.get('s1')?.content)).toBe('theirs!');
    expect(store.getState().conflict).toBeNull();
  });

  it('co-editing: a room holding words the server has not seen keeps them and its base; their save meets a conflict instead of replacing the other window\'s', async () => {
    const provider = { synced: true, on: () => undefined, off: () => undefined };
    const room = new Y.Doc();
    // The room already holds words from an earlier session that never reached the server.
    const scratch = new Editor({ extensions: editorExtensions({ doc: room, awareness: null, placeholder: '' }) });
    editors.push(scratch);
    seedSharedDocument(room, scratch.schema, { type: 'doc', content: [para('old and room words') as JSONContent] });
    const { editor, session } = await openNote(envelope(para('old')), { provider, status: 'connected', doc: room });
    expect(editor.getText()).toBe('old and room words');

    const forward = (event: Event): void => session.onRemoteRefreshed((event as CustomEvent<RemoteNoteRefreshedDetail>).detail);
    window.addEventListener('tavrin:remote-note-refreshed', forward);
    const details = await refreshFromServer('theirs');
    window.removeEventListener('tavrin:remote-note-refreshed', forward);
    expect(details).toEqual([{ noteId: 's1', observed: true, applied: false }]);
    expect(editor.getText()).toBe('old and room words');
    expect(store.getState().currentNote).toMatchObject({ baseRev: 3 });
    // The memory entry (read when the note is opened again) keeps that base too, and the room's
    // words wait in the queue on it.
    expect(store.context.memory.get('s1')?.baseRev).toBe(3);
    await until(async () => (await ops()).length === 1);
    expect((await ops()).map((op) => [textOf(op.data.content), op.data.base_rev])).toEqual([['old and room words', 3]]);

    type(editor, '!');
    await vi.advanceTimersByTimeAsync(5000);
    await until(() => lastState()?.state === 'conflict');
    expect(textOf(server.notes.get('s1')?.content)).toBe('theirs');
    expect(store.getState().conflict).toMatchObject({ noteId: 's1', headRev: 4 });
  });
});

describe('remote refresh of a deliberate result', () => {
  it('a restored version replaces the shared text in every co-editing window', async () => {
    const provider = { synced: true, on: () => undefined, off: () => undefined };
    const { editor, session, doc } = await openNote(envelope(para('current')), { provider, status: 'connected' });
    const other = new Editor({ extensions: editorExtensions({ doc, awareness: null, placeholder: '' }) });
    editors.push(other);
    const note = server.notes.get('s1');
    if (note) Object.assign(note, { content: envelope(para('restored')), rev: note.rev + 1 });
    const forward = (event: Event): void => session.onRemoteRefreshed((event as CustomEvent<RemoteNoteRefreshedDetail>).detail);
    window.addEventListener('tavrin:remote-note-refreshed', forward);
    await store.getState().revalidateNote('s1', { force: true, authoritative: true });
    window.removeEventListener('tavrin:remote-note-refreshed', forward);
    expect([editor.getText(), other.getText()]).toEqual(['restored', 'restored']);
    expect(session.hasEdited).toBe(false);
  });
});

describe('hand-over and other windows', () => {
  it('snapshot: the content and revision, or why not', async () => {
    const { editor, session } = await openNote(envelope(para('x'.repeat(10_240))));
    expect(session.snapshot('other')).toEqual({ status: 'unavailable' });
    const ok = session.snapshot('s1');
    expect(ok).toMatchObject({ status: 'ok', baseRev: 3 });
    editor.commands.setContent({ type: 'doc', content: [para('y') as JSONContent] }, { emitUpdate: false });
    expect(session.snapshot('s1')).toEqual({ status: 'refused', reason: 'collapsed' });
    editor.commands.setContent({ type: 'doc', content: [{ type: 'image', attrs: { src: 'ref:9' } }] }, { emitUpdate: false });
    expect(session.snapshot('s1')).toEqual({ status: 'refused', reason: 'unresolved-ref' });
    await session.leave();
    expect(session.snapshot('s1')).toEqual({ status: 'unavailable' });
  });

  it('a note still loading refuses a snapshot', async () => {
    server.add({ id: 's1', content: envelope(para('a')), rev: 3 });
    const editor = new Editor({ extensions: editorExtensions({ doc: new Y.Doc(), awareness: null, placeholder: '' }) });
    editors.push(editor);
    const session = new EditorSession({ noteId: 's1', editor, store, sharedIsEmpty: () => true, presence: () => undefined });
    expect(session.snapshot('s1')).toEqual({ status: 'refused', reason: 'seed-not-loaded' });
  });

  it('pending-save and unsaved-edit flags follow the timer and running saves', async () => {
    const { editor, session } = await openNote(envelope(para('a')));
    expect([session.hasPendingSave(), session.hasUnsavedEdits()]).toEqual([false, false]);
    type(editor, 'b');
    expect([session.hasPendingSave(), session.hasUnsavedEdits()]).toEqual([true, true]);
    const saving = session.manualSave();
    expect(session.hasPendingSave()).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    await saving;
    expect([session.hasPendingSave(), session.hasUnsavedEdits()]).toEqual([false, true]);
  });

  it('inserts an uploaded image or a file link at the cursor', async () => {
    const { editor, session } = await openNote(envelope(para('a')));
    editor.commands.focus('end');
    expect(session.insertAttachment({ url: 'attachment:f1', filename: 'report.pdf', isImage: false })).toBe(true);
    expect(session.insertAttachment({ url: 'attachment:i1', filename: 'pic.png', isImage: true })).toBe(true);
    const json = editor.getJSON();
    const link = json.content?.[0]?.content?.find((node) => node.marks?.some((mark) => mark.type === 'link'));
    expect(link).toMatchObject({ text: 'report.pdf', marks: [{ type: 'link', attrs: { href: 'attachment:f1' } }] });
    expect(json.content?.some((node) => node.type === 'image' && node.attrs?.src === 'attachment:i1' && node.attrs?.alt === 'pic.png')).toBe(true);
  });
});

describe('images', () => {
  /** Stands for the image layer: uploading turns inline data images into attachment references. */
  function uploadingImages(onUpload?: () => void): InlineImageHooks {
    return {
      bindNote: () => undefined,
      registerDocument: (doc) => doc,
      async uploadInline(editor) {
        onUpload?.();
        editor.state.doc.descendants((node, pos) => {
          if (node.type.name === 'image' && String(node.attrs.src).startsWith('data:')) {
            editor.view.dispatch(editor.state.tr.setNodeMarkup(pos, undefined, { ...node.attrs, src: 'attachment:up1' }));
          }
        });
      },
    };
  }

  it('a heavy note uploads its inline images 3 s after opening and saves the lighter content', async () => {
    const content = envelope(para('short'), { type: 'attachment', attrs: { src: 'attachment:a1', name: 'a.pdf' } }, { type: 'image', attrs: { src: 'data:image/png;base64,AAAA' } });
    const { session } = await openNote(content, { images: uploadingImages() });
    expect(session.weight).toBeGreaterThanOrEqual(100_000);
    await vi.advanceTimersByTimeAsync(2999);
    expect(patches()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => patches().length === 1);
    await until(() => session.lastSavedContent !== '');
    const sent = parseNoteContent((patches()[0]?.body as { content: string }).content).json;
    expect(JSON.stringify(sent)).toContain('attachment:up1');
    expect(JSON.stringify(sent)).not.toContain('data:image');
  });

  it.each([
    ['long text and an attachment, no image', false, [para('x'.repeat(120_000)), { type: 'attachment', attrs: { src: 'attachment:a1', name: 'a.pdf' } }]],
    ['long text and an image already stored', false, [para('x'.repeat(120_000)), { type: 'image', attrs: { src: 'attachment:i1' } }]],
    ['long text and an image held as data', true, [para('x'.repeat(120_000)), { type: 'image', attrs: { src: 'data:image/png;base64,AAAA' } }]],
  ] as [string, boolean, DocNode[]][])('a heavy note with %s: the early upload runs (only for image data): %s', async (_label, uploads, blocks) => {
    const upload = vi.fn();
    const { session } = await openNote(envelope(...blocks), { images: uploadingImages(upload) });
    expect(session.weight).toBeGreaterThanOrEqual(100_000);
    await vi.advanceTimersByTimeAsync(3000);
    if (uploads) await until(() => patches().length === 1);
    else await until(() => !session.hasPendingSave());
    expect(upload).toHaveBeenCalledTimes(uploads ? 1 : 0);
    expect(patches()).toHaveLength(uploads ? 1 : 0);
  });

  it('an image landing in the document is written to the offline cache at once and uploads start', async () => {
    const uploads = vi.fn();
    const { editor } = await openNote(envelope(para('text')), { images: uploadingImages(uploads) });
    editor.commands.insertContentAt(editor.state.doc.content.size, { type: 'image', attrs: { src: 'data:image/png;base64,BBBB' } });
    await until(() => uploads.mock.calls.length === 1);
    await until(async () => (await db.getCachedNote('s1'))?.syncStatus === 'pending_update');
    const cached = await db.getCachedNote('s1');
    expect(cached?.dirty).toBe(true);
    expect(JSON.stringify(parseNoteContent(cached?.content).json)).toContain('data:image/png;base64,BBBB');
    expect(await ops()).toEqual([]);
  });
});
