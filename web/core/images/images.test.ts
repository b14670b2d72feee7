// @vitest-environment jsdom
// The open note's pictures, the blob cache, the pending queue and its drain, over the page's own
// offline scoping (fake IndexedDB) and a fake server.
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import type { AxiosAdapter } from 'axios';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api/http';
import { fakeAdapter, type Reply, type SeenRequest } from '../api/test-adapter';
import { parseNoteContent, serializeDocContent } from '../content/envelope';
import type { DocNode } from '../content/doc';
import { setOfflineOwnerId } from '../offline/page';
import { LAN_ACTIVE_EVENT } from '../platform/events';
import {
  attachmentSrcToRefs,
  bindImageRef,
  boundAttachmentId,
  explainMissingImage,
  externalizeNoteImages,
  imageDownloadLoad,
  loadInlineImage,
  refsToAttachmentSrc,
  setImageRegistryNote,
} from './bindings';
import { drainPendingAttachments, flipNotePendingAttr, isMeetingPopout, startPendingAttachmentRetryLoop, stopPendingAttachmentRetryLoop } from './drain';
import { dataUrlToFile, imageExtension, isClientAttachmentId, newClientAttachmentId } from './ids';
import { installInlineImages, uninstallInlineImages } from './install';
import { attachmentStores, getCachedBlob, hasPendingAttachment, listPendingAttachments, putCachedBlob, putPendingAttachment } from './local';
import { queueDataUrlImage, slimInlineImages } from './queue';
import { registerInlineImage, resetInlineImageRegistry, resolveInlineImage } from './registry';

const PNG_1PX = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const image = (src: string): DocNode => ({ type: 'image', attrs: { src } });
const doc = (...content: DocNode[]): DocNode => ({ type: 'doc', content });
const sources = (node: DocNode): unknown[] => [...(node.type === 'image' ? [node.attrs?.src] : []), ...(node.content ?? []).flatMap(sources)];

type Route = (request: SeenRequest) => Reply | Promise<Reply>;
let route: Route;
let seen: SeenRequest[];
let owner = 0;

beforeEach(() => {
  localStorage.clear();
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('IDBKeyRange', IDBKeyRange);
  owner += 1;
  setOfflineOwnerId(`user-${owner}`);
  resetInlineImageRegistry();
  setImageRegistryNote(null);
  installInlineImages();
  route = () => ({ status: 404 });
  const fake = fakeAdapter((request) => route(request));
  seen = fake.seen;
  api.defaults.adapter = fake.adapter as AxiosAdapter;
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  uninstallInlineImages();
  stopPendingAttachmentRetryLoop();
  attachmentStores.close();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const uploads = (): SeenRequest[] => seen.filter((r) => r.method === 'POST' && r.url === '/attachments');
const formOf = (request: SeenRequest): FormData => request.body as FormData;

describe('ids and data URLs', () => {
  it.each([
    ['a_' + 'f'.repeat(32), true],
    ['a_abcdef', true],
    ['a_abcde', false],
    ['a_' + 'x'.repeat(63), false],
    ['a_abc/def', false],
    ['b_abcdefgh', false],
    ['42', false],
  ])('%s is client-made: %s', (id, made) => {
    expect(isClientAttachmentId(id)).toBe(made);
  });

  it('makes "a_" ids from a UUID without dashes', () => {
    const id = newClientAttachmentId();
    expect(id).toMatch(/^a_[0-9a-f]{32}$/);
    expect(isClientAttachmentId(id)).toBe(true);
  });

  it.each([
    ['image/png', 'png'],
    ['image/svg+xml', 'svgxml'],
    ['image/jpeg;charset=x', 'jpeg'],
    ['image/', 'png'],
    ['image/x/y', 'x'],
    ['text/plain', 'png'],
  ])('extension of %s is %s', (type, extension) => {
    expect(imageExtension(type)).toBe(extension);
  });

  it('decodes data URLs into files, and refuses broken ones', async () => {
    const file = dataUrlToFile(PNG_1PX, 'image-x')!;
    expect([file.name, file.type, file.size]).toEqual(['image-x.png', 'image/png', 70]);
    expect(dataUrlToFile('data:image/png;base64,@@@', 'x')).toBeNull();
    expect(dataUrlToFile('not a data url', 'x')).toBeNull();
  });
});

describe('uploads before a save', () => {
  it('uploads pictures held only as data; the saved note refers to the attachment', async () => {
    setImageRegistryNote('n1');
    const handle = registerInlineImage(PNG_1PX);
    route = (r) => (r.url === '/attachments' ? { status: 201, body: { id: 'srv1', filename: 'x.png', mime_type: 'image/png', size: 70, url: 'attachment:srv1' } } : { status: 404 });
    const editorDoc = doc(image(handle), image(handle), image('data:image/png;base64,AAAA'));
    await Promise.all([externalizeNoteImages(editorDoc, 'n1'), externalizeNoteImages(editorDoc, 'n1')]);
    expect(uploads()).toHaveLength(1); // one upload per handle, shared by both calls
    expect(formOf(uploads()[0]!).get('note_id')).toBe('n1');
    expect((formOf(uploads()[0]!).get('file') as File).name).toBe(`image-${handle.slice(4)}.png`);
    expect(boundAttachmentId(handle)).toBe('srv1');
    await vi.waitFor(async () => expect((await getCachedBlob('srv1'))?.size).toBe(70));
    const stored = serializeDocContent(editorDoc);
    expect(sources(parseNoteContent(stored).json!)).toEqual(['attachment:srv1', 'attachment:srv1', 'data:image/png;base64,AAAA']);
    expect(stored).not.toContain('ref:');
    expect(stored).not.toContain(PNG_1PX.slice(30));
  });

  it('a picture of a note made offline goes up without the local id', async () => {
    setImageRegistryNote('local_77aa');
    const handle = registerInlineImage(PNG_1PX);
    route = (r) => (r.url === '/attachments' ? { status: 201, body: { id: 'srv9' } } : { status: 404 });
    await externalizeNoteImages(doc(image(handle)), 'local_77aa');
    expect(formOf(uploads()[0]!).has('note_id')).toBe(false);
    expect(boundAttachmentId(handle)).toBe('srv9');
  });

  it('queues a picture whose upload fails under a client-made id, bound at once', async () => {
    setImageRegistryNote('n1');
    const handle = registerInlineImage(PNG_1PX);
    route = () => ({ status: 500, body: { message: 'disk full' } });
    await externalizeNoteImages(doc(image(handle)), 'n1');
    const id = boundAttachmentId(handle)!;
    expect(isClientAttachmentId(id)).toBe(true);
    const [record] = await listPendingAttachments();
    expect(record).toMatchObject({ id, noteId: 'n1', filename: `image-${handle.slice(4)}.png`, mime: 'image/png', size: 70, kind: 'image-externalize', lastError: 'HTTP 500 — disk full' });
    expect((await getCachedBlob(id))?.size).toBe(70);
    expect(sources(parseNoteContent(serializeDocContent(doc(image(handle)))).json!)).toEqual([`attachment:${id}`]);
  });

  it('offline, a picture is queued without trying the server', async () => {
    const { connectivity } = await import('../offline/page');
    vi.spyOn(connectivity, 'isOnline').mockReturnValue(false);
    setImageRegistryNote('n1');
    const handle = registerInlineImage(PNG_1PX);
    await externalizeNoteImages(doc(image(handle)), 'n1');
    expect(seen).toHaveLength(0);
    expect(await listPendingAttachments()).toEqual([expect.objectContaining({ id: boundAttachmentId(handle), lastError: 'offline' })]);
  });

  it('opening another note while an upload runs leaves the new note untouched', async () => {
    setImageRegistryNote('n1');
    const handle = registerInlineImage(PNG_1PX);
    let answer!: (reply: Reply) => void;
    route = () => new Promise<Reply>((resolve) => (answer = resolve));
    const running = externalizeNoteImages(doc(image(handle)), 'n1');
    await vi.waitFor(() => expect(uploads()).toHaveLength(1));
    setImageRegistryNote('n2');
    bindImageRef('ref:other001', 'srv-other');
    answer({ status: 201, body: { id: 'srv1' } });
    await running;
    expect(boundAttachmentId(handle)).toBeUndefined();
    expect(boundAttachmentId('ref:other001')).toBe('srv-other');
  });

  it('a failed upload of a note no longer open is not queued', async () => {
    setImageRegistryNote('n1');
    const handle = registerInlineImage(PNG_1PX);
    let answer!: (reply: Reply) => void;
    route = () => new Promise<Reply>((resolve) => (answer = resolve));
    const running = externalizeNoteImages(doc(image(handle)), 'n1');
    await vi.waitFor(() => expect(uploads()).toHaveLength(1));
    setImageRegistryNote('n2');
    answer({ status: 500 });
    await running;
    expect(await listPendingAttachments()).toEqual([]);
  });
});

describe('loading pictures of a stored note', () => {
  it('turns attachment sources into bound handles and back', () => {
    setImageRegistryNote('n1');
    const stored = doc(image('attachment:a_one0001'), { type: 'paragraph' }, image('attachment:srv2'), image('https://x/y.png'));
    attachmentSrcToRefs(stored);
    const [first, second, third] = sources(stored) as string[];
    expect([first!.startsWith('ref:'), second!.startsWith('ref:'), third]).toEqual([true, true, 'https://x/y.png']);
    expect([boundAttachmentId(first!), boundAttachmentId(second!)]).toEqual(['a_one0001', 'srv2']);
    expect(sources(refsToAttachmentSrc(stored))).toEqual(['attachment:a_one0001', 'attachment:srv2', 'https://x/y.png']);
  });

  it('downloads four at a time, shares a running download, and reads the cache next time', async () => {
    setImageRegistryNote('n1');
    const stored = doc(...Array.from({ length: 10 }, (_, i) => image(`attachment:srv${i}`)));
    attachmentSrcToRefs(stored);
    const handles = sources(stored) as string[];
    const waiting: (() => void)[] = [];
    let peak = 0;
    route = (r) =>
      new Promise<Reply>((resolve) => {
        waiting.push(() => resolve({ status: 200, body: new Blob([r.url], { type: 'image/png' }) }));
        peak = Math.max(peak, imageDownloadLoad().running);
      });
    const loads = handles.map((h) => loadInlineImage(h));
    const again = loadInlineImage(handles[0]!);
    await vi.waitFor(() => expect(waiting).toHaveLength(4));
    expect(imageDownloadLoad()).toEqual({ running: 4, waiting: 6 });
    while (waiting.length > 0 || imageDownloadLoad().running > 0) {
      waiting.shift()?.();
      await new Promise((r) => setTimeout(r, 5));
    }
    const results = await Promise.all(loads);
    expect(await again).toBe(results[0]);
    expect(peak).toBe(4);
    expect(seen.filter((r) => r.method === 'GET')).toHaveLength(10);
    expect(results.map((r) => r.base64?.startsWith('data:image/png;base64,'))).toEqual(Array(10).fill(true));
    await vi.waitFor(async () => expect(await getCachedBlob('srv9')).not.toBeNull());

    // Reopened: the registry forgot nothing of its data, but a new handle of the same id reads the cache.
    setImageRegistryNote('n1-again');
    resetInlineImageRegistry();
    const reopened = attachmentSrcToRefs(doc(image('attachment:srv9')));
    const before = seen.length;
    const loaded = await loadInlineImage(sources(reopened)[0] as string);
    expect(loaded.base64).toBe(results[9]!.base64);
    expect(seen.length).toBe(before);
  });

  it.each<[string, Reply, string, string]>([
    ['404 of a client id queued here', { status: 404 }, 'a_queued0001', 'pending-here'],
    ['404 of a client id not queued here', { status: 404 }, 'a_elsewhere01', 'pending-elsewhere'],
    ['404 of a server id', { status: 404 }, 'srv-gone', 'unavailable'],
    ['403', { status: 403 }, 'a_queued0001', 'unavailable'],
    ['no answer', 'network', 'a_queued0001', 'unavailable'],
  ])('explains a missing picture: %s', async (_name, reply, id, reason) => {
    await putPendingAttachment({ id: 'a_queued0001', noteId: 'n1', filename: 'x.png', mime: 'image/png', size: 1, createdAt: 1, kind: 'image-externalize' });
    setImageRegistryNote('n1');
    const [handle] = sources(attachmentSrcToRefs(doc(image(`attachment:${id}`)))) as string[];
    route = () => reply;
    const loaded = await loadInlineImage(handle!);
    expect(loaded.base64).toBeNull();
    const failure = 'failure' in loaded ? loaded.failure : undefined;
    expect(failure).toBe(typeof reply === 'string' ? 'transport' : reply.status === 404 ? 'not-found' : 'forbidden');
    expect(await explainMissingImage(handle!, failure)).toBe(reason);
  });

  it('an unbound handle has nothing to load', async () => {
    expect(await loadInlineImage('ref:nothing1')).toEqual({ base64: null });
    expect(await explainMissingImage('ref:nothing1', 'not-found')).toBe('unavailable');
  });
});

describe('slimming queued content', () => {
  it('queues each distinct inline picture once and refers to it', async () => {
    const other = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
    const content = serializeDocContent(doc(image(PNG_1PX), image(PNG_1PX), image(other), image('attachment:kept'), image('data:text/plain,hi')));
    const slim = await slimInlineImages(content, 'n7');
    expect(slim.changed).toBe(true);
    const [a, b, c, d, e] = sources(parseNoteContent(slim.content).json!) as string[];
    expect(a).toBe(b);
    expect([a!.startsWith('attachment:a_'), c!.startsWith('attachment:a_'), a === c, d, e]).toEqual([true, true, false, 'attachment:kept', 'data:text/plain,hi']);
    const records = await listPendingAttachments();
    // Both are queued within the same millisecond: their order in the queue is not theirs to keep.
    const byMime = [...records].sort((x, y) => x.mime.localeCompare(y.mime));
    expect(byMime.map((r) => [r.noteId, r.mime, r.kind, /^image-[0-9a-f]{8}\.(png|gif)$/.test(r.filename)])).toEqual([
      ['n7', 'image/gif', 'image-externalize', true],
      ['n7', 'image/png', 'image-externalize', true],
    ]);
    expect(await slimInlineImages('plain markdown', 'n7')).toEqual({ content: 'plain markdown', changed: false });
  });

  it('queues nothing when nobody is signed in', async () => {
    setOfflineOwnerId(null);
    expect(await queueDataUrlImage(PNG_1PX, 'n1')).toBeNull();
  });
});

describe('draining the pending queue', () => {
  async function queue(id: string, kind: 'image-externalize' | undefined, size: number, noteId: string | null = 'n1'): Promise<void> {
    await putCachedBlob(id, new Blob([new Uint8Array(size)], { type: 'application/octet-stream' }));
    await putPendingAttachment({ id, noteId, filename: `${id}.bin`, mime: 'video/mp4', size, createdAt: Date.now(), ...(kind ? { kind } : {}) });
  }

  function server({ limit = 1_000_000, failFor = new Set<string>(), answerId }: { limit?: number; failFor?: Set<string>; answerId?: string } = {}): void {
    route = (r) => {
      if (r.url === '/info') return { status: 200, body: { max_upload_size: limit } };
      if (r.url === '/attachments') {
        const id = String(formOf(r).get('id'));
        if (failFor.has(id)) return { status: 503, body: { message: 'try later' } };
        return { status: 201, body: { id: answerId ?? id, filename: 'f', mime_type: 'video/mp4', size: 1, url: '' } };
      }
      if (r.url.startsWith('/notes/')) return { status: 404 };
      return { status: 404 };
    };
  }
  const uploadedIds = (): string[] => uploads().map((r) => String(formOf(r).get('id')));

  it('the minute drain sends pictures only; a LAN route sends everything', async () => {
    await queue('a_picture001', 'image-externalize', 10);
    await queue('a_video00001', undefined, 2000);
    server();
    expect(await drainPendingAttachments({ overTunnel: true })).toEqual({ uploaded: 1 });
    expect(uploadedIds()).toEqual(['a_picture001']);
    expect((await listPendingAttachments()).map((r) => r.id)).toEqual(['a_video00001']);
    expect(await drainPendingAttachments()).toEqual({ uploaded: 1 });
    expect(uploadedIds()).toEqual(['a_picture001', 'a_video00001']);
    expect(await listPendingAttachments()).toEqual([]);
  });

  it('a file of a note made offline goes up without that local id (the server has no such note)', async () => {
    await queue('a_picture001', 'image-externalize', 10, 'local_0f3e');
    await queue('a_picture002', 'image-externalize', 10, 'srv-note');
    server();
    expect(await drainPendingAttachments()).toEqual({ uploaded: 2 });
    expect(uploads().map((r) => [formOf(r).get('id'), formOf(r).get('note_id')])).toEqual([
      ['a_picture001', null],
      ['a_picture002', 'srv-note'],
    ]);
  });

  it('a record over the server limit stays and is skipped every time; one without bytes stays too', async () => {
    await queue('a_toolarge01', undefined, 5000);
    await putPendingAttachment({ id: 'a_noblob0001', noteId: null, filename: 'x', mime: 'x', size: 1, createdAt: 0 });
    server({ limit: 4000 });
    for (let i = 0; i < 2; i++) expect(await drainPendingAttachments()).toEqual({ uploaded: 0 });
    expect(uploads()).toHaveLength(0);
    expect((await listPendingAttachments()).map((r) => r.id)).toEqual(['a_noblob0001', 'a_toolarge01']);
    expect(console.warn).toHaveBeenCalledWith('[drain] attachment exceeds server upload limit, skipped', { id: 'a_toolarge01', size: 5000, limit: 4000 });
  });

  it('a failed upload keeps its record with the error; the rest go on', async () => {
    await queue('a_fails00001', 'image-externalize', 10);
    await queue('a_works00001', 'image-externalize', 10);
    server({ failFor: new Set(['a_fails00001']) });
    expect(await drainPendingAttachments()).toEqual({ uploaded: 1 });
    expect(await listPendingAttachments()).toEqual([expect.objectContaining({ id: 'a_fails00001', lastError: 'HTTP 503 — try later' })]);
  });

  it('a record leaves the queue only once the server confirmed that attachment', async () => {
    await queue('a_mine000001', 'image-externalize', 10);
    server({ answerId: 'a_other00001' });
    expect(await drainPendingAttachments()).toEqual({ uploaded: 0 });
    expect(await hasPendingAttachment('a_mine000001')).toBe(true);
  });

  it('one drain at a time; a full drain asked for meanwhile follows it', async () => {
    await queue('a_picture001', 'image-externalize', 10);
    await queue('a_video00001', undefined, 20);
    server();
    const minute = drainPendingAttachments({ overTunnel: true });
    expect(await drainPendingAttachments()).toEqual({ uploaded: 0 });
    expect(await minute).toEqual({ uploaded: 2 });
    expect(uploadedIds().sort()).toEqual(['a_picture001', 'a_video00001']);
  });

  it('stops when another user signs in, and never sends their files with the new token', async () => {
    await queue('a_first00001', 'image-externalize', 10);
    await queue('a_second0001', 'image-externalize', 10);
    const first = `user-${owner}`;
    route = (r) => {
      if (r.url === '/info') return { status: 200, body: {} };
      if (r.url === '/attachments') {
        setOfflineOwnerId('someone-else');
        return { status: 201, body: { id: String(formOf(r).get('id')) } };
      }
      return { status: 404 };
    };
    expect(await drainPendingAttachments()).toEqual({ uploaded: 1 });
    expect(uploadedIds()).toEqual(['a_first00001']);
    expect(await listPendingAttachments()).toEqual([]); // the other user's queue is empty
    setOfflineOwnerId(first);
    expect((await listPendingAttachments()).map((r) => r.id)).toEqual(['a_second0001']);
  });

  it('clears the pending mark of a file waiting in a note once it is uploaded', async () => {
    const attachment = (pending: boolean): DocNode => ({ type: 'attachment', attrs: { src: 'attachment:a_file000001', name: 'f.pdf', pending, autoUpload: true } });
    const content = serializeDocContent(doc(attachment(true), attachment(false), { type: 'paragraph', content: [{ type: 'text', text: 'words' }] }));
    const patched: Record<string, unknown>[] = [];
    route = (r) => {
      if (r.method === 'GET' && r.url === '/notes/n1') return { status: 200, body: { id: 'n1', content, rev: 3 } };
      if (r.method === 'PATCH' && r.url === '/notes/n1') {
        patched.push(r.body as Record<string, unknown>);
        return { status: 200, body: { id: 'n1', content: (r.body as { content: string }).content, rev: 4 } };
      }
      return { status: 404 };
    };
    const { useNotesStore } = await import('../stores/notes');
    const update = vi.spyOn(useNotesStore.getState(), 'updateNote');
    await flipNotePendingAttr('n1', 'a_file000001');
    expect(update).toHaveBeenCalledTimes(1);
    expect(update.mock.calls[0]![1].base_rev).toBe(3);
    const next = update.mock.calls[0]![1].content as string;
    const parsed = parseNoteContent(next).json!;
    expect(parsed.content!.slice(0, 2).map((n) => n.attrs?.pending)).toEqual([false, false]);
    expect(next.slice(next.indexOf(' -->'))).toBe(content.slice(content.indexOf(' -->')));
  });

  it('a note whose newer words wait in the queue gets the mark cleared there, and its server copy is not saved over them', async () => {
    const { queueNoteOp, listNoteOps } = await import('../offline/page');
    const node = { type: 'attachment', attrs: { src: 'attachment:a_file000002', name: 'f.pdf', pending: true } };
    const older = serializeDocContent(doc(node));
    const newer = serializeDocContent(doc({ type: 'paragraph', content: [{ type: 'text', text: 'newer words' }] }, node));
    await queueNoteOp({ noteId: 'n2', op: 'update', data: { content: newer, updated_at: 5 }, createdAt: 5 });
    route = (r) => (r.method === 'GET' && r.url === '/notes/n2' ? { status: 200, body: { id: 'n2', content: older, rev: 1 } } : { status: 404 });
    await flipNotePendingAttr('n2', 'a_file000002');
    expect(seen.filter((r) => r.method !== 'GET')).toEqual([]);
    const [op] = (await listNoteOps()).filter((o) => o.noteId === 'n2');
    const parsed = parseNoteContent(op!.data.content as string);
    expect(parsed.json!.content!.map((n) => n.attrs?.pending ?? n.content?.[0]?.text)).toEqual(['newer words', false]);
    expect(parsed.markdown).toBe(parseNoteContent(newer).markdown);
  });

  it('starts once: a drain now, every minute while online, and a full one on "tavrin:lan-active"', async () => {
    window.__TAVRIN_API_BASE__ = 'https://notes.example.com';
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    try {
      await queue('a_picture001', 'image-externalize', 10);
      await queue('a_video00001', undefined, 20);
      server();
      startPendingAttachmentRetryLoop();
      startPendingAttachmentRetryLoop();
      await vi.waitFor(() => expect(uploadedIds()).toEqual(['a_picture001']));
      await queue('a_picture002', 'image-externalize', 10);
      vi.advanceTimersByTime(60_000);
      await vi.waitFor(() => expect(uploadedIds()).toEqual(['a_picture001', 'a_picture002']));
      window.dispatchEvent(new Event(LAN_ACTIVE_EVENT));
      await vi.waitFor(() => expect(uploadedIds()).toEqual(['a_picture001', 'a_picture002', 'a_video00001']));
    } finally {
      vi.useRealTimers();
      delete window.__TAVRIN_API_BASE__;
    }
  });

  it('with a server on this machine or the local network the minute drain sends everything', async () => {
    window.__TAVRIN_API_BASE__ = 'http://127.0.0.1:4999';
    try {
      await queue('a_video00001', undefined, 20);
      server();
      startPendingAttachmentRetryLoop();
      await vi.waitFor(() => expect(uploadedIds()).toEqual(['a_video00001']));
    } finally {
      delete window.__TAVRIN_API_BASE__;
    }
  });

  it('drains as soon as someone signs in, not a minute later', async () => {
    window.__TAVRIN_API_BASE__ = 'http://127.0.0.1:4999';
    const signedIn = `user-${owner}`;
    setOfflineOwnerId(signedIn); // the queue of this user on this server
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    try {
      await queue('a_picture001', 'image-externalize', 10);
      server();
      setOfflineOwnerId(null);
      startPendingAttachmentRetryLoop();
      await new Promise((resolve) => setTimeout(resolve, 20));
      expect(uploadedIds()).toEqual([]);
      setOfflineOwnerId(signedIn);
      await vi.waitFor(() => expect(uploadedIds()).toEqual(['a_picture001']));
    } finally {
      vi.useRealTimers();
      delete window.__TAVRIN_API_BASE__;
    }
  });

  it.each([
    ['#/meeting/m1?popout=1', true],
    ['#/meeting/m1?x=2&popout=1', true],
    ['#/meeting/m1?popout=0', false],
    ['#/meeting/m1', false],
    ['#/notes?popout=1', false],
  ])('%s is a meeting popout: %s', (hash, popout) => {
    expect(isMeetingPopout(hash)).toBe(popout);
  });
});

it('a resolved handle survives a note switch in the registry', () => {
  const handle = registerInlineImage(PNG_1PX);
  setImageRegistryNote('other');
  expect(resolveInlineImage(handle)).toBe(PNG_1PX);
});

describe('repairing pictures the server lost', () => {
  it('checks each picture once, four at a time, and uploads the lost ones from the cache', async () => {
    const { reconcileNoteImages } = await import('./reconcile');
    const ids = ['srv-present', 'a_lostcached1', 'a_lostnocopy1', 'srv-unknown', 'a_lostfails01', 'srv-present2'];
    const content = serializeDocContent(doc(...ids.map((id) => image(`attachment:${id}`)), image('attachment:srv-present'), image(PNG_1PX), { type: 'attachment', attrs: { src: 'attachment:a_notapicture' } }));
    await putCachedBlob('a_lostcached1', new Blob([new Uint8Array(30)], { type: 'image/png' }));
    await putCachedBlob('a_lostfails01', new Blob([new Uint8Array(5)], { type: '' }));
    let running = 0;
    let peak = 0;
    route = async (r) => {
      if (r.url.endsWith('/meta')) {
        running += 1;
        peak = Math.max(peak, running);
        await new Promise((resolve) => setTimeout(resolve, 5));
        running -= 1;
        const id = r.url.split('/')[2]!;
        if (id.startsWith('srv-present')) return { status: 200, body: { id } };
        if (id === 'srv-unknown') return { status: 502 };
        return { status: 404 };
      }
      if (r.url === '/attachments') {
        const id = String(formOf(r).get('id'));
        if (id === 'a_lostfails01') return { status: 413, body: { error: 'QUOTA_EXCEEDED' } };
        return { status: 201, body: { id } };
      }
      return { status: 404 };
    };
    const result = await reconcileNoteImages('n1', content);
    expect(result).toEqual({ checked: 6, repaired: 1, missingLocally: 1, undetermined: 1, failed: [{ id: 'a_lostfails01', reason: 'QUOTA_EXCEEDED' }] });
    expect(peak).toBe(4);
    const sent = uploads().map((r) => {
      const file = formOf(r).get('file') as File;
      return [formOf(r).get('id'), formOf(r).get('note_id'), file.name, file.type, file.size];
    });
    expect(sent).toEqual([
      ['a_lostcached1', 'n1', 'a_lostcached1.bin', 'image/png', 30],
      ['a_lostfails01', 'n1', 'a_lostfails01.bin', 'application/octet-stream', 5],
    ]);
    expect(await reconcileNoteImages('n1', serializeDocContent(doc(image(PNG_1PX))))).toEqual({ checked: 0, repaired: 0, missingLocally: 0, undetermined: 0, failed: [] });
  });
});
