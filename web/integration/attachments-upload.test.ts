// Attachment uploads against the real stand-in server over HTTP: the chunked protocol across a
// server crash, chunks damaged on the way, and the pending queue of a page that was closed while
// the server was away, through the page's own session, offline layer and IndexedDB.
import { createHash, randomBytes } from 'node:crypto';
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import type { InternalAxiosRequestConfig } from 'axios';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { authApi } from '../core/api/clients/auth';
import { notebookApi, shelfApi } from '../core/api/clients/library';
import { api } from '../core/api/http';
import { getAccessToken, setTokens } from '../core/api/tokens';
import { parseNoteContent } from '../core/content/envelope';
import type { DocNode } from '../core/content/doc';
import { ResumableUploadError } from '../core/uploads/errors';
import { readBlobBytes } from '../core/uploads/hash';
import { resumableUpload } from '../core/uploads/resumable';
import { RestartableServer } from './restartable-server';
import { resetPage, uniqueName } from './session';

const MiB = 1024 * 1024;
const CHUNK = MiB;
const server = new RestartableServer({ TAVRIN_UPLOAD_CHUNK_SIZE: String(CHUNK) });
const sha = (bytes: Uint8Array): string => createHash('sha256').update(bytes).digest('hex');

beforeAll(() => server.start());
afterAll(() => server.dispose());

let browserOnline = true;

beforeEach(async () => {
  resetPage();
  window.__TAVRIN_API_BASE__ = server.origin;
  browserOnline = true;
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('IDBKeyRange', IDBKeyRange);
  vi.spyOn(navigator, 'onLine', 'get').mockImplementation(() => browserOnline);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  await server.start();
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function signUp(): Promise<{ username: string; notebook: string }> {
  const username = uniqueName('uploader');
  const answer = await authApi.register({ username, password: 'upload-pass-1', language: 'en-US' });
  setTokens(answer.access_token, answer.refresh_token);
  const shelf = String((await shelfApi.create<{ id: string }>({ name: 'main' })).id);
  const notebook = String((await notebookApi.create<{ id: string }>({ shelf_id: shelf, name: 'home', parent_id: null })).id);
  return { username, notebook };
}

/** GET straight from the server with the stored token (not through the code under test). */
async function fromServer(path: string): Promise<Response> {
  return fetch(`${server.origin}/api${path}`, { headers: { Authorization: `Bearer ${getAccessToken()}` } });
}

async function storedHash(id: string): Promise<{ meta: string; bytes: string; size: number }> {
  const meta = (await (await fromServer(`/attachments/${id}/meta`)).json()) as { sha256: string; size: number };
  const bytes = new Uint8Array(await (await fromServer(`/attachments/${id}`)).arrayBuffer());
  return { meta: meta.sha256, bytes: sha(bytes), size: meta.size };
}

interface Sent {
  url: string;
  status: number | 'no answer';
}

/** Records each chunk PUT with its answer; `before` may change or delay a request on its way. */
function watchChunks(before?: (config: InternalAxiosRequestConfig, index: number) => Promise<void> | void): { sent: Sent[]; stop: () => void } {
  const sent: Sent[] = [];
  const index = (url: string | undefined): number => Number((url ?? '').split('/').at(-1));
  const isChunk = (config: InternalAxiosRequestConfig | undefined): boolean => config?.method === 'put' && /\/resumable\/[^/]+\/\d+$/.test(config.url ?? '');
  const req = api.interceptors.request.use(async (config) => {
    if (isChunk(config)) await before?.(config, index(config.url));
    return config;
  });
  const res = api.interceptors.response.use(
    (response) => {
      if (isChunk(response.config)) sent.push({ url: response.config.url!, status: response.status });
      return response;
    },
    (error: { config?: InternalAxiosRequestConfig; response?: { status: number } }) => {
      if (isChunk(error.config)) sent.push({ url: error.config!.url!, status: error.response?.status ?? 'no answer' });
      throw error;
    },
  );
  return {
    sent,
    stop: () => {
      api.interceptors.request.eject(req);
      api.interceptors.response.eject(res);
    },
  };
}
const chunkIndexes = (sent: Sent[]): number[] => sent.map((s) => Number(s.url.split('/').at(-1)));

describe('chunked uploads over HTTP', () => {
  it('resumes after the server was killed mid-upload, from the last chunk it acknowledged', async () => {
    await signUp();
    const bytes = new Uint8Array(randomBytes(24 * MiB + 12_345));
    const file = new File([bytes], 'recording.webm', { type: 'video/webm' });
    const id = `a_${randomBytes(16).toString('hex')}`;
    const chunks = Math.ceil(file.size / CHUNK);

    let killed = false;
    const first = watchChunks(async (_config, index) => {
      if (index === 10 && !killed) {
        killed = true;
        await server.stop();
      }
    });
    const error = await resumableUpload({ file, id, noteId: null }).catch((e: unknown) => e);
    first.stop();
    expect(error).toBeInstanceOf(ResumableUploadError);
    expect(error).toMatchObject({ phase: 'chunk', chunkIndex: 10, totalChunks: chunks });
    expect(first.sent.filter((s) => s.status === 200).map((s) => chunkIndexes([s])[0])).toEqual([...Array(10).keys()]);
    expect(first.sent.slice(10).map((s) => s.status)).toEqual(['no answer', 'no answer', 'no answer']);
    expect((await fromServer(`/attachments/${id}/meta`).catch(() => null))).toBeNull(); // the server is down

    await server.start();
    const second = watchChunks();
    const progress: number[] = [];
    const done = await resumableUpload({ file, id, noteId: null, onProgress: (p) => progress.push(p) });
    second.stop();
    expect(done).toEqual({ id, size: file.size });
    expect(chunkIndexes(second.sent)).toEqual(Array.from({ length: chunks - 10 }, (_, i) => i + 10));
    expect(second.sent.every((s) => s.status === 200)).toBe(true);
    expect(progress.at(-1)).toBe(100);
    expect(await storedHash(id)).toEqual({ meta: sha(bytes), bytes: sha(bytes), size: file.size });
  });

  it('a chunk damaged on its way is refused by its hash and sent again', async () => {
    await signUp();
    const bytes = new Uint8Array(randomBytes(3 * MiB + 7));
    const file = new File([bytes], 'scan.pdf', { type: 'application/pdf' });
    const id = `a_${randomBytes(16).toString('hex')}`;
    let damaged = false;
    const watch = watchChunks(async (config, index) => {
      if (index === 2 && !damaged) {
        damaged = true;
        const copy = new Uint8Array(await readBlobBytes(config.data as Blob));
        copy[100] = copy[100]! ^ 0xff;
        config.data = new Blob([copy]);
      }
    });
    const done = await resumableUpload({ file, id });
    watch.stop();
    expect(done).toEqual({ id, size: file.size });
    expect(watch.sent.map((s) => [chunkIndexes([s])[0], s.status])).toEqual([
      [0, 200],
      [1, 200],
      [2, 400],
      [2, 200],
      [3, 200],
    ]);
    expect(await storedHash(id)).toEqual({ meta: sha(bytes), bytes: sha(bytes), size: file.size });
  });

  it('chunks that do not make the announced file are never kept as it', async () => {
    await signUp();
    const bytes = new Uint8Array(randomBytes(2 * MiB + 1));
    const id = `a_${randomBytes(16).toString('hex')}`;
    // Damaged before its own hash was taken: the chunk passes, the whole file does not.
    const watch = watchChunks(async (config, index) => {
      if (index !== 1) return;
      const copy = new Uint8Array(await readBlobBytes(config.data as Blob));
      copy[0] = copy[0]! ^ 0xff;
      config.data = new Blob([copy]);
      config.headers.set('X-Chunk-Sha256', sha(copy));
    });
    const error = await resumableUpload({ file: new File([bytes], 'x.bin'), id }).catch((e: unknown) => e);
    watch.stop();
    expect(error).toMatchObject({ phase: 'complete' });
    expect((error as ResumableUploadError).describe()).toBe('上传失败(合并分片:HTTP 400)');
    expect((await fromServer(`/attachments/${id}/meta`)).status).toBe(404);
  });
});

describe('pending attachments across a closed window and an absent server', () => {
  /** A fresh load of the page's modules over the same IndexedDB and storage, as a reload does. */
  async function loadPage() {
    vi.resetModules();
    const session = await import('../core/stores/session');
    const notes = await import('../core/stores/notes');
    const images = await import('../core/images');
    const drain = await import('../core/images/drain');
    const envelope = await import('../core/content/envelope');
    session.sessionEnvironment.reload = () => undefined;
    session.sessionEnvironment.attempts = 1;
    images.installInlineImages();
    await session.useAuthStore.getState().init();
    return { session, notes, store: notes.useNotesStore, images, drain, envelope };
  }

  /** A data URL of `length` random bytes (its type says PNG; the server stores any bytes). */
  const png = (length: number): string => `data:image/png;base64,${randomBytes(length).toString('base64')}`;
  const imageSources = (node: DocNode): string[] => [...(node.type === 'image' ? [String(node.attrs?.src)] : []), ...(node.content ?? []).flatMap(imageSources)];
  const attachmentNodes = (node: DocNode): DocNode[] => [...(node.type === 'attachment' ? [node] : []), ...(node.content ?? []).flatMap(attachmentNodes)];

  it('three pictures and a file added offline reach the server after a reload; the note refers to attachments only', async () => {
    const { notebook } = await signUp();
    let page = await loadPage();
    const noteId = String((await page.store.getState().createNote(notebook, { title: 'Trip', content: '' })).id);
    await page.store.getState().selectNote(noteId);

    // The server goes away.
    await server.stop();
    browserOnline = false;

    // Two large pictures behind handles (as pasted), one small one inline, and a file card.
    const { images } = page;
    images.setImageRegistryNote(noteId);
    const large = [png(60_000), png(80_000)];
    const handles = large.map((data) => images.registerInlineImage(data));
    const small = png(3_000);
    const fileBytes = new Uint8Array(randomBytes(200_000));
    const fileId = images.newClientAttachmentId();
    await images.putCachedBlob(fileId, new Blob([fileBytes], { type: 'application/pdf' }), 'application/pdf');
    await images.putPendingAttachment({ id: fileId, noteId, filename: 'plan.pdf', mime: 'application/pdf', size: fileBytes.length, createdAt: Date.now() });
    const editorDoc: DocNode = {
      type: 'doc',
      content: [
        { type: 'paragraph', content: [{ type: 'text', text: 'day one' }] },
        ...handles.map((src) => ({ type: 'image', attrs: { src } })),
        { type: 'image', attrs: { src: small } },
        { type: 'attachment', attrs: { src: `attachment:${fileId}`, name: 'plan.pdf', mime: 'application/pdf', size: fileBytes.length, pending: true, autoUpload: true } },
      ],
    };
    // The save path: pictures held as data become (queued) attachments, then the note is saved.
    await images.externalizeNoteImages(editorDoc, noteId);
    const content = page.envelope.serializeDocContent(editorDoc);
    expect(content).not.toContain('"ref:');
    await page.store.getState().updateNote(noteId, { content });
    expect(page.store.getState().hasPending).toBe(true);
    const queued = await images.listPendingAttachments();
    expect(queued.map((r) => r.kind ?? 'file').sort()).toEqual(['file', 'image-externalize', 'image-externalize']);

    // The window closes and opens again; the server is still away, so a drain leaves everything queued.
    page = await loadPage();
    expect((await page.images.listPendingAttachments()).map((r) => r.id).sort()).toEqual(queued.map((r) => r.id).sort());
    expect(await page.drain.drainPendingAttachments()).toEqual({ uploaded: 0 });
    expect((await page.images.listPendingAttachments()).every((r) => typeof r.lastError === 'string' && r.lastError !== '')).toBe(true);

    // The server returns: the queued note goes up (its small inline picture moved to the queue
    // first), then the drain uploads every file.
    await server.start();
    browserOnline = true;
    await page.store.getState().syncPendingOps();
    expect(page.store.getState().hasPending).toBe(false);
    expect(await page.drain.drainPendingAttachments()).toEqual({ uploaded: 4 });
    expect(await page.images.listPendingAttachments()).toEqual([]);

    const stored = (await (await fromServer(`/notes/${noteId}`)).json()) as { content: string };
    expect(stored.content).not.toContain('data:image');
    expect(stored.content).not.toContain('ref:');
    const doc = parseNoteContent(stored.content).json!;
    const sources = imageSources(doc);
    expect(sources).toHaveLength(3);
    const expected = [...large, small].map((data) => sha(Buffer.from(data.slice(data.indexOf(',') + 1), 'base64')));
    const got: string[] = [];
    for (const src of sources) {
      expect(src).toMatch(/^attachment:a_[0-9a-f]{32}$/);
      got.push((await storedHash(src.slice('attachment:'.length))).bytes);
    }
    expect(got).toEqual(expected);
    expect(await storedHash(fileId)).toMatchObject({ bytes: sha(fileBytes), size: fileBytes.length });
    // The file card is no longer marked as waiting.
    expect(attachmentNodes(doc).map((n) => n.attrs?.pending)).toEqual([false]);
  });

  it('a picture the server lost is uploaded again from the cache of this device', async () => {
    const { notebook } = await signUp();
    const page = await loadPage();
    const noteId = String((await page.store.getState().createNote(notebook, { title: 'Album', content: '' })).id);
    const kept = new Uint8Array(randomBytes(50_000));
    const lost = new Uint8Array(randomBytes(70_000));
    const keptId = page.images.newClientAttachmentId();
    const lostId = page.images.newClientAttachmentId();
    const { attachmentApi } = await import('../core/api/clients/attachments');
    for (const [id, bytes] of [[keptId, kept], [lostId, lost]] as const) {
      await attachmentApi.uploadWithId(id, new File([bytes], 'p.png', { type: 'image/png' }), noteId);
      await page.images.putCachedBlob(id, new Blob([bytes], { type: 'image/png' }), 'image/png');
    }
    await attachmentApi.delete(lostId);
    const content = page.envelope.serializeDocContent({ type: 'doc', content: [{ type: 'image', attrs: { src: `attachment:${keptId}` } }, { type: 'image', attrs: { src: `attachment:${lostId}` } }] });
    const { reconcileNoteImages } = await import('../core/images/reconcile');
    expect(await reconcileNoteImages(noteId, content)).toEqual({ checked: 2, repaired: 1, missingLocally: 0, undetermined: 0, failed: [] });
    expect(await storedHash(lostId)).toEqual({ meta: sha(lost), bytes: sha(lost), size: lost.length });
    expect(await reconcileNoteImages(noteId, content)).toEqual({ checked: 2, repaired: 0, missingLocally: 0, undetermined: 0, failed: [] });
  });

  it("one user's pending files never go up with another user's token; they go up when their owner signs in again", async () => {
    const alice = await signUp();
    let page = await loadPage();
    const aliceFile = new Uint8Array(randomBytes(40_000));
    const aliceId = page.images.newClientAttachmentId();
    await page.images.putCachedBlob(aliceId, new Blob([aliceFile], { type: 'image/png' }), 'image/png');
    await page.images.putPendingAttachment({ id: aliceId, noteId: null, filename: 'a.png', mime: 'image/png', size: aliceFile.length, createdAt: Date.now(), kind: 'image-externalize' });

    // Bob signs in on the same profile: his drain finds an empty queue and sends nothing.
    await page.session.useAuthStore.getState().logout();
    page = await loadPage();
    const bob = uniqueName('bob');
    await page.session.useAuthStore.getState().register({ username: bob, password: 'upload-pass-1', language: 'en-US' });
    page = await loadPage();
    expect(page.session.useAuthStore.getState().user?.username).toBe(bob);
    expect(await page.images.listPendingAttachments()).toEqual([]);
    expect(await page.images.getCachedBlob(aliceId)).toBeNull();
    expect(await page.drain.drainPendingAttachments()).toEqual({ uploaded: 0 });
    expect((await fromServer(`/attachments/${aliceId}/meta`)).status).toBe(404);

    // Alice again: her file goes up to her account.
    await page.session.useAuthStore.getState().logout();
    page = await loadPage();
    await page.session.useAuthStore.getState().login(alice.username, 'upload-pass-1');
    page = await loadPage();
    expect(await page.drain.drainPendingAttachments()).toEqual({ uploaded: 1 });
    expect(await storedHash(aliceId)).toEqual({ meta: sha(aliceFile), bytes: sha(aliceFile), size: aliceFile.length });
  });
});
