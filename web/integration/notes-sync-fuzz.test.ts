// Several clients (notes stores over separate IndexedDB databases) make random changes while the
// server is stopped and started again at random points. At the end every client agrees with the
// server, and every edit a client acknowledged is on the server or in a kept conflicted copy.
// Reproduce a failure with FUZZ_SEED=<seed printed> (and FUZZ_STEPS to change the length).
import { IDBFactory } from 'fake-indexeddb';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { authApi } from '../core/api/clients/auth';
import { notebookApi, shelfApi } from '../core/api/clients/library';
import { noteApi } from '../core/api/clients/notes';
import { setTokens } from '../core/api/tokens';
import { createOfflineDb, type OfflineDb } from '../core/offline/db';
import { isTempId } from '../core/offline/ids';
import { createNotesStore, serverIdOf, type NotesStore } from '../core/stores/notes/store';
import { RestartableServer } from './restartable-server';
import { uniqueName } from './session';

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

interface Client {
  name: string;
  db: OfflineDb;
  store: NotesStore;
}

const server = new RestartableServer();

beforeAll(async () => {
  await server.start();
});

afterAll(async () => {
  await server.dispose();
});

async function runFuzz(seed: number, steps: number, clientCount: number): Promise<string[]> {
  const random = rng(seed);
  const pick = <T,>(items: readonly T[]): T | undefined => items[Math.floor(random() * items.length)];
  const events: string[] = [];
  if (!server.running) await server.start();
  window.__TAVRIN_API_BASE__ = server.origin;
  localStorage.clear();
  const account = await authApi.register({ username: uniqueName('fuzz'), password: 'fuzz-pass-1', language: 'en-US' });
  setTokens(account.access_token, account.refresh_token);
  const shelf = await shelfApi.create<{ id: string }>({ name: 'fuzz' });
  const notebooks: string[] = [];
  for (const name of ['one', 'two', 'three']) notebooks.push(String((await notebookApi.create<{ id: string }>({ shelf_id: shelf.id, name, parent_id: null })).id));

  const clients: Client[] = Array.from({ length: clientCount }, (_, i) => {
    const factory = new IDBFactory();
    const db = createOfflineDb({ factory: () => factory });
    // Each client is its own device and page, so the server keeps their saves and conflicts apart.
    return { name: `c${i}`, db, store: createNotesStore({ db, isOnline: () => true, clientId: () => `c-fuzz${i}`, deviceId: () => `d-fuzz${i}` }) };
  });
  const acked = new Map<string, string>();
  const withdrawn = new Set<string>();
  const background: Promise<unknown>[] = [];

  for (let step = 0; step < steps; step += 1) {
    const client = pick(clients) as Client;
    const s = client.store.getState();
    const notes = s.notes.filter((n) => !isTempId(n.id));
    const roll = random();
    const token = `${client.name}-${step}`;
    try {
      if (roll < 0.06) {
        if (server.running) await server.stop();
        else await server.start();
        events.push(`${step} server ${server.running ? 'up' : 'down'}`);
      } else if (roll < 0.2 || notes.length === 0) {
        const note = await s.createNote(pick(notebooks) as string, { title: `t ${token}`, content: `<p>${token}</p>` });
        acked.set(token, `create ${note.id}`);
        events.push(`${step} ${client.name} create ${note.id}`);
      } else if (roll < 0.55) {
        const target = pick(notes);
        if (!target) continue;
        await s.selectNote(target.id);
        const open = client.store.getState().currentNote;
        if (!open || open.id !== target.id || client.store.getState().contentLoading) continue;
        // As the editor saves: the content, its base revision when known, and the device.
        const patch: Record<string, unknown> = { content: `${open.content}<p>${token}</p>`, device_id: `d-fuzz${clients.indexOf(client)}` };
        if (typeof open.baseRev === 'number') patch.base_rev = open.baseRev;
        await s.updateNote(open.id, patch);
        acked.set(token, `edit ${open.id}`);
        events.push(`${step} ${client.name} edit ${open.id}`);
      } else if (roll < 0.65) {
        const target = pick(notes);
        if (target) await s.updateNote(target.id, { title: `t ${token}` });
        events.push(`${step} ${client.name} title ${target?.id}`);
      } else if (roll < 0.75) {
        const target = pick(notes);
        if (target) await s.moveNoteToNotebook(target.id, pick(notebooks) as string);
        events.push(`${step} ${client.name} move ${target?.id}`);
      } else if (roll < 0.83) {
        const target = pick(notes);
        // A note deleted before it ever reached the server takes its edits with it, by the user's choice.
        if (target && target.id.startsWith('local_') && !serverIdOf(client.store, target.id)) withdrawn.add(target.id);
        if (target) await s.deleteNote(target.id);
        events.push(`${step} ${client.name} delete ${target?.id}`);
      } else if (roll < 0.93) {
        // Replays and list fetches run beside the next steps, so the server may stop under them.
        background.push(s.syncPendingOps().catch(() => undefined));
        events.push(`${step} ${client.name} drain`);
      } else {
        background.push(s.fetchNotes({}, { force: true }).catch(() => undefined));
        events.push(`${step} ${client.name} fetch`);
      }
    } catch (error) {
      // A refusal (e.g. 409 on a stale base) reaches the user; that edit was never acknowledged.
      events.push(`${step} ${client.name} refused: ${String(error)}`);
    }
  }

  await Promise.all(background);
  await server.start();
  for (let round = 0; round < 6; round += 1) {
    for (const client of clients) await client.store.getState().syncPendingOps();
    const left = await Promise.all(clients.map((c) => c.db.listNoteOps()));
    if (left.every((ops) => ops.length === 0)) break;
  }
  for (const client of clients) {
    expect(await client.db.listNoteOps(), `${client.name} queue`).toEqual([]);
    await client.store.getState().fetchNotes({}, { force: true });
  }

  const live = (await noteApi.list<{ id: string; title: string; notebook_id: string }>()).items;
  const trashed = (await noteApi.list<{ id: string }>({ trash: true })).items;
  const contents = await Promise.all([...live, ...trashed].map(async (n) => (await noteApi.get<{ content: string }>(String(n.id))).content ?? ''));
  // A refused save is kept by the server as a version of its note: that counts as on the server.
  const versionTexts = await Promise.all(
    [...live, ...trashed].map(async (n) => {
      const versions = await noteApi.getVersions<{ items: { id: string }[] }>(String(n.id));
      const texts = await Promise.all(versions.items.map((v) => noteApi.getVersion<{ content: string }>(String(n.id), String(v.id)).then((r) => r.content, () => '')));
      return texts.join('\n');
    }),
  );
  const serverText = [...contents, ...versionTexts].join('\n');
  const expected = live.map((n) => [String(n.id), n.title, String(n.notebook_id)]).sort();

  const kept: string[] = [];
  for (const client of clients) {
    const cached = await client.db.listCachedNotes();
    const conflicted = new Set(cached.filter((n) => n.conflicted).map((n) => n.id));
    kept.push(...cached.filter((n) => n.conflicted).map((n) => n.content));
    const shown = client.store.getState().notes;
    const extra = shown.filter((n) => !expected.some((e) => e[0] === n.id));
    if (extra.length > 0) console.error('[fuzz] extra in', client.name, extra.map((n) => [n.id, n.syncStatus, n.is_deleted]), cached.filter((c) => extra.some((n) => n.id === c.id)).map((c) => [c.id, c.syncStatus, c.is_deleted]), events.filter((e) => extra.some((n) => e.includes(n.id))));
    expect(shown.map((n) => n.id).sort(), `${client.name} list ids`).toEqual(expected.map((e) => e[0]));
    const shownFields = shown.filter((n) => !conflicted.has(n.id)).map((n) => [n.id, n.title, String(n.notebook_id)]).sort();
    expect(shownFields, `${client.name} titles and notebooks`).toEqual(expected.filter((e) => !conflicted.has(e[0] as string)));
    expect(cached.filter((n) => n.syncStatus !== 'synced' && !n.conflicted), `${client.name} unsynced cache`).toEqual([]);
  }
  const missing = [...acked.keys()].filter((token) => !withdrawn.has(acked.get(token)?.split(' ')[1] ?? '') && !serverText.includes(`<p>${token}</p>`) && !kept.some((text) => text.includes(`<p>${token}</p>`)));
  if (missing.length > 0) {
    const notes = new Set(missing.map((token) => acked.get(token)?.split(' ')[1]));
    console.error('[fuzz] missing', missing.map((t) => `${t}: ${acked.get(t)}`), events.filter((e) => [...notes].some((n) => n && e.includes(n)) || / server /.test(e)));
  }
  expect(missing, 'acknowledged edits missing').toEqual([]);
  events.push(`acknowledged ${acked.size}, withdrawn notes ${withdrawn.size}, conflicted copies ${kept.length}, server notes ${live.length} + ${trashed.length} in trash`);
  return events;
}

describe('sync fuzz: clients against a server that stops and restarts', () => {
  const seeds = process.env.FUZZ_SEED ? [Number(process.env.FUZZ_SEED)] : [1, 2, 3].map(() => Math.floor(Math.random() * 2 ** 31));
  const steps = Number(process.env.FUZZ_STEPS) || 300;
  it.each(seeds)('seed %i', async (seed) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    try {
      const events = await runFuzz(seed, steps, 3);
      console.log(`[fuzz] seed ${seed}, ${steps} steps: ${events[events.length - 1]}`);
    } catch (error) {
      console.error(`[fuzz] failed with FUZZ_SEED=${seed} FUZZ_STEPS=${steps}`);
      throw error;
    } finally {
      vi.restoreAllMocks();
    }
  }, 300_000);
});
