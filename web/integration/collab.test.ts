// Co-editing over real sockets: sessions of several "pages" on one note, each with its own
// document, provider and local database. Runs against the stand-in server and against a small
// Yjs socket server whose closes and outages the tests control.
import { Editor } from '@tiptap/core';
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { IndexeddbPersistence } from 'y-indexeddb';
import { WebsocketProvider } from 'y-websocket';
import * as Y from 'yjs';
import { authApi } from '../core/api/clients/auth';
import { notebookApi, shelfApi } from '../core/api/clients/library';
import { noteApi } from '../core/api/clients/notes';
import { setTokens } from '../core/api/tokens';
import { fetchWsTicket, getSyncWsBase } from '../core/api/ws';
import {
  CollabBinding,
  type CollabEnvironment,
  type CollabSession,
  type CollabStatus,
  awarenessPeers,
  collabEnvironment,
  forgetPermanentFailures,
  openCollabSession,
  userColor,
} from '../core/collab';
import { documentExtensions } from '../core/schema';
import { resetPage, uniqueName } from './session';
import { TestSyncServer } from './yjs-sync-server';

interface Target {
  name: string;
  /** Per test: whatever signing in the target needs. */
  prepare(): Promise<void>;
  /** A note the signed-in user may co-edit. */
  newNote(): Promise<string>;
  /** A note the server will refuse for good, and the code it is expected to close with. */
  refusedNote(): Promise<{ noteId: string; code: number }>;
  environment(): CollabEnvironment;
}

/** Tests run on one page, so the providers must not talk to each other across tabs. */
function separateProvider(base: string, room: string, doc: Y.Doc): WebsocketProvider {
  return new WebsocketProvider(base, room, doc, { connect: false, disableBc: true });
}

const testServer = new TestSyncServer();

const inTestTarget: Target = {
  name: 'the test socket server',
  async prepare() {},
  async newNote() {
    return `note-${uniqueName('n')}`;
  },
  async refusedNote() {
    const noteId = `gone-${uniqueName('n')}`;
    testServer.refuse(noteId, 4404);
    return { noteId, code: 4404 };
  },
  environment: () => ({
    ...collabEnvironment,
    accessToken: () => 'signed-in',
    fetchTicket: testServer.issueTicket,
    syncBase: () => testServer.syncBase,
    createProvider: separateProvider,
  }),
};

let notebookId = '';

const standInTarget: Target = {
  name: 'the stand-in server',
  async prepare() {
    resetPage();
    const account = await authApi.register({ username: uniqueName('collab'), password: 'collab-pass-1', language: 'en-US' });
    setTokens(account.access_token, account.refresh_token);
    const shelf = await shelfApi.create<{ id: string | number }>({ name: 'shelf' });
    const notebook = await notebookApi.create<{ id: string | number }>({ shelf_id: String(shelf.id), name: 'notes', parent_id: null });
    notebookId = String(notebook.id);
  },
  async newNote() {
    const note = await noteApi.create<{ id: string | number }>({ notebook_id: notebookId, title: 'shared', content: '' });
    return String(note.id);
  },
  async refusedNote() {
    return { noteId: `999999${Date.now()}`, code: 4404 };
  },
  environment: () => ({ ...collabEnvironment, fetchTicket: () => fetchWsTicket('sync'), syncBase: getSyncWsBase, createProvider: separateProvider }),
};

let sessions: CollabSession[] = [];
let editors: Editor[] = [];

async function waitFor(condition: () => boolean, what: string, timeoutMs = 8000): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const sleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

function track(session: CollabSession): CollabSession {
  sessions.push(session);
  return session;
}

/** The state vector and content of two documents are the same. */
function sameDocs(a: Y.Doc, b: Y.Doc): boolean {
  return Buffer.from(Y.encodeStateVector(a)).equals(Buffer.from(Y.encodeStateVector(b))) && a.getXmlFragment('default').toString() === b.getXmlFragment('default').toString();
}

function editorFor(session: CollabSession): Editor {
  const element = document.createElement('div');
  document.body.append(element);
  const { doc, provider } = session.state;
  const editor = new Editor({
    element,
    extensions: [...documentExtensions({ mode: 'editor' }), CollabBinding.configure({ doc, awareness: provider?.awareness ?? null })],
  });
  editors.push(editor);
  return editor;
}

function textPositions(editor: Editor): number[] {
  const positions: number[] = [];
  editor.state.doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    for (let offset = 0; offset <= node.content.size; offset++) positions.push(pos + 1 + offset);
    return false;
  });
  return positions;
}

beforeAll(async () => {
  await testServer.start();
});

afterAll(async () => {
  await testServer.stop();
});

beforeEach(() => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('IDBKeyRange', IDBKeyRange);
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  forgetPermanentFailures();
});

afterEach(() => {
  for (const editor of editors) editor.destroy();
  for (const session of sessions) session.destroy();
  editors = [];
  sessions = [];
  document.body.innerHTML = '';
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe.each([{ target: inTestTarget }, { target: standInTarget }])('co-editing against $target.name', ({ target }) => {
  const open = (noteId: string, user: string, env: CollabEnvironment = target.environment()): CollabSession =>
    track(openCollabSession(noteId, user, true, env));

  const connected = (session: CollabSession): boolean => session.state.status === 'connected' && session.state.provider?.synced === true;

  it('two documents converge after concurrent edits, also across a dropped connection', async () => {
    await target.prepare();
    const noteId = await target.newNote();
    const a = open(noteId, 'alice');
    const b = open(noteId, 'bob');
    await waitFor(() => connected(a) && connected(b), 'both connected');
    const docA = a.state.doc!;
    const docB = b.state.doc!;

    const typed: string[] = [];
    const edit = (doc: Y.Doc, who: string, i: number): void => {
      const fragment = doc.getXmlFragment('default');
      doc.transact(() => {
        if (i % 3 === 0 || fragment.length === 0) {
          const paragraph = new Y.XmlElement('paragraph');
          paragraph.insert(0, [new Y.XmlText(`${who}${i}`)]);
          fragment.insert(Math.floor(Math.random() * (fragment.length + 1)), [paragraph]);
          typed.push(`${who}${i}`);
        } else {
          const paragraph = fragment.get(Math.floor(Math.random() * fragment.length)) as Y.XmlElement;
          const text = paragraph.get(0) as Y.XmlText;
          text.insert(Math.floor(Math.random() * (text.length + 1)), `<${who}${i}>`);
          typed.push(`<${who}${i}>`);
        }
      });
    };

    for (let i = 0; i < 60; i++) {
      edit(docA, 'a', i);
      edit(docB, 'b', i);
      if (i === 20) b.state.provider!.ws?.close(); // the network drops under b
      if (i % 10 === 0) await sleep(5);
    }
    await waitFor(() => connected(b), 'b back');
    await waitFor(() => sameDocs(docA, docB), 'the documents to converge');

    // Nothing typed was lost: the same characters, whatever order the merge chose.
    const chars = (text: string): string => [...text].sort().join('');
    const contents = docA
      .getXmlFragment('default')
      .toArray()
      .map((paragraph) => ((paragraph as Y.XmlElement).get(0) as Y.XmlText).toString())
      .join('');
    expect(chars(contents)).toBe(chars(typed.join('')));
    // A page that opens the note later receives the same document from the server.
    const late = open(noteId, 'carol', { ...target.environment(), createPersistence: () => ({ destroy: () => {} }) });
    await waitFor(() => connected(late) && sameDocs(late.state.doc!, docA), 'a late page to receive the document');
  });

  it('two editors converge to identical documents after interleaved typing', async () => {
    await target.prepare();
    const noteId = await target.newNote();
    const a = open(noteId, 'alice');
    const b = open(noteId, 'bob');
    await waitFor(() => connected(a) && connected(b), 'both connected');
    const editorA = editorFor(a);
    const editorB = editorFor(b);
    let typed = '';
    for (let step = 0; step < 120; step++) {
      const editor = step % 2 === 0 ? editorA : editorB;
      const positions = textPositions(editor);
      const at = positions[Math.floor(Math.random() * positions.length)]!;
      if (step % 15 === 14) {
        editor.chain().setTextSelection(at).splitBlock().run();
      } else {
        const char = String.fromCharCode(0x4e00 + step);
        editor.view.dispatch(editor.state.tr.insertText(char, at));
        typed += char;
      }
      if (step % 4 === 0) await sleep(Math.random() * 6);
    }
    await waitFor(() => JSON.stringify(editorA.getJSON()) === JSON.stringify(editorB.getJSON()) && sameDocs(a.state.doc!, b.state.doc!), 'the editors to converge');
    expect(editorA.getJSON()).toEqual(editorB.getJSON());
    expect(editorA.state.doc.childCount).toBeGreaterThan(1);
    // Nothing typed is lost. (A block split moves the text after it as a copy, so a split that
    // crosses another split or typing in the same paragraph can leave text twice or in the first
    // half: the merge rules of the shared fragment, the same on every page.)
    const text = editorB.state.doc.textContent;
    expect([...typed].filter((char) => !text.includes(char))).toEqual([]);
  });

  it('shows each participant the other\'s user and cursor, and their leaving', async () => {
    await target.prepare();
    const noteId = await target.newNote();
    const a = open(noteId, 'alice');
    const b = open(noteId, 'bob');
    await waitFor(() => connected(a) && connected(b), 'both connected');
    const providerA = a.state.provider!;
    await waitFor(() => awarenessPeers(providerA.awareness).length === 1, 'alice to see bob');
    expect(awarenessPeers(providerA.awareness)).toEqual([{ clientId: b.state.doc!.clientID, name: 'bob', color: userColor('bob') }]);
    expect(awarenessPeers(b.state.provider!.awareness).map((peer) => peer.name)).toEqual(['alice']);

    const editorA = editorFor(a);
    const editorB = editorFor(b);
    editorB.commands.insertContent('shared words');
    await waitFor(() => editorA.state.doc.textContent === 'shared words', 'the text to arrive');
    editorB.view.dom.setAttribute('tabindex', '0');
    editorB.view.dom.focus();
    editorB.commands.setTextSelection({ from: 1, to: 7 });
    // Focusing publishes bob's cursor where it was (collapsed: a caret, no selection) before the
    // selection follows in a later update: wait for the selection itself.
    await waitFor(
      () => editorA.view.dom.querySelector('.tavrin-collab-caret') !== null && editorA.view.dom.querySelector('.tavrin-collab-selection')?.textContent === 'shared',
      'bob\'s cursor and selection in alice\'s editor',
    );
    expect(editorA.view.dom.querySelector('.tavrin-collab-caret')?.textContent).toContain('bob');
    expect(editorA.view.dom.querySelector('.tavrin-collab-selection')?.textContent).toBe('shared');

    b.destroy();
    await waitFor(() => awarenessPeers(providerA.awareness).length === 0, 'bob to leave');
    await waitFor(() => editorA.view.dom.querySelector('.tavrin-collab-caret') === null, 'bob\'s cursor to go');
  });

  it('keeps an offline edit in the local database and sends it after a reload', async () => {
    await target.prepare();
    const noteId = await target.newNote();
    const persistences: IndexeddbPersistence[] = [];
    const remembering = (): CollabEnvironment => ({
      ...target.environment(),
      createPersistence: (name, doc) => {
        const persistence = new IndexeddbPersistence(name, doc);
        persistences.push(persistence);
        return persistence;
      },
    });

    // Offline: the socket cannot be reached.
    const offline = open(noteId, 'alice', { ...remembering(), syncBase: () => 'ws://127.0.0.1:9/sync' });
    await persistences[0]!.whenSynced;
    const editor = editorFor(offline);
    editor.commands.insertContent('written offline');
    // The first attempt has failed and the next one waits a second.
    await sleep(300);
    expect(offline.state.status).toBe('connecting');
    offline.destroy();

    // The reload: a new document from the same database, this time with the server reachable.
    const reloaded = open(noteId, 'alice', remembering());
    await persistences[1]!.whenSynced;
    expect(reloaded.state.doc!.getXmlFragment('default').toString()).toBe('<paragraph>written offline</paragraph>');
    await waitFor(() => connected(reloaded), 'the reloaded page to connect');

    // Another page without a local copy gets it from the server.
    const reader = open(noteId, 'bob', { ...target.environment(), createPersistence: () => ({ destroy: () => {} }) });
    await waitFor(() => connected(reader) && reader.state.doc!.getXmlFragment('default').toString() === '<paragraph>written offline</paragraph>', 'the edit on the server');
  });

  it('a note the server refuses for good ends in "failed" and is not tried again', async () => {
    await target.prepare();
    const { noteId } = await target.refusedNote();
    let tickets = 0;
    const env = target.environment();
    const counting: CollabEnvironment = {
      ...env,
      fetchTicket: () => {
        tickets += 1;
        return env.fetchTicket();
      },
    };
    const session = open(noteId, 'alice', counting);
    const seen: CollabStatus[] = [session.state.status];
    session.subscribe((state) => seen.push(state.status));
    await waitFor(() => session.state.status === 'failed', 'failed');
    await sleep(2500);
    expect(tickets).toBe(1);
    expect(seen.at(-1)).toBe('failed');
    expect(session.state.doc).not.toBeNull();

    // Opening the note again in this page stays alone without asking.
    const again = open(noteId, 'alice', counting);
    expect(again.state.status).toBe('failed');
    await sleep(100);
    expect(tickets).toBe(1);
  });
});

describe('server close codes (test socket server)', () => {
  it.each([
    [4403, 'failed'],
    [4404, 'failed'],
    [1008, 'failed'],
    [4401, 'connected'],
    [1011, 'connected'],
    [4500, 'connected'],
  ] as const)('a close with %i ends in "%s"', async (code, final) => {
    const noteId = `codes-${code}-${uniqueName('n')}`;
    testServer.refuse(noteId, code, 1);
    const session = track(openCollabSession(noteId, 'alice', true, inTestTarget.environment()));
    await waitFor(() => (testServer.attempts.get(noteId) ?? 0) >= 1 && session.state.status !== 'connecting', 'the first close');
    await waitFor(() => session.state.status === final, final, 5000);
    await sleep(1500);
    expect(session.state.status).toBe(final);
    expect(testServer.attempts.get(noteId)).toBe(final === 'failed' ? 1 : 2);
  });

  it('an unreachable server is retried until it is back', async () => {
    const noteId = `down-${uniqueName('n')}`;
    testServer.setDown(true);
    try {
      const session = track(openCollabSession(noteId, 'alice', true, inTestTarget.environment()));
      // A socket that never opens leaves the status at "connecting".
      await waitFor(() => (testServer.attempts.get(noteId) ?? 0) >= 2, 'a second attempt', 5000);
      expect(session.state.status).toBe('connecting');
      session.state.doc!.getXmlFragment('default').insert(0, [new Y.XmlElement('paragraph')]);
      testServer.setDown(false);
      await waitFor(() => session.state.status === 'connected', 'connected again', 5000);
      await waitFor(() => testServer.room(noteId).doc.getXmlFragment('default').length === 1, 'the edit on the server');
    } finally {
      testServer.setDown(false);
    }
  });
});
