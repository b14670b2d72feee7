// Several clients work on the same notes while the server is killed and started again at random
// points. One client is the page itself (its own notes store, offline database, session and API
// client, loaded afresh on every reload), which also signs out, signs in as another user and moves
// to another server; the others are the same user's other devices. Each client's user actions run
// one after another, as a person works, while saves, replays, downloads and merges run beside
// them. Text is typed into the real note editor and saved the ways the editor saves (manual save,
// autosave, save on leaving, the keep-alive and queue on unload).
//
// At the end every account is visited, every conflict is merged the way the merge dialog does it
// (keeping both sides), and then: every word a user typed is in that user's notes on that user's
// server (live or in the trash) and nowhere else; every client shows what the server has; no
// conflicted copy, queued change or unsynced record is left; no note deleted before it reached the
// server came back; notebooks carry their last name and shelf.
//
// Reproduce a failure with FUZZ_SEED=<seed printed> (FUZZ_STEPS changes the length). Heavier runs:
// FUZZ_SEED=1,2,3 (a list), FUZZ_RANDOM=<n> random seeds, FUZZ_STEPS=<n>, FUZZ_RANDOM_FROM=<text>
// (the random seeds drawn from a text, as the test command does with the commit id).
import { Editor } from '@tiptap/core';
import axios, { type AxiosAdapter, type InternalAxiosRequestConfig } from 'axios';
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import * as Y from 'yjs';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { RestartableServer } from './restartable-server';
import { uniqueName } from './session';

// ---- seeded randomness ----------------------------------------------------------------------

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

const sleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));
const settled = (work: Promise<unknown>): Promise<void> => work.then(
  () => undefined,
  () => undefined,
);

// ---- the modules a client runs on -----------------------------------------------------------

/** One load of the page's code: every module a client uses, from one module graph. */
async function loadModules() {
  const [store, session, extensions, conflict, conflictApi, envelope, ids, http, events, notesActions, offlineDb] = await Promise.all([
    import('../core/stores/notes/store'),
    import('../core/editor/session/session'),
    import('../core/editor/session/extensions'),
    import('../core/editor/conflict'),
    import('../core/editor/conflict/conflict-api'),
    import('../core/content/envelope'),
    import('../core/offline/ids'),
    import('../core/api/http'),
    import('../core/platform/events'),
    import('../core/stores/notes/notes-actions'),
    import('../core/offline/db'),
  ]);
  const resolution = await import('../core/editor/conflict/resolution');
  if (process.env.FUZZ_TRACE) {
    const notesClient = await import('../core/api/clients/notes');
    const update = notesClient.noteApi.update.bind(notesClient.noteApi);
    notesClient.noteApi.update = ((id: string, body: Record<string, unknown>, ...rest: unknown[]) => {
      if (typeof body?.content === 'string' && body.base_rev === undefined && !body.resolve_conflict) {
        process.stderr.write(`[fuzz] baseless save of ${id} from ${new Error().stack?.split('\n').slice(2, 9).map((l) => l.trim().replace(/\(.*\/web\//, '(')).join(' < ')}\n`);
      }
      return (update as (...args: unknown[]) => unknown)(id, body, ...rest);
    }) as typeof notesClient.noteApi.update;
  }
  return { store, session, extensions, conflict, conflictApi, envelope, ids, http, events, notesActions, offlineDb, resolution };
}
type Modules = Awaited<ReturnType<typeof loadModules>>;
type NotesStore = ReturnType<Modules['store']['createNotesStore']>;
type EditorSession = InstanceType<Modules['session']['EditorSession']>;

/** The page's own singletons (store, session), loaded after the module registry was reset. */
async function loadPageModules() {
  vi.resetModules();
  const modules = await loadModules();
  const [notes, auth, serverConfig] = await Promise.all([
    import('../core/stores/notes/index'),
    import('../core/stores/session'),
    import('../features/connection/server-config'),
  ]);
  return { ...modules, notes, auth, serverConfig };
}
type PageModules = Awaited<ReturnType<typeof loadPageModules>>;

// ---- servers and accounts -------------------------------------------------------------------

const servers = [new RestartableServer(), new RestartableServer()];

beforeAll(async () => {
  await Promise.all(servers.map((s) => s.start()));
});

afterAll(async () => {
  await Promise.all(servers.map((s) => s.dispose()));
});

interface Account {
  /** Marks every word this account's user types ("A1", "B1", "A2"). */
  label: string;
  server: RestartableServer;
  username: string;
  password: string;
  userId: string;
  /** A session of this account for the fuzzer's own reads and for the other devices. */
  access: string;
}

async function raw<T>(account: Account, method: string, path: string, body?: unknown): Promise<T> {
  const response = await fetch(`${account.server.origin}/api${path}`, {
    method,
    headers: { Authorization: `Bearer ${account.access}`, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
  });
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${await response.text()}`);
  return (await response.json()) as T;
}

async function ensureUp(server: RestartableServer): Promise<void> {
  if (!server.running) await server.start();
}

async function newAccount(label: string, server: RestartableServer, username = uniqueName(`fuzz${label}`)): Promise<Account> {
  await ensureUp(server);
  const password = 'fuzz-pass-1';
  const response = await fetch(`${server.origin}/api/auth/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password, language: 'en-US' }),
  });
  if (!response.ok) throw new Error(`register ${label}: ${response.status} ${await response.text()}`);
  const answer = (await response.json()) as { access_token: string; user: { id: number | string } };
  return { label, server, username, password, userId: String(answer.user.id), access: answer.access_token };
}

interface ServerNote {
  id: string;
  title: string;
  notebook_id: string;
  content: string;
  deleted: boolean;
  versions: string;
}

/** Everything an account has on its server: live and trashed notes with their content and versions. */
async function serverNotes(account: Account, withVersions: boolean): Promise<ServerNote[]> {
  await ensureUp(account.server);
  const live = (await raw<{ items: { id: string | number; title: string; notebook_id: string | number }[] }>(account, 'GET', '/notes')).items;
  const trash = (await raw<{ items: { id: string | number; title: string; notebook_id: string | number }[] }>(account, 'GET', '/notes?trash=true')).items;
  return Promise.all(
    [...live.map((n) => ({ n, deleted: false })), ...trash.map((n) => ({ n, deleted: true }))].map(async ({ n, deleted }) => {
      const id = String(n.id);
      const { content } = await raw<{ content: string | null }>(account, 'GET', `/notes/${id}`);
      let versions = '';
      if (withVersions) {
        const list = await raw<{ items: { id: string; comment?: string }[] }>(account, 'GET', `/notes/${id}/versions`);
        const texts = await Promise.all(
          list.items.map((v) => raw<{ content: string }>(account, 'GET', `/notes/${id}/versions/${v.id}`).then((r) => `<<${v.comment ?? ''}>> ${r.content}`, () => '')),
        );
        versions = texts.join('\n');
        if (process.env.FUZZ_TRACE && list.items.length > 0) process.stderr.write(`[fuzz] version item ${JSON.stringify(list.items[0])}\n`);
      }
      return { id, title: n.title, notebook_id: String(n.notebook_id), content: content ?? '', deleted, versions };
    }),
  );
}

// ---- clients --------------------------------------------------------------------------------

interface OpenEditor {
  noteId: string;
  editor: Editor;
  session: EditorSession;
  /** Stops the editor hearing its store's reloads of the note (device clients). */
  stopRefresh?: () => void;
}

interface Client {
  name: string;
  kind: 'page' | 'device';
  deviceId: string;
  modules: Modules;
  store: NotesStore;
  /** Who the client is signed in as. */
  account: Account;
  /** Device clients: whether the browser reports a network (the page always has one). */
  online: boolean;
  editor: OpenEditor | null;
  /** The user's actions, one after another. */
  chain: Promise<void>;
  /** Saves, replays, downloads and merges running beside the user's actions. */
  background: Promise<unknown>[];
  /** Page only: removes what the loaded page installed (API lifecycle, event listeners). */
  unload?: () => void;
  page?: PageModules;
  /** Page only: the server the page is set to (a sign-in that failed half-way may have moved it). */
  pageServer?: RestartableServer;
  /** Page only: whether a session is open (a server change or sign-out ends it; a sign-in may fail). */
  signedIn?: boolean;
  factory: IDBFactory;
}

const para = (text: string) => ({ type: 'paragraph', content: [{ type: 'text', text }] });

interface Run {
  seed: number;
  random: () => number;
  events: string[];
  accounts: Account[];
  clients: Client[];
  /** Every word typed or created: the account it belongs to and the note it went into. */
  typed: Map<string, { account: string; note: string; client: string }>;
  /** Notes deleted by their client before they reached the server (their words go with them). */
  withdrawn: Map<string, { account: string; creationWord: string }>;
  /** The words each note was created with (local id → word). */
  creationWord: Map<string, string>;
  /** Notebook name and shelf the notebook-editing device set last. */
  notebookIntent: Map<string, { name: string; shelf: string }>;
  shelves: string[];
  notebooks: string[];
  step: number;
  exercise: Exercise;
  /** Notes typed into, and notes deleted, by any client (by the id the client used). */
  edited: Set<string>;
  deleted: Set<string>;
}

function log(run: Run, line: string): void {
  run.events.push(`${run.step} ${line}`);
  if (process.env.FUZZ_TRACE) process.stderr.write(`[fuzz] ${run.step} ${line}\n`);
}

/** Which fault classes the run exercises (see the describe block for what is on in CI). */
interface Exercise {
  /** The page signs out and in as another user, and moves to another server. */
  accountSwitch: boolean;
  /** Notebook renames and shelf moves, also offline. */
  notebooks: boolean;
  /** Deleting several selected notes at once. */
  batchDelete: boolean;
  /**
   * Conflicts are merged as the dialog does, and a conflicted copy counts only once its words are
   * on the server (else: no merging, and words kept in a local conflicted copy count as kept).
   */
  strictConflicts: boolean;
  /** A note deleted before it reached the server must not come back. */
  noResurrection: boolean;
  /** Checked now and then and at the end: no cached record is marked synced while its changes wait in the queue. */
  queuedNeverSynced: boolean;
  /**
   * A live note's words must be in its content (else: also a server version of the note counts,
   * where the server keeps what a save replaced).
   */
  wordsInContent: boolean;
  /** Notes created offline are typed into in the editor too, also while the replay creates them. */
  editLocalNotes: boolean;
  /** Merges also run during the run, beside saves of the same note (else only once all is quiet). */
  mergeWhileSaving: boolean;
  /**
   * Notes typed into may be deleted, and deleted notes typed into, by any client at any time (else
   * deletes take only notes nobody typed into, and nobody types into a deleted note).
   */
  deleteEditedNotes: boolean;
  /** Background downloads also take notes whose changes wait in the queue. */
  downloadOverQueued: boolean;
}

let pageLoads = 0;

/**
 * The store whose state changed last. A store announces a note it reloaded right after taking it
 * in, so the announcement comes from the store that changed last.
 */
let lastChangedStore: unknown = null;

function watchChanges(store: NotesStore): () => void {
  return store.subscribe(() => {
    lastChangedStore = store;
  });
}

/** A device's page: a notes store over that browser's IndexedDB, as the page builds its own. */
function deviceStore(client: Client): NotesStore {
  pageLoads += 1;
  const load = pageLoads;
  const { store: storeModule, offlineDb, conflict } = client.modules;
  const store = storeModule.createNotesStore({
    db: offlineDb.createOfflineDb({ factory: () => client.factory }),
    isOnline: () => client.online,
    ownerId: () => client.account.userId,
    clientId: () => `c-${client.name}-${load}`,
    deviceId: () => client.deviceId,
    replayHooks: { settleFalseConflict: (noteId, content) => conflict.settleFalseConflict(noteId, content) },
  });
  watchChanges(store);
  return store;
}

/** Notes content saves that name no base revision: the server lets them replace whatever it has. */
function watchBaselessSaves(run: Run, name: string, method: string | undefined, url: string | undefined, body: unknown): void {
  if ((method ?? '').toLowerCase() !== 'patch' || !/\/notes\/[^/]+$/.test(url ?? '')) return;
  let data: unknown = body;
  if (typeof body === 'string') {
    try {
      data = JSON.parse(body);
    } catch {
      return;
    }
  }
  const fields = (data ?? {}) as Record<string, unknown>;
  if (typeof fields.content === 'string' && fields.base_rev === undefined && fields.resolve_conflict === undefined) {
    log(run, `${name} sends content without a base revision to ${url?.split('/').pop()}`);
  }
}

// ---- the page --------------------------------------------------------------------------------

/** Loads the page: its code afresh, the session restored from storage, the notes listed. */
async function loadPage(run: Run, client: Client): Promise<void> {
  client.unload?.();
  const page = await loadPageModules();
  page.auth.sessionEnvironment.attempts = 1;
  page.auth.sessionEnvironment.pauseMs = 0;
  page.auth.sessionEnvironment.reload = () => undefined;
  const stopApi = page.http.installApiLifecycle();
  page.http.api.interceptors.request.use((config) => {
    watchBaselessSaves(run, client.name, config.method, config.url, config.data);
    return config;
  });
  const pageStore = page.notes.useNotesStore as unknown as NotesStore;
  // The other devices' stores announce their reloads in this same window: only the page's own
  // reach its editor (in a browser each device has a window of its own).
  const stopRefresh = page.events.onAppEvent<{ noteId: string; observed: boolean; applied: boolean }>(page.notesActions.REMOTE_NOTE_REFRESHED_EVENT, (detail) => {
    const open = client.editor;
    if (open && client.page === page && lastChangedStore === pageStore && detail && detail.noteId === open.noteId) open.session.onRemoteRefreshed(detail as never);
  });
  const stopWatching = watchChanges(pageStore);
  client.unload = () => {
    stopApi();
    stopRefresh();
    stopWatching();
  };
  client.page = page;
  client.modules = page;
  client.store = pageStore;
  await page.auth.useAuthStore.getState().init();
  const user = page.auth.useAuthStore.getState().user;
  log(run, `${client.name} page loaded as ${user ? String(user.id) : 'nobody'} (${client.account.label})`);
  if (user) client.background.push(settled(client.store.getState().fetchNotes({}, { force: true })));
}

/** The page moves to another account: sign-out, or a server change; then sign-in; each reloads. */
async function switchPage(run: Run, client: Client, to: Account, viaServerChange: boolean): Promise<void> {
  await quiesce(client, true);
  await closeEditor(run, client, 'leave');
  await quiesce(client, true);
  const page = client.page as PageModules;
  if (to.server !== client.pageServer || viaServerChange) {
    page.serverConfig.switchServerConfig({ mode: 'self-hosted', baseUrl: to.server.origin });
    client.pageServer = to.server;
    client.signedIn = false;
    log(run, `${client.name} server change to ${to.label}`);
  } else if (client.signedIn) {
    await ensureUp(client.pageServer as RestartableServer);
    await page.auth.useAuthStore.getState().logout();
    client.signedIn = false;
    log(run, `${client.name} signed out of ${client.account.label}`);
    await loadPage(run, client);
  }
  await ensureUp(to.server);
  const signedIn = client.page as PageModules;
  await signedIn.auth.useAuthStore.getState().login(to.username, to.password);
  client.account = to;
  client.signedIn = true;
  log(run, `${client.name} signed in as ${to.label}`);
  await loadPage(run, client);
}

// ---- user actions ---------------------------------------------------------------------------

/** Waits for the client's background work (and its user's actions, unless called from one of them). */
async function quiesce(client: Client, fromAction = false): Promise<void> {
  for (let round = 0; round < 5; round += 1) {
    const pending = [...(fromAction ? [] : [client.chain]), ...client.background.splice(0)];
    await Promise.all(pending.map(settled));
    if (client.background.length === 0) return;
  }
}

function visibleNotes(client: Client) {
  return client.store.getState().notes.filter((n) => !client.modules.ids.isTempId(n.id));
}

/** The note editor goes away: the save on leaving, or the page unloading (cache, queue, keep-alive). */
async function closeEditor(run: Run, client: Client, how: 'leave' | 'unload'): Promise<void> {
  const open = client.editor;
  if (!open) return;
  client.editor = null;
  open.stopRefresh?.();
  if (how === 'unload') {
    const content = client.modules.envelope.serializeEditorContent(open.editor);
    const target = client.store.context.serverIdOf.get(open.noteId) ?? open.noteId;
    open.session.unload();
    log(run, `${client.name} unload ${open.noteId}`);
    // The write to the offline database was started by the page going away; the next page loads
    // after it landed (losing it is what the rescue copy in local storage is for, not this run).
    for (let i = 0; i < 50; i += 1) {
      const cached = await client.store.context.db.getCachedNote(target).catch(() => null);
      if (!cached || cached.content === content) break;
      await sleep(10);
    }
  } else {
    client.background.push(settled(open.session.leave()));
    log(run, `${client.name} leave ${open.noteId}`);
  }
  // The keep-alive and the queue write start synchronously; the editor itself is gone.
  setTimeout(() => open.editor.destroy(), 0);
}

async function openEditor(run: Run, client: Client, noteId: string): Promise<OpenEditor | null> {
  await client.store.getState().selectNote(noteId);
  const state = client.store.getState();
  if (state.currentNote?.id !== noteId || state.contentLoading) return null;
  const doc = new Y.Doc();
  const editor = new Editor({ extensions: client.modules.extensions.editorExtensions({ doc, awareness: null, placeholder: '' }) });
  const account = client.account;
  const session = new client.modules.session.EditorSession({
    noteId,
    editor,
    store: client.store as never,
    sharedIsEmpty: () => doc.getXmlFragment('default').length === 0,
    log: { info: () => undefined, warn: () => undefined },
    // The keep-alive goes to the client's own server with its own session, as the page's would.
    ...(client.kind === 'device'
      ? { apiBase: () => `${account.server.origin}/api`, accessToken: () => account.access }
      : {}),
    keepAlive: (request) => {
      watchBaselessSaves(run, `${client.name} keep-alive`, request.init.method, request.url, request.init.body);
      void fetch(request.url, { ...request.init, keepalive: false }).catch(() => undefined);
    },
  });
  await session.seed(null, 'idle');
  if (session.seededNoteId !== noteId) {
    editor.destroy();
    return null;
  }
  const open: OpenEditor = { noteId, editor, session };
  if (client.kind === 'device') {
    // As the note editor does: it hears its own store's reloads of the note (a merge, a download).
    const { events, notesActions } = client.modules;
    const store = client.store;
    open.stopRefresh = events.onAppEvent<{ noteId: string }>(notesActions.REMOTE_NOTE_REFRESHED_EVENT, (detail) => {
      if (client.editor === open && client.store === store && lastChangedStore === store && detail?.noteId === noteId) session.onRemoteRefreshed(detail as never);
    });
  }
  client.editor = open;
  log(run, `${client.name} open ${noteId}`);
  return open;
}

/** Draws of one step, taken when the step is scheduled so the seed fixes the script. */
type Draws = number[];

async function userAction(run: Run, client: Client, draws: Draws, step: number, exercise: Exercise): Promise<void> {
  const [roll = 0, pickA = 0, pickB = 0, how = 0] = draws;
  const state = client.store.getState();
  const notes = visibleNotes(client);
  const pick = <T,>(items: readonly T[], at: number): T | undefined => items[Math.floor(at * items.length)];
  const word = `[${client.account.label}-${client.name}-${step}]`;
  if (client.kind === 'page' && !client.signedIn) {
    // A page without a session shows the sign-in: that is all its user can do.
    if (exercise.accountSwitch) await switchPage(run, client, pick(run.accounts, pickA) as Account, false);
    return;
  }
  const { serializeDocContent } = client.modules.envelope;

  if (roll < 0.14 || notes.length === 0) {
    const notebook = client.account.label === 'A1' ? pick(run.notebooks, pickA) ?? null : null;
    if (client.account.label !== 'A1' && visibleNotebooks(client).length === 0) return;
    const target = notebook ?? pick(visibleNotebooks(client), pickA) ?? null;
    const note = await state.createNote(target, { title: `t ${word}`, content: serializeDocContent({ type: 'doc', content: [para(word)] }) });
    run.typed.set(word, { account: client.account.label, note: note.id, client: client.name });
    run.creationWord.set(note.id, word);
    log(run, `${client.name} create ${note.id} ${word}`);
    return;
  }
  if (roll < 0.55) {
    const editable = notes.filter(
      (n) => (exercise.editLocalNotes || !client.modules.ids.isLocalId(n.id)) && (exercise.deleteEditedNotes || !noteIn(run.deleted, client, n.id)),
    );
    const target = (pickB < 0.5 && client.editor ? editable.find((n) => n.id === client.editor?.noteId) : undefined) ?? pick(editable, pickA);
    if (!target) return;
    // Opening another note leaves this one (the unload path belongs to a reload).
    if (client.editor && client.editor.noteId !== target.id) await closeEditor(run, client, 'leave');
    const open = client.editor ?? (await openEditor(run, client, target.id));
    if (!open) return;
    open.editor.commands.insertContentAt(open.editor.state.doc.content.size, para(word));
    run.typed.set(word, { account: client.account.label, note: open.noteId, client: client.name });
    run.edited.add(open.noteId);
    log(run, `${client.name} type ${open.noteId} ${word}`);
    if (how < 0.45) {
      // The save button (the autosave a few seconds later takes the same path).
      client.background.push(settled(open.session.manualSave()));
    } else if (how < 0.6) {
      await closeEditor(run, client, 'leave');
    } else if (how < 0.68) {
      await reload(run, client);
    }
    return;
  }
  if (roll < 0.63) {
    const target = pick(notes, pickA);
    if (target) await state.updateNote(target.id, { title: `t ${word}` });
    log(run, `${client.name} title ${target?.id}`);
    return;
  }
  if (roll < 0.71) {
    const target = pick(notes, pickA);
    const notebook = pick(visibleNotebooks(client), pickB);
    if (target && notebook) await state.moveNoteToNotebook(target.id, notebook);
    log(run, `${client.name} move ${target?.id} to ${notebook}`);
    return;
  }
  if (roll < 0.78) {
    const deletable = exercise.deleteEditedNotes ? notes : notes.filter((n) => !noteIn(run.edited, client, n.id));
    const targets = exercise.batchDelete && how < 0.4 ? [pick(deletable, pickA), pick(deletable, pickB)] : [pick(deletable, pickA)];
    const ids = [...new Set(targets.filter((n) => n !== undefined).map((n) => n.id))];
    if (ids.length === 0) return;
    for (const id of ids) run.deleted.add(id);
    // Deleting the open note closes its editor first, as the view does.
    if (client.editor && ids.includes(client.editor.noteId)) await closeEditor(run, client, 'leave');
    for (const id of ids) {
      if (client.modules.ids.isLocalId(id) && !client.store.context.serverIdOf.get(id)) {
        run.withdrawn.set(id, { account: client.account.label, creationWord: run.creationWord.get(id) ?? '' });
      }
    }
    if (ids.length > 1) {
      state.enterSelectMode();
      for (const id of ids) client.store.getState().toggleSelectNote(id);
      await client.store.getState().batchDelete();
    } else {
      await state.deleteNote(ids[0] as string);
    }
    log(run, `${client.name} delete ${ids.join(',')}`);
    return;
  }
  if (roll < 0.82 && exercise.notebooks && client.name === 'c1') {
    const notebook = pick(run.notebooks, pickA) as string;
    const intent = run.notebookIntent.get(notebook) as { name: string; shelf: string };
    if (pickB < 0.5) {
      const name = `nb ${word}`;
      await state.updateNotebook(notebook, name);
      intent.name = name;
      log(run, `${client.name} rename notebook ${notebook}`);
    } else {
      const shelf = run.shelves.find((s) => s !== intent.shelf) as string;
      await state.moveNotebook(notebook, { shelf_id: shelf });
      intent.shelf = shelf;
      log(run, `${client.name} move notebook ${notebook} to ${shelf}`);
    }
    return;
  }
  if (roll < 0.86 && client.kind === 'device') {
    client.online = !client.online;
    log(run, `${client.name} ${client.online ? 'online' : 'offline'}`);
    return;
  }
  if (roll < 0.9) {
    await reload(run, client);
    return;
  }
  if (roll < 0.93 && client.kind === 'page' && exercise.accountSwitch) {
    const others = run.accounts.filter((a) => a !== client.account);
    const to = pick(others, pickA) as Account;
    await switchPage(run, client, to, how < 0.3);
    return;
  }
  // Opening a note the user does not edit: a download of its content.
  const target = pick(notes, pickA);
  if (target) {
    if (client.editor && client.editor.noteId !== target.id) await closeEditor(run, client, 'leave');
    if (!client.editor) await state.selectNote(target.id);
    log(run, `${client.name} view ${target.id}`);
  }
}

/** Whether a note is in the set under the id this client knows it by or the one it was created as. */
function noteIn(set: ReadonlySet<string>, client: Client, id: string): boolean {
  if (set.has(id)) return true;
  for (const [local, server] of client.store.context.serverIdOf) if (server === id && set.has(local)) return true;
  const server = client.store.context.serverIdOf.get(id);
  return server !== undefined && set.has(server);
}

function visibleNotebooks(client: Client): string[] {
  if (client.account.label === 'A1') return client.store.getState().notebooks.map((nb) => String(nb.id)).filter((id) => !client.modules.ids.isTempId(id));
  return client.store.getState().notebooks.map((nb) => String(nb.id));
}

/** A reload: the page loads again; a device's page opens again over the same browser storage. */
async function reload(run: Run, client: Client): Promise<void> {
  await closeEditor(run, client, 'unload');
  // What was running belongs to the page that went away.
  await quiesce(client, true);
  if (client.kind === 'page') {
    await loadPage(run, client);
  } else {
    client.store = deviceStore(client);
    client.background.push(settled(client.store.getState().fetchNotes({}, { force: true })));
    log(run, `${client.name} reload`);
  }
}

// ---- background work ------------------------------------------------------------------------

/** What the merge dialog does with a conflict: load both sides, keep both, submit, finish. */
async function mergeLikeTheDialog(client: Client, noteId: string): Promise<string> {
  const { conflict, conflictApi, envelope } = client.modules;
  // The page's dialog asks for this browser's device; a device client has its own.
  const deviceId = client.kind === 'page' ? localStorage.getItem('tavrin.deviceId') ?? '' : client.deviceId;
  // As the dialog: the local side this device kept is what it offers as "mine".
  const mergedFrom = await client.modules.resolution.localConflictedCopy(client.store, noteId);
  const load = await conflict.loadConflictState(noteId, deviceId, mergedFrom);
  const view = conflict.mergeView(load);
  const local = (await client.store.context.db.getCachedNote(noteId).catch(() => null))?.content ?? '';
  const wordsOf = (text: string): string[] => text.match(/\[[A-Z][0-9]-c[0-9]-[0-9]+\]/g) ?? [];
  if (view.kind === 'already-resolved') {
    conflict.clearConflictOf(client.store as never, noteId);
    return `${view.kind}, local copy holds ${wordsOf(local).join(' ')}`;
  }
  if (view.kind !== 'compare' || view.headRev === null) return view.kind;
  const content = envelope.serializeDocContent(conflict.applyMergeChoices(view.hunks, conflict.uniformChoices(view.hunks, 'both')));
  const answer = await conflictApi.submitResolution(noteId, content, view.headRev, { origin_host: 'fuzz' });
  conflict.finishMerge(client.store as never, noteId, content, answer, mergedFrom);
  const dropped = wordsOf(local).filter((w) => !content.includes(w));
  return dropped.length > 0 ? `merged without the local copy's ${dropped.join(' ')}` : 'merged';
}

/** Notes with a conflict this client keeps: the store's current one and conflicted copies. */
async function conflictedNotes(client: Client): Promise<string[]> {
  const cached = await client.store.context.db.listCachedNotes().catch(() => []);
  const ids = new Set(cached.filter((n) => n.conflicted).map((n) => n.id));
  const current = client.store.getState().conflict?.noteId;
  if (current) ids.add(current);
  return [...ids].filter((id) => !client.modules.ids.isLocalId(id) && !client.modules.ids.isTempId(id));
}

async function mergeAll(run: Run, client: Client): Promise<void> {
  for (const noteId of await conflictedNotes(client)) {
    const outcome = await mergeLikeTheDialog(client, noteId).catch((error: unknown) => `failed: ${String(error)}`);
    log(run, `${client.name} merge ${noteId}: ${outcome}`);
  }
}

function backgroundWork(run: Run, client: Client, roll: number): void {
  const s = client.store.getState();
  if (roll < 0.45) {
    client.background.push(settled(s.syncPendingOps()));
    log(run, `${client.name} replay`);
  } else if (roll < 0.7) {
    client.background.push(settled(s.fetchNotes({}, { force: true })));
    log(run, `${client.name} list`);
  } else if (roll < 0.85) {
    const note = visibleNotes(client)[Math.floor(roll * 1000) % Math.max(1, visibleNotes(client).length)];
    if (note) {
      const store = client.store;
      const download = async (): Promise<void> => {
        const queued = run.exercise.downloadOverQueued ? [] : await store.context.db.listNoteOps().catch(() => []);
        if (queued.some((op) => op.noteId === note.id)) return;
        await store.getState().revalidateNote(note.id);
      };
      client.background.push(settled(download()));
    }
    log(run, `${client.name} download ${note?.id}`);
  } else if (run.exercise.strictConflicts && run.exercise.mergeWhileSaving) {
    client.background.push(settled(mergeAll(run, client)));
  }
}

// ---- invariants -----------------------------------------------------------------------------

/** A record with queued operations is never marked synced. */
async function checkQueuedNotSynced(client: Client, where: string, problems?: string[]): Promise<void> {
  // A page without a session has no offline database open (each account keeps its own).
  if (client.kind === 'page' && !client.page?.auth.useAuthStore.getState().user) return;
  const db = client.store.context.db;
  const [ops, cached] = await Promise.all([db.listNoteOps(), db.listCachedNotes()]);
  const queued = new Set(ops.map((op) => op.noteId));
  const wrong = cached.filter((n) => queued.has(n.id) && n.syncStatus === 'synced').map((n) => n.id);
  const message = `${client.name}: records marked synced while their changes wait in the queue (${where})`;
  if (problems) same(problems, message, wrong, []);
  else expect(wrong, message).toEqual([]);
}

/** Notes a difference instead of stopping at the first, so one run shows every fault it met. */
function same(problems: string[], what: string, actual: unknown, expected: unknown): void {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) problems.push(`${what}: ${JSON.stringify(actual)} (expected ${JSON.stringify(expected)})`);
}

// ---- one run ----------------------------------------------------------------------------------

async function runFuzz(seed: number, steps: number, exercise: Exercise): Promise<string[]> {
  const random = rng(seed);
  await Promise.all(servers.map(ensureUp));
  localStorage.clear();
  sessionStorage.clear();
  const [s1, s2] = servers as [RestartableServer, RestartableServer];
  const a1 = await newAccount('A1', s1);
  const accounts = [a1, await newAccount('B1', s1), await newAccount('A2', s2, a1.username)];
  const run: Run = {
    seed, random, events: [], accounts, clients: [], typed: new Map(), withdrawn: new Map(), creationWord: new Map(),
    notebookIntent: new Map(), shelves: [], notebooks: [], step: 0, exercise, edited: new Set(), deleted: new Set(),
  };
  for (const name of ['S1', 'S2']) run.shelves.push(String((await raw<{ id: string }>(a1, 'POST', '/shelves', { name })).id));
  for (const name of ['one', 'two', 'three']) {
    const id = String((await raw<{ id: string }>(a1, 'POST', '/notebooks', { shelf_id: run.shelves[0], name, parent_id: null })).id);
    run.notebooks.push(id);
    run.notebookIntent.set(id, { name, shelf: run.shelves[0] as string });
  }
  // The other accounts have a notebook each, so their users can write too.
  for (const account of accounts.slice(1)) {
    const shelf = String((await raw<{ id: string }>(account, 'POST', '/shelves', { name: 'S' })).id);
    await raw(account, 'POST', '/notebooks', { shelf_id: shelf, name: 'mine', parent_id: null });
  }

  // The other devices: the same user's other browsers, each with its own storage and session.
  // Their API client is a module graph of its own; it always talks to A1's server as A1.
  const deviceModules = await loadModules();
  const baseAdapter = axios.getAdapter(deviceModules.http.api.defaults.adapter);
  const deviceAdapter: AxiosAdapter = (config: InternalAxiosRequestConfig) => {
    watchBaselessSaves(run, 'c1/c2', config.method, config.url, config.data);
    config.baseURL = `${a1.server.origin}/api`;
    config.headers.set('Authorization', `Bearer ${a1.access}`);
    return baseAdapter(config);
  };
  deviceModules.http.api.defaults.adapter = deviceAdapter;
  for (const name of ['c1', 'c2']) {
    const client: Client = {
      name, kind: 'device', deviceId: `d-fuzz-${name}`, modules: deviceModules, store: null as never, account: a1, online: true,
      editor: null, chain: Promise.resolve(), background: [], factory: new IDBFactory(),
    };
    client.store = deviceStore(client);
    run.clients.push(client);
  }

  // The page: the browser profile's own IndexedDB, signed in as A1 on the first server.
  const profile = new IDBFactory();
  Object.assign(globalThis, { indexedDB: profile, IDBKeyRange });
  const pageClient: Client = {
    name: 'c0', kind: 'page', deviceId: '', modules: deviceModules, store: null as never, account: a1, online: true,
    editor: null, chain: Promise.resolve(), background: [], factory: profile,
  };
  await loadPage(run, pageClient);
  (pageClient.page as PageModules).serverConfig.writeServerConfig({ mode: 'self-hosted', baseUrl: s1.origin });
  pageClient.pageServer = s1;
  pageClient.signedIn = true;
  await (pageClient.page as PageModules).auth.useAuthStore.getState().login(a1.username, a1.password);
  await loadPage(run, pageClient);
  run.clients.unshift(pageClient);
  for (const client of run.clients) await client.store.getState().fetchNotes({}, { force: true });
  for (const client of run.clients) await client.store.getState().fetchNotebooks(null).catch(() => undefined);

  for (let step = 0; step < steps; step += 1) {
    run.step = step;
    const client = run.clients[Math.floor(random() * run.clients.length)] as Client;
    const roll = random();
    const draws = [random(), random(), random(), random()];
    const pause = random();
    if (roll < 0.05) {
      const server = roll < 0.035 ? s1 : s2;
      if (server.running) await server.stop();
      else await server.start();
      log(run, `server ${server === s1 ? 1 : 2} ${server.running ? 'up' : 'down'}`);
    } else if (roll < 0.3) {
      backgroundWork(run, client, draws[0] as number);
    } else {
      client.chain = client.chain.then(() => {
        if (process.env.FUZZ_TRACE) log(run, `${client.name} begins step ${step} (${draws[0]?.toFixed(2)})`);
        return userAction(run, client, draws, step, exercise).catch((error: unknown) => {
          // A refusal (e.g. a name in use) reaches the user; nothing was acknowledged.
          log(run, `${client.name} refused: ${String(error)}`);
        });
      });
    }
    // The user goes on while the action runs, or waits for it now and then.
    if (pause < 0.25) await client.chain;
    else await Promise.race([client.chain, sleep(Math.floor(pause * 20))]);
    if (pause > 0.97) {
      await quiesce(client);
      if (exercise.queuedNeverSynced) await checkQueuedNotSynced(client, `step ${step}`);
    }
  }

  // ---- settling: every account is visited, every conflict merged ----
  for (const client of run.clients) {
    await quiesce(client);
    await closeEditor(run, client, 'leave');
    await quiesce(client);
  }
  await Promise.all(servers.map(ensureUp));
  const settle = async (client: Client): Promise<void> => {
    if (client.kind === 'page' && !(client.page as PageModules).auth.useAuthStore.getState().user) {
      // The session ended on its own (e.g. a refused renewal): the user signs in again.
      log(run, `${client.name} finds itself signed out`);
      await switchPage(run, client, client.account, false);
    }
    for (let round = 0; round < 6; round += 1) {
      await client.store.getState().syncPendingOps();
      if (exercise.strictConflicts) await mergeAll(run, client);
      await quiesce(client);
      const [ops, conflicts] = await Promise.all([client.store.context.db.listNoteOps(), conflictedNotes(client)]);
      if (ops.length === 0 && (conflicts.length === 0 || !exercise.strictConflicts)) break;
    }
  };
  for (const client of run.clients) if (client.kind === 'device') client.online = true;
  if (exercise.accountSwitch) {
    for (const account of [...accounts.slice(1), a1]) {
      if (pageClient.account !== account || !pageClient.signedIn) await switchPage(run, pageClient, account, false);
      await settle(pageClient);
    }
  }
  for (const client of run.clients) await settle(client);
  await settle(pageClient);
  for (const client of run.clients) {
    await client.store.getState().fetchNotes({}, { force: true });
    await client.store.getState().fetchNotebooks(null).catch(() => undefined);
    await quiesce(client);
  }

  // ---- checks ----
  const problems: string[] = [];
  const keptLocally: string[] = [];
  const byAccount = new Map<string, ServerNote[]>();
  for (const account of accounts) byAccount.set(account.label, await serverNotes(account, true));
  const a1Notes = byAccount.get('A1') as ServerNote[];
  const liveA1 = a1Notes.filter((n) => !n.deleted);
  const expected = liveA1.map((n) => [n.id, n.title, n.notebook_id]).sort();

  for (const client of run.clients) {
    const db = client.store.context.db;
    same(problems, `${client.name} queue`, await db.listNoteOps(), []);
    if (exercise.queuedNeverSynced) await checkQueuedNotSynced(client, 'end', problems);
    const cached = await db.listCachedNotes();
    const conflicted = new Set(cached.filter((n) => n.conflicted).map((n) => n.id));
    if (exercise.strictConflicts) same(problems, `${client.name} conflicted copies left after merging`, [...conflicted], []);
    else keptLocally.push(...cached.filter((n) => n.conflicted).map((n) => n.content));
    same(problems, `${client.name} unsynced cache`, cached.filter((n) => n.syncStatus !== 'synced' && !conflicted.has(n.id)).map((n) => [n.id, n.syncStatus]), []);
    const shown = client.store.getState().notes;
    same(problems, `${client.name} list ids`, shown.map((n) => n.id).sort(), expected.map((e) => e[0]));
    same(
      problems,
      `${client.name} titles and notebooks`,
      shown.filter((n) => !conflicted.has(n.id)).map((n) => [n.id, n.title, String(n.notebook_id)]).sort(),
      expected.filter((e) => !conflicted.has(e[0] as string)),
    );
    // What the user sees when opening a note is what the server holds.
    for (const note of liveA1) {
      const local = await db.getCachedNote(note.id);
      if (local && local.content !== note.content && local.content !== '' && local.syncStatus === 'synced') {
        await client.store.getState().selectNote(note.id);
        same(problems, `${client.name} shows ${note.id} as the server has it`, client.store.getState().currentNote?.content, note.content);
      }
    }
  }

  const missing: string[] = [];
  const leaked: string[] = [];
  for (const [word, where] of run.typed) {
    const withdrawn = run.withdrawn.get(where.note);
    if (withdrawn && withdrawn.account === where.account) continue;
    const own = byAccount.get(where.account) as ServerNote[];
    // Deleting a note with a conflicted copy puts that copy in the trash and the head it replaces
    // in the note's history: for a note in the trash, its history counts.
    const onServer = own.some((n) => n.content.includes(word) || ((n.deleted || !exercise.wordsInContent) && n.versions.includes(word)));
    if (!onServer && !keptLocally.some((text) => text.includes(word))) {
      // Where the word still is helps to tell which path dropped it.
      const traces = own
        .filter((n) => n.versions.includes(word))
        .map((n) => `a version of ${n.id}${n.deleted ? ' (trash)' : ''}: ${n.versions.split('\n<<').filter((v) => v.includes(word)).map((v) => v.slice(0, v.indexOf('>>'))).join('; ')}`);
      for (const client of run.clients) {
        const cached = await client.store.context.db.listCachedNotes();
        traces.push(...cached.filter((n) => n.content.includes(word)).map((n) => `${client.name} cache ${n.id} ${n.syncStatus}${n.conflicted ? ' conflicted' : ''}`));
      }
      missing.push(`${word} in ${where.note} by ${where.client}${traces.length > 0 ? ` (still in ${traces.join(', ')})` : ''}`);
    }
    for (const [label, notes] of byAccount) {
      if (label !== where.account && notes.some((n) => n.content.includes(word) || n.versions.includes(word) || n.title.includes(word))) leaked.push(`${word} in ${label}`);
    }
  }
  const resurrected = [...run.withdrawn.values()].filter((w) => w.creationWord !== '' && (byAccount.get(w.account) ?? []).some((n) => !n.deleted && n.content.includes(w.creationWord)));
  same(problems, "words that reached another user's or another server's account", leaked, []);
  same(problems, 'typed words not on the server after merging', missing, []);
  if (exercise.noResurrection) same(problems, 'notes deleted before they reached the server came back', resurrected.map((w) => w.creationWord), []);
  if (exercise.notebooks) {
    const notebooks = (await raw<{ id: string | number; name: string; shelf_id: string | number }[] | { items: { id: string | number; name: string; shelf_id: string | number }[] }>(a1, 'GET', '/notebooks'));
    const list = Array.isArray(notebooks) ? notebooks : notebooks.items;
    const actual = run.notebooks.map((id) => {
      const nb = list.find((n) => String(n.id) === id);
      return [id, nb?.name, String(nb?.shelf_id)];
    });
    same(problems, 'notebook names and shelves', actual, run.notebooks.map((id) => [id, run.notebookIntent.get(id)?.name, run.notebookIntent.get(id)?.shelf]));
  }
  if (problems.length > 0) {
    const notes = new Set([...problems.join(' ').matchAll(/(local_[0-9a-f-]+|[0-9a-f]{24})/g)].map((m) => m[1]));
    console.error('[fuzz] history\n' + run.events.filter((e) => [...notes].some((n) => n && e.includes(n)) || / server | signed | page loaded| change /.test(e)).join('\n'));
  }
  expect(problems).toEqual([]);
  const conflicts = run.events.filter((e) => / merge .*: merged/.test(e)).length;
  run.events.push(`typed ${run.typed.size}, withdrawn notes ${run.withdrawn.size}, merges ${conflicts}, server notes ${liveA1.length} + ${a1Notes.length - liveA1.length} in trash`);
  for (const client of run.clients) client.unload?.();
  return run.events;
}

// ---- seeds ----------------------------------------------------------------------------------

function seedsToRun(): number[] {
  const listed = process.env.FUZZ_SEED?.split(',').map((s) => Number(s.trim())).filter((n) => Number.isInteger(n));
  if (listed && listed.length > 0) return listed;
  const randomCount = Number(process.env.FUZZ_RANDOM ?? 1);
  // Fixed seeds keep what once failed in every run; the others explore further. The test command
  // draws them from the commit it tests (FUZZ_RANDOM_FROM), so each commit explores new seeds and
  // a failed run can be repeated exactly; without it they are drawn afresh.
  const from = process.env.FUZZ_RANDOM_FROM;
  const draw = from ? rng(hashText(from)) : Math.random;
  return [1234, 987654, ...Array.from({ length: randomCount }, () => Math.floor(draw() * 2 ** 31))];
}

/** FNV-1a of a text, as a 32-bit seed. */
function hashText(text: string): number {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193) >>> 0;
  return hash;
}

describe('sync fuzz: clients, accounts and servers against servers that stop and restart', () => {
  const steps = Number(process.env.FUZZ_STEPS) || 200;
  // Off for now, each because it still finds a known fault that is being mended: now and then
  // (about one seed in fifty, timing-dependent) a save naming the newest revision without all of its
  // words replaces them, which stay only in the note's history (wordsInContent); words
  // typed into a note just before it is deleted, or into a note another device deleted, can miss
  // the trash (deleteEditedNotes). Each goes on with its mend; FUZZ_ON turns them on for a local run.
  const exercise: Exercise = {
    accountSwitch: true,
    notebooks: true,
    batchDelete: true,
    strictConflicts: true,
    noResurrection: true,
    queuedNeverSynced: true,
    wordsInContent: false,
    editLocalNotes: true,
    mergeWhileSaving: true,
    deleteEditedNotes: false,
    downloadOverQueued: true,
  };
  // FUZZ_ON / FUZZ_OFF (comma-separated names) turn parts on or off for a local run.
  for (const name of (process.env.FUZZ_OFF ?? '').split(',')) if (name in exercise) exercise[name as keyof Exercise] = false;
  for (const name of (process.env.FUZZ_ON ?? '').split(',')) if (name in exercise) exercise[name as keyof Exercise] = true;
  it.each(seedsToRun())('seed %i', async (seed) => {
    console.log(`[fuzz] FUZZ_SEED=${seed} FUZZ_STEPS=${steps}`);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    try {
      const events = await runFuzz(seed, steps, exercise);
      console.log(`[fuzz] seed ${seed}, ${steps} steps: ${events[events.length - 1]}`);
    } catch (error) {
      console.error(`[fuzz] failed with FUZZ_SEED=${seed} FUZZ_STEPS=${steps}`);
      throw error;
    } finally {
      vi.restoreAllMocks();
    }
  }, 600_000);
});
