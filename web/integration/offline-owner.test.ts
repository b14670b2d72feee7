// The page's own session, notes store and offline layer, as the running app wires them, against
// the stand-in server. Every "page load" imports the page modules afresh over the same
// IndexedDB and local storage, as a reload of the window does. Offline work belongs to the user
// (of the server) who made it: another account never sees it nor sends it, and its owner finds
// it again on the next sign-in.
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { SERVER_CONFIG_KEY } from '../core/api/base-url';
import { authApi } from '../core/api/clients/auth';
import { notebookApi, shelfApi } from '../core/api/clients/library';
import { noteApi } from '../core/api/clients/notes';
import { setTokens } from '../core/api/tokens';
import { AUTH_CLEARED_EVENT } from '../core/platform/events';
import { resetPage, uniqueName } from './session';
import { startStandInServer, type StandInServer } from './stand-in-server';

const PASSWORD = 'owner-pass-1';

interface Account {
  username: string;
  id: string;
  notebook: string;
}

async function signUp(prefix: string): Promise<Account> {
  const username = uniqueName(prefix);
  const answer = await authApi.register({ username, password: PASSWORD, language: 'en-US' });
  setTokens(answer.access_token, answer.refresh_token);
  const shelf = String((await shelfApi.create<{ id: string }>({ name: 'main' })).id);
  const notebook = String((await notebookApi.create<{ id: string }>({ shelf_id: shelf, name: 'home', parent_id: null })).id);
  return { username, id: String(answer.user.id), notebook };
}

/** What the server holds for whoever the stored tokens belong to. */
async function serverNotesOf(): Promise<{ id: string; title: string; content: string }[]> {
  const list = await noteApi.list<{ id: string }>();
  return Promise.all(list.items.map(async (item) => noteApi.get<{ id: string; title: string; content: string }>(String(item.id))));
}

let browserOnline = true;
let sent: string[] = [];

/** A fresh load of the page's modules, the session restored from storage. */
async function loadPage() {
  vi.resetModules();
  const http = await import('../core/api/http');
  const session = await import('../core/stores/session');
  const notes = await import('../core/stores/notes');
  session.sessionEnvironment.reload = () => undefined;
  session.sessionEnvironment.attempts = 1;
  http.api.interceptors.request.use((config) => {
    const body = typeof config.data === 'string' ? config.data : JSON.stringify(config.data ?? '');
    sent.push(`${(config.method ?? 'get').toUpperCase()} ${config.url ?? ''} ${body}`);
    return config;
  });
  await session.useAuthStore.getState().init();
  return { session, notes, store: notes.useNotesStore };
}

beforeEach(() => {
  resetPage();
  sent = [];
  browserOnline = true;
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('IDBKeyRange', IDBKeyRange);
  vi.spyOn(navigator, 'onLine', 'get').mockImplementation(() => browserOnline);
  // The health probe of an offline page finds no server either.
  const realFetch = globalThis.fetch;
  vi.stubGlobal('fetch', (...args: Parameters<typeof fetch>) => (browserOnline ? realFetch(...args) : Promise.reject(new TypeError('offline'))));
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('offline work and the signed-in user, through the page wiring', () => {
  it('another user signing in on the same profile neither sees nor sends it; its owner replays it', async () => {
    const bob = await signUp('bob');
    const alice = await signUp('alice');
    const shared = String((await noteApi.create<{ id: string }>({ notebook_id: alice.notebook, title: 'Diary', content: 'first words' })).id);

    // Alice works offline: an edit of a server note and a note made without the server.
    let page = await loadPage();
    expect(page.session.useAuthStore.getState().user?.id).toBe(Number(alice.id));
    await page.store.getState().selectView({ kind: 'notebook', notebook_id: alice.notebook });
    browserOnline = false;
    await page.store.getState().updateNote(shared, { content: 'alice offline words' });
    const made = await page.store.getState().createNote(alice.notebook, { title: 'Alice secret', content: 'alice local note' });
    expect(made.id.startsWith('local_')).toBe(true);
    // Made offline, it names its owner, so lists of another user's cache would leave it out too.
    expect(String(made.owner_id)).toBe(alice.id);
    expect(page.store.getState().hasPending).toBe(true);

    // Her session ends without her (the server refused her tokens), and Bob signs in here.
    window.dispatchEvent(new CustomEvent(AUTH_CLEARED_EVENT));
    browserOnline = true;
    await page.session.useAuthStore.getState().login(bob.username, PASSWORD);

    page = await loadPage();
    expect(page.session.useAuthStore.getState().user?.id).toBe(Number(bob.id));
    sent = [];
    await page.store.getState().selectView({ kind: 'notebook', notebook_id: alice.notebook });
    await page.store.getState().selectView({ kind: 'recent' });
    expect(page.store.getState().notes.map((n) => n.title)).not.toContain('Alice secret');
    await page.store.getState().syncPendingOps();
    await page.store.getState().selectView({ kind: 'recent' });
    await page.store.getState().fetchNotes({}, { force: true });
    const bobSees = page.store.getState().notes.map((n) => n.title);
    expect(bobSees).not.toContain('Alice secret');
    expect(page.store.getState().hasPending).toBe(false);
    expect(sent.filter((line) => line.includes('alice'))).toEqual([]);
    expect(sent.filter((line) => line.includes(`/notes/${shared}`))).toEqual([]);
    const bobServer = await serverNotesOf();
    expect(bobServer.filter((n) => n.content.includes('alice') || n.title.includes('Alice'))).toEqual([]);

    // Bob signs out; Alice signs in again and her queued work reaches her own account.
    await page.session.useAuthStore.getState().logout();
    page = await loadPage();
    expect(page.session.useAuthStore.getState().user).toBeNull();
    await page.session.useAuthStore.getState().login(alice.username, PASSWORD);
    page = await loadPage();
    expect(page.session.useAuthStore.getState().user?.id).toBe(Number(alice.id));
    const offline = await import('../core/offline/page');
    expect((await offline.listNoteOps()).map((op) => op.op).sort()).toEqual(['create', 'update']);
    await page.store.getState().syncPendingOps();
    const aliceServer = await serverNotesOf();
    expect(aliceServer.find((n) => n.id === shared)?.content).toBe('alice offline words');
    expect(aliceServer.filter((n) => n.title === 'Alice secret').map((n) => n.content)).toEqual(['alice local note']);
    expect(page.store.getState().hasPending).toBe(false);
  });
});

describe('offline work and a change of server', () => {
  // Two servers of their own, so that the first account of each has the same user id.
  let first: StandInServer;
  let second: StandInServer;
  beforeAll(async () => {
    [first, second] = await Promise.all([startStandInServer({ TAVRIN_WEB_DIST: '' }), startStandInServer({ TAVRIN_WEB_DIST: '' })]);
  });
  afterAll(async () => {
    await Promise.all([first?.stop(), second?.stop()]);
  });

  /** The page talks to the desktop's own server, or to a self-hosted one chosen in the settings. */
  const useServer = (server: StandInServer, selfHosted: boolean): void => {
    if (selfHosted) localStorage.setItem(SERVER_CONFIG_KEY, JSON.stringify({ mode: 'self-hosted', baseUrl: server.origin }));
    else localStorage.removeItem(SERVER_CONFIG_KEY);
    window.__TAVRIN_API_BASE__ = first.origin;
  };

  it('the same user id on another server neither sees nor sends it; back on the first server it replays', async () => {
    useServer(first, false);
    const alice = await signUp('alice');
    const diary = String((await noteApi.create<{ id: string }>({ notebook_id: alice.notebook, title: 'Diary', content: 'first words' })).id);
    useServer(second, true);
    const bob = await signUp('bob');
    expect(bob.id).toBe(alice.id);

    useServer(first, false);
    setTokens(...(await loginTokens(alice.username)));
    let page = await loadPage();
    expect(page.session.useAuthStore.getState().user?.id).toBe(Number(alice.id));
    browserOnline = false;
    await page.store.getState().updateNote(diary, { content: 'alice offline words' });
    await page.store.getState().createNote(alice.notebook, { title: 'Alice secret', content: 'alice local note' });

    // The user switches to the other server (the session ends) and signs in there.
    browserOnline = true;
    window.dispatchEvent(new CustomEvent(AUTH_CLEARED_EVENT));
    useServer(second, true);
    await page.session.useAuthStore.getState().login(bob.username, PASSWORD);
    page = await loadPage();
    expect(page.session.useAuthStore.getState().user?.id).toBe(Number(bob.id));
    sent = [];
    await page.store.getState().selectView({ kind: 'recent' });
    expect(page.store.getState().notes.map((n) => n.title)).not.toContain('Alice secret');
    await page.store.getState().syncPendingOps();
    expect(sent.filter((line) => line.includes('alice'))).toEqual([]);
    expect((await serverNotesOf()).filter((n) => n.content.includes('alice') || n.title.includes('Alice'))).toEqual([]);

    // Back on the first server, Alice's work reaches her account there.
    await page.session.useAuthStore.getState().logout();
    useServer(first, false);
    await (await loadPage()).session.useAuthStore.getState().login(alice.username, PASSWORD);
    page = await loadPage();
    await page.store.getState().syncPendingOps();
    const aliceServer = await serverNotesOf();
    expect(aliceServer.find((n) => n.id === diary)?.content).toBe('alice offline words');
    expect(aliceServer.filter((n) => n.title === 'Alice secret').map((n) => n.content)).toEqual(['alice local note']);
  });
});

async function loginTokens(username: string): Promise<[string, string]> {
  const answer = await authApi.login(username, PASSWORD);
  return [answer.access_token, answer.refresh_token];
}
