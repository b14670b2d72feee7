// The note editor's saving against the real stand-in server: what is typed reaches the server by
// autosave and is there after a reload; typed offline, it waits in the queue and is sent, once
// and without a false conflict, when the server can be reached again.
import { Editor } from '@tiptap/core';
import { IDBFactory } from 'fake-indexeddb';
import * as Y from 'yjs';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { authApi } from '../core/api/clients/auth';
import { notebookApi, shelfApi } from '../core/api/clients/library';
import { noteApi } from '../core/api/clients/notes';
import { setTokens } from '../core/api/tokens';
import { parseNoteContent, serializeDocContent } from '../core/content/envelope';
import { editorExtensions } from '../core/editor/session/extensions';
import { onSaveStatus, type SaveStatusDetail } from '../core/editor/session/save-status';
import { EditorSession } from '../core/editor/session/session';
import { createOfflineDb, type OfflineDb } from '../core/offline/db';
import { createNotesStore, type NotesStore } from '../core/stores/notes/store';
import { RestartableServer } from './restartable-server';
import { recordRequests, uniqueName } from './session';

const server = new RestartableServer();

beforeAll(async () => {
  await server.start();
});

afterAll(async () => {
  await server.dispose();
});

const para = (text: string) => ({ type: 'paragraph', content: [{ type: 'text', text }] });
const textOf = (content: unknown): string =>
  (parseNoteContent(String(content)).json?.content ?? []).map((b) => (b.content ?? []).map((n) => n.text ?? '').join('')).join('\n');

let factory: IDBFactory;
let online: boolean;
let statuses: SaveStatusDetail[];
let stopStatuses: () => void;
let notebookId: string;
const editors: Editor[] = [];

beforeEach(async () => {
  window.__TAVRIN_API_BASE__ = server.origin;
  localStorage.clear();
  const account = await authApi.register({ username: uniqueName('editor'), password: 'editor-pass-1', language: 'en-US' });
  setTokens(account.access_token, account.refresh_token);
  const shelf = String((await shelfApi.create<{ id: string }>({ name: 'S' })).id);
  notebookId = String((await notebookApi.create<{ id: string }>({ shelf_id: shelf, name: 'nb', parent_id: null })).id);
  factory = new IDBFactory();
  online = true;
  statuses = [];
  stopStatuses = onSaveStatus((detail) => statuses.push(detail));
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  stopStatuses();
  for (const editor of editors.splice(0)) editor.destroy();
  vi.restoreAllMocks();
});

/** One page: its own store over the browser's (shared) IndexedDB. */
function newPage(): { store: NotesStore; db: OfflineDb } {
  const db = createOfflineDb({ factory: () => factory });
  return { db, store: createNotesStore({ db, isOnline: () => online, deviceId: () => 'd-integr01', clientId: () => `c-${Math.random().toString(36).slice(2, 10)}` }) };
}

async function openEditor(store: NotesStore, noteId: string): Promise<{ editor: Editor; session: EditorSession }> {
  await store.getState().selectNote(noteId);
  const doc = new Y.Doc();
  const editor = new Editor({ extensions: editorExtensions({ doc, awareness: null, placeholder: '' }) });
  editors.push(editor);
  const session = new EditorSession({ noteId, editor, store, sharedIsEmpty: () => doc.getXmlFragment('default').length === 0 });
  await session.seed(null, 'idle');
  return { editor, session };
}

function type(editor: Editor, text: string): void {
  editor.commands.insertContentAt(editor.state.doc.content.size - 1, text);
}

async function until(check: () => boolean | Promise<boolean>, limitMs = 10_000): Promise<void> {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error('condition not reached');
}

async function createNote(text: string): Promise<string> {
  const created = await noteApi.create<{ id: string }>({ notebook_id: notebookId, title: 'n', content: serializeDocContent({ type: 'doc', content: [para(text)] }) });
  return String(created.id);
}

describe('editor saving over HTTP', () => {
  it('typed text is autosaved 5 s later with its base revision and is still there after a reload', async () => {
    const id = await createNote('hello');
    const page = newPage();
    const { editor } = await openEditor(page.store, id);
    const requests = recordRequests();
    const started = Date.now();
    type(editor, ' world');
    await until(() => statuses.at(-1)?.state === 'saved');
    requests.stop();
    expect(Date.now() - started).toBeGreaterThanOrEqual(4900);
    const saves = requests.sent.filter((r) => r.method === 'PATCH');
    expect(saves).toHaveLength(1);
    expect(saves[0]?.body).toMatchObject({ base_rev: 1, device_id: 'd-integr01' });
    const stored = await noteApi.get<{ content: string; rev: number }>(id);
    expect([textOf(stored.content), stored.rev]).toEqual(['hello world', 2]);

    // A reload: a new page over the same browser storage.
    const reloaded = newPage();
    const again = await openEditor(reloaded.store, id);
    expect(again.editor.getText()).toBe('hello world');
    expect(reloaded.store.getState().currentNote?.baseRev).toBe(2);
  }, 20_000);

  it('typed offline: queued, then sent once when back, and later saves go on without a conflict', async () => {
    const id = await createNote('draft');
    const { store, db } = newPage();
    const { editor, session } = await openEditor(store, id);
    online = false;
    type(editor, ' offline');
    await until(() => statuses.at(-1)?.state === 'saved');
    expect((await db.listNoteOps()).map((op) => [op.noteId, op.op, op.data.base_rev])).toEqual([[id, 'update', 1]]);
    expect(textOf((await noteApi.get<{ content: string }>(id)).content)).toBe('draft');

    // Back online, typing goes on before the replay ran: the new save waits behind the queued one.
    online = true;
    type(editor, ' again');
    const requests = recordRequests();
    await session.autosave();
    requests.stop();
    expect(requests.sent.filter((r) => r.method === 'PATCH')).toHaveLength(1);
    expect(statuses.at(-1)?.state).toBe('saved');
    expect(await db.listNoteOps()).toEqual([]);
    expect(store.getState().conflict).toBeNull();
    const stored = await noteApi.get<{ content: string; rev: number }>(id);
    expect([textOf(stored.content), stored.rev]).toEqual(['draft offline again', 2]);
    const conflict = await noteApi.getConflict<{ conflicted: boolean }>(id, 'd-integr01', { withoutContent: true });
    expect(conflict.conflicted).toBe(false);

    type(editor, '!');
    await session.autosave();
    expect(statuses.at(-1)?.state).toBe('saved');
    expect(textOf((await noteApi.get<{ content: string }>(id)).content)).toBe('draft offline again!');
  }, 20_000);

  it('a save over a revision changed elsewhere is refused and recorded as a conflict, the local side kept', async () => {
    const id = await createNote('base');
    const { store, db } = newPage();
    const { editor, session } = await openEditor(store, id);
    await noteApi.update(id, { content: serializeDocContent({ type: 'doc', content: [para('elsewhere')] }), base_rev: 1, device_id: 'd-other001' });
    type(editor, ' mine');
    await session.autosave();
    expect(statuses.at(-1)?.state).toBe('conflict');
    expect(store.getState().conflict).toMatchObject({ noteId: id, headRev: 2 });
    expect(textOf((await noteApi.get<{ content: string }>(id)).content)).toBe('elsewhere');
    const cached = await db.getCachedNote(id);
    expect([textOf(cached?.content), cached?.conflicted]).toEqual(['base mine', true]);
  }, 20_000);

  it('the unload keep-alive of a window that never refreshed cannot overwrite a newer save', async () => {
    const id = await createNote('v1');
    const { store } = newPage();
    const { editor, session } = await openEditor(store, id);
    await noteApi.update(id, { content: serializeDocContent({ type: 'doc', content: [para('v2 from elsewhere')] }), base_rev: 1, device_id: 'd-other001' });
    type(editor, ' stale edit');
    session.unload();
    // The refused keep-alive is kept by the server as this device's side of a conflict.
    await until(async () => (await noteApi.getConflict<{ conflicted: boolean }>(id, 'd-integr01', { withoutContent: true })).conflicted);
    expect(textOf((await noteApi.get<{ content: string }>(id)).content)).toBe('v2 from elsewhere');
  }, 20_000);

  it('an unedited window sends nothing on unload', async () => {
    const id = await createNote('v1');
    const { store } = newPage();
    const { session } = await openEditor(store, id);
    const sent = vi.spyOn(globalThis, 'fetch');
    session.unload();
    expect(sent).not.toHaveBeenCalled();
  });
});
