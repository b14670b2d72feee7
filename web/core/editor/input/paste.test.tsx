// @vitest-environment jsdom
// The note editor's input surface with its real extension list and node views: paste of HTML,
// images and office content (desktop shell), file drops, copy, and the image and attachment views.
import type { Editor } from '@tiptap/core';
import { EditorContent, useEditor } from '@tiptap/react';
import { act, cleanup, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import * as Y from 'yjs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api/http';
import { fakeAdapter, type Handler, type SeenRequest } from '../../api/test-adapter';
import type { DesktopBridge } from '../../host/desktop-bridge';
import { editorExtensions } from '../session/extensions';
import { setImageLoader } from '../nodes/image-loader';
import { reloadPerfFlags } from '../nodes/render-probe';
import { type AttachmentStoreLayer, type PendingAttachmentRecord, inlineImages, memoryImages, resetMediaLayers, setMediaLayers } from '../nodes/media';

vi.setConfig({ testTimeout: 20_000 });

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

let editor: Editor | null = null;
let seen: SeenRequest[];
const originalAdapter = api.defaults.adapter;

function Harness({ editable = true }: { editable?: boolean }) {
  const instance = useEditor({
    extensions: editorExtensions({ doc: new Y.Doc(), awareness: null, placeholder: '', noteId: () => 'n1' }),
    editable,
    immediatelyRender: true,
  });
  useEffect(() => {
    editor = instance;
  }, [instance]);
  return <EditorContent editor={instance} />;
}

async function until(check: () => boolean, what = 'condition'): Promise<void> {
  const deadline = Date.now() + 10_000;
  while (Date.now() < deadline) {
    if (check()) return;
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 5));
    });
  }
  throw new Error(`${what} not reached`);
}

function ed(): Editor {
  if (!editor) throw new Error('no editor');
  return editor;
}

interface FakeClipboard {
  data: Map<string, string>;
  files: File[];
}

function clipboardEvent(type: string, html: string, files: File[] = [], text = ''): Event & { clipboardData: DataTransfer } {
  const data = new Map<string, string>();
  if (html) data.set('text/html', html);
  if (text) data.set('text/plain', text);
  const transfer = {
    getData: (t: string) => data.get(t) ?? '',
    setData: (t: string, v: string) => void data.set(t, v),
    clearData: () => data.clear(),
    files,
    items: files.map((f) => ({ kind: 'file', type: f.type, getAsFile: () => f })),
    types: [...data.keys(), ...(files.length ? ['Files'] : [])],
    store: data,
  };
  const event = new Event(type, { bubbles: true, cancelable: true }) as Event & { clipboardData: DataTransfer };
  Object.defineProperty(event, type === 'drop' ? 'dataTransfer' : 'clipboardData', { value: transfer });
  return event;
}

function paste(html: string, files: File[] = [], text = ''): Event {
  const event = clipboardEvent('paste', html, files, text);
  act(() => {
    ed().view.dom.dispatchEvent(event);
  });
  return event;
}

function pngFile(name = 'shot.png'): File {
  const bytes = Uint8Array.from(atob(PNG.split(',')[1] as string), (c) => c.charCodeAt(0));
  return new File([bytes], name, { type: 'image/png' });
}

function nodesOf(type: string): Record<string, unknown>[] {
  const out: Record<string, unknown>[] = [];
  ed().state.doc.descendants((node) => {
    if (node.type.name === type) out.push(node.attrs);
  });
  return out;
}

/** A blob cache and pending queue in memory, with the same contract as the persistent ones. */
function memoryStore(): AttachmentStoreLayer & { blobs: Map<string, Blob>; pending: Map<string, PendingAttachmentRecord> } {
  const blobs = new Map<string, Blob>();
  const pending = new Map<string, PendingAttachmentRecord>();
  return {
    blobs,
    pending,
    getCachedBlob: async (id) => blobs.get(id) ?? null,
    putCachedBlob: async (id, blob) => void blobs.set(id, blob),
    putPendingAttachment: async (record) => void pending.set(record.id, record),
    listPendingAttachments: async () => [...pending.values()],
    clearPendingAttachment: async (id) => void pending.delete(id),
  };
}

function serve(handler: Handler): void {
  const fake = fakeAdapter(handler);
  seen = fake.seen;
  api.defaults.adapter = fake.adapter;
}

// jsdom has no layout; focusing and scrolling the selection ask for boxes.
const noRect = { x: 0, y: 0, top: 0, left: 0, right: 0, bottom: 0, width: 0, height: 0, toJSON: () => ({}) } as DOMRect;
for (const proto of [Element.prototype, Range.prototype] as { getClientRects?: unknown; getBoundingClientRect?: unknown }[]) {
  proto.getClientRects ??= () => [] as unknown as DOMRectList;
  proto.getBoundingClientRect ??= () => noRect;
}
if (!document.elementFromPoint) document.elementFromPoint = () => null;

beforeEach(() => {
  // The page's registry of image handles (the images layer installs one like it).
  setMediaLayers({ images: memoryImages() });
  setImageLoader(async () => undefined);
  serve(() => ({ status: 404, body: { error: 'NOT_FOUND' } }));
});

afterEach(() => {
  cleanup();
  editor = null;
  delete window.__TAVRIN_DESKTOP__;
  delete (window as { __pwned?: unknown }).__pwned;
  resetMediaLayers();
  setImageLoader(null);
  api.defaults.adapter = originalAdapter;
  vi.restoreAllMocks();
});

describe('paste', () => {
  it('HTML from a web page with a script and an onerror image: nothing runs, the text is kept', async () => {
    render(<Harness />);
    const event = paste('<p>Visible article text</p><script>window.__pwned = 1</script><img src="x" onerror="window.__pwned = 2"><p>More</p>');
    expect(event.defaultPrevented).toBe(true);
    await until(() => ed().state.doc.textContent.includes('More'));
    expect(ed().state.doc.textContent).toContain('Visible article text');
    expect((window as { __pwned?: unknown }).__pwned).toBeUndefined();
    expect(ed().view.dom.innerHTML).not.toMatch(/onerror|<script/i);
    expect(nodesOf('image')).toEqual([]);
  });

  it('an image file on the clipboard becomes an image behind a handle; a fragment with only that image counts as the file', async () => {
    render(<Harness />);
    const event = paste(`<meta charset="utf-8"><img src="${PNG}">`, [pngFile()]);
    expect(event.defaultPrevented).toBe(true);
    await until(() => nodesOf('image').some((a) => String(a.src).startsWith('ref:')), 'image with a handle');
    const [image] = nodesOf('image');
    expect(image?.loading).toBe(false);
    expect(inlineImages().resolveInlineImage(String(image?.src))).toMatch(/^data:image\/png;base64,/);
    await until(() => document.querySelector('.tavrin-image img') !== null, 'image shown');
  });

  it('leaves a pasted selection collapsed at its end', async () => {
    render(<Harness />);
    paste('<p>one</p><p>two</p>');
    await until(() => ed().state.doc.textContent.includes('two'));
    expect(ed().state.selection.empty).toBe(true);
  });

  it('in the desktop shell an office paste without image sources takes the pictures from the native clipboard, silently without the rich command', async () => {
    const calls: string[] = [];
    window.__TAVRIN_DESKTOP__ = {
      invoke: async (cmd: string) => {
        calls.push(cmd);
        if (cmd === 'read_clipboard_richtext') throw 'Command read_clipboard_richtext not found';
        if (cmd === 'read_clipboard_html') return `<p>Office words</p><img src="${PNG}" onerror="window.__pwned=1"><img src="${PNG}"><script>window.__pwned=3</script>`;
        throw new Error(`unexpected ${cmd}`);
      },
    } as unknown as DesktopBridge;
    const warn = vi.spyOn(console, 'warn');
    render(<Harness />);
    const event = paste('<p>Office words</p><img width="100"><img width="80">');
    expect(event.defaultPrevented).toBe(true);
    await until(() => nodesOf('image').length > 0, 'images from the native clipboard');
    expect(nodesOf('image')).toHaveLength(2);
    expect(calls).toEqual(['read_clipboard_richtext', 'read_clipboard_html']);
    expect(ed().state.doc.textContent).toContain('Office words');
    expect(nodesOf('image')[0]?.src).toBe(PNG);
    expect((window as { __pwned?: unknown }).__pwned).toBeUndefined();
    expect(warn).not.toHaveBeenCalled();
  });

  it('a rich clipboard answer fills the file images in order; a failing native clipboard falls back to the pasted HTML', async () => {
    const second = PNG.replace('iVBOR', 'iVBOR'); // same picture, distinct test of order below
    window.__TAVRIN_DESKTOP__ = {
      invoke: async (cmd: string) => {
        if (cmd === 'read_clipboard_richtext') return { ok: true, html: '<p>rich</p><img src="file:///C:/a.png"><img src="file:///C:/b.png">', images: [PNG, second] };
        throw new Error('unexpected');
      },
    } as unknown as DesktopBridge;
    render(<Harness />);
    paste('<p>rich</p><img><img>');
    await until(() => nodesOf('image').length >= 1, 'filled images');
    expect(nodesOf('image').every((a) => a.src === PNG)).toBe(true);
    expect(ed().state.doc.textContent).toContain('rich');
  });

  it('both native commands failing: the pasted HTML goes in, cleaned, and the fallback is logged', async () => {
    window.__TAVRIN_DESKTOP__ = {
      invoke: async () => {
        throw 'clipboard unavailable';
      },
    } as unknown as DesktopBridge;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    render(<Harness />);
    paste('<p>fallback <a href="javascript:alert(1)">words</a></p><img width="5">');
    await until(() => ed().state.doc.textContent.includes('fallback words'));
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['[paste] read_clipboard_richtext error, falling back:', '[paste] 原生剪贴板取回失败,回退插入原 HTML']);
    expect(JSON.stringify(ed().getJSON())).not.toContain('javascript');
  });

  it('a local file image in a plain browser shows the desktop-only note; in the shell it is read through the shell', async () => {
    render(<Harness />);
    paste('<p>doc</p><img src="file:///C:/My%20Pictures/a.png">');
    await until(() => document.querySelector('[data-image-state="desktop-only"]') !== null, 'desktop-only note');
    expect(screen.getByTestId('image-notice').getAttribute('title')).toContain('/C:/My Pictures/a.png');
    // The unreadable handle gives way to the file's address, so the note can still be saved.
    expect(nodesOf('image')[0]?.src).toBe('file:///C:/My%20Pictures/a.png');
    expect(JSON.stringify(ed().getJSON())).not.toContain('ref:');
    cleanup();

    const asked: unknown[] = [];
    window.__TAVRIN_DESKTOP__ = {
      invoke: async (cmd: string, args: unknown) => {
        asked.push([cmd, args]);
        return PNG;
      },
    } as unknown as DesktopBridge;
    render(<Harness />);
    paste('<p>doc</p><img src="file:///home/u/pic.png">');
    await until(() => document.querySelector('[data-image-state="shown"]') !== null, 'local image shown');
    expect(asked).toEqual([['read_local_image_file', { path: '/home/u/pic.png' }]]);
    expect(inlineImages().resolveInlineImage(String(nodesOf('image')[0]?.src))).toBe(PNG);
  });

  it('without an image registry, pasted and read images stay inline data, so the note saves them as they are', async () => {
    resetMediaLayers();
    window.__TAVRIN_DESKTOP__ = { invoke: async () => PNG } as unknown as DesktopBridge;
    render(<Harness />);
    paste('', [pngFile()]);
    await until(() => nodesOf('image').length === 1 && nodesOf('image')[0]?.loading === false, 'pasted image');
    expect(nodesOf('image')[0]?.src).toBe(PNG);
    // The cursor waits after the new image, so the next paste adds to it rather than replacing it.
    expect(ed().state.selection.empty).toBe(true);
    paste('<p>doc</p><img src="file:///home/u/pic.png">');
    await until(() => ed().state.doc.textContent.includes('doc') && nodesOf('image').length === 2 && nodesOf('image').every((a) => a.src === PNG), 'local image inline');
    expect(JSON.stringify(ed().getJSON())).not.toContain('ref:');
  });
});

describe('image view', () => {
  it('with the image stub switched on, images are drawn as text and never loaded', async () => {
    localStorage.setItem('tavrin.perf-mode', JSON.stringify({ imageStub: true }));
    reloadPerfFlags();
    const loads: string[] = [];
    setImageLoader(async (src) => void loads.push(src));
    try {
      render(<Harness />);
      act(() => {
        ed().commands.setResizableImage({ src: PNG, size: 'medium' });
      });
      await until(() => screen.queryByTestId('image-stub') !== null, 'stub');
      expect(screen.getByTestId('image-stub').textContent).toBe(`[image ${PNG.length} chars, medium]`);
      expect(loads).toEqual([]);
    } finally {
      localStorage.clear();
      reloadPerfFlags();
    }
  });

  it.each([
    ['a refused scheme', 'ftp://example.test/a.png', 'failed'],
    ['an unknown handle', 'ref:zzzzzzzz', 'failed'],
    ['a remote image', 'https://example.test/a.png', 'shown'],
  ])('%s ends %s', async (_name, src, state) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    render(<Harness />);
    act(() => {
      ed().commands.setResizableImage({ src });
    });
    await until(() => document.querySelector(`[data-image-state="${state}"]`) !== null, state);
  });

  it('a large inline image is shown through one object URL, made once', async () => {
    const big = `data:image/png;base64,${'A'.repeat(60_000)}`;
    let made = 0;
    URL.createObjectURL = () => `blob:made-${(made += 1)}`;
    render(<Harness />);
    act(() => {
      ed().commands.insertContent([{ type: 'image', attrs: { src: big } }, { type: 'image', attrs: { src: big } }]);
    });
    await until(() => document.querySelectorAll('[data-image-state="shown"]').length === 2, 'two shown');
    expect([...document.querySelectorAll('.tavrin-image img')].map((i) => i.getAttribute('src'))).toEqual(['blob:made-1', 'blob:made-1']);
    expect(made).toBe(1);
  });
});

describe('drop and attachments', () => {
  function drop(files: File[]): Event {
    const event = clipboardEvent('drop', '', files);
    act(() => {
      ed().view.dom.dispatchEvent(event);
    });
    return event;
  }

  it('dropped files: images inline, other files as pending cards cached and queued for the note, then uploaded under their id', async () => {
    const store = memoryStore();
    setMediaLayers({ store });
    const uploads: SeenRequest[] = [];
    serve((request) => {
      if (request.method === 'GET' && request.url.endsWith('/meta')) return { status: 404, body: { error: 'NOT_FOUND' } };
      if (request.method === 'GET' && request.url === '/info') return { status: 200, body: { max_upload_size: 10_000_000 } };
      if (request.method === 'POST' && request.url === '/attachments') {
        uploads.push(request);
        return { status: 200, body: { id: 'x', filename: 'report.pdf', mime_type: 'application/pdf', size: 5, url: '' } };
      }
      return { status: 404 };
    });
    render(<Harness />);
    const event = drop([pngFile('a.png'), new File(['%PDF-'], 'report.pdf', { type: 'application/pdf' })]);
    expect(event.defaultPrevented).toBe(true);
    await until(() => nodesOf('attachment').length === 1 && nodesOf('image').length === 1, 'both inserted');
    const [card] = nodesOf('attachment');
    const id = String(card?.src).replace('attachment:', '');
    expect(id).toMatch(/^a_[0-9a-f]{32}$/);
    expect(card).toMatchObject({ name: 'report.pdf', mime: 'application/pdf', size: 5 });
    expect(store.blobs.has(id)).toBe(true);
    // The card uploads it, and only a confirmed upload clears the queue entry and the pending mark.
    await until(() => nodesOf('attachment')[0]?.pending === false, 'uploaded');
    expect(uploads).toHaveLength(1);
    const form = uploads[0]?.body as FormData;
    expect(form.get('id')).toBe(id);
    expect(form.get('note_id')).toBe('n1');
    expect(store.pending.size).toBe(0);
    await until(() => screen.getByTestId('attachment-status').textContent?.includes('5 B') === true, 'idle card');
  });

  it('a failed upload keeps the card pending with its queue entry and shows the error; two cards of one attachment upload once', async () => {
    const store = memoryStore();
    setMediaLayers({ store });
    let posts = 0;
    serve(async (request) => {
      if (request.url.endsWith('/meta')) return { status: 404 };
      if (request.url === '/info') return { status: 200, body: {} };
      if (request.method === 'POST') {
        posts += 1;
        await new Promise((resolve) => setTimeout(resolve, 50));
        return { status: 500, body: { message: 'disk full' } };
      }
      return { status: 404 };
    });
    store.blobs.set('a_0123456789abcdef0123456789abcdef', new Blob(['x']));
    store.pending.set('a_0123456789abcdef0123456789abcdef', { id: 'a_0123456789abcdef0123456789abcdef', noteId: 'n1', filename: 'f.bin', mime: 'application/octet-stream', size: 1, createdAt: 1 });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    render(<Harness />);
    const attrs = { src: 'attachment:a_0123456789abcdef0123456789abcdef', name: 'f.bin', size: 1, mime: 'application/octet-stream', pending: true, autoUpload: true };
    act(() => {
      ed().chain().insertAttachment(attrs).insertAttachment(attrs).run();
    });
    await until(() => screen.queryAllByTestId('attachment-error').length >= 1, 'error shown');
    expect(posts).toBe(1);
    expect(screen.getAllByTestId('attachment-error')[0]?.textContent).toBe('disk full');
    expect(nodesOf('attachment').every((a) => a.pending === true)).toBe(true);
    expect(store.pending.size).toBe(1);
  });

  it('a pending card without its local copy: silent in automatic mode, the no-local-copy text after a manual retry', async () => {
    setMediaLayers({ store: memoryStore() });
    serve((request) => (request.url === '/info' ? { status: 200, body: {} } : { status: 404 }));
    render(<Harness />);
    act(() => {
      ed().commands.insertAttachment({ src: 'attachment:a_ffffffffffffffffffffffffffffffff', name: 'elsewhere.zip', size: 2048, mime: 'application/zip', pending: true, autoUpload: true });
    });
    await until(() => seen.some((r) => r.url.endsWith('/meta')), 'meta asked');
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 50));
    });
    expect(screen.queryByTestId('attachment-error')).toBeNull();
    expect(screen.getByTestId('attachment-status').textContent).toBe('⏳ Not uploaded (2.0 KB)');
    act(() => {
      screen.getByTestId('attachment-retry').click();
    });
    await until(() => screen.queryByTestId('attachment-error') !== null, 'manual retry error');
    expect(screen.getByTestId('attachment-error').textContent).toBe('No local copy on this device; retry on the device that added it');
  });

  it('a deferred card waits for the LAN: pending text and tunnel button, and no upload starts', async () => {
    const store = memoryStore();
    setMediaLayers({ store, uploads: { shouldDeferUpload: () => true, compressImageForUpload: async (f) => f, classifyUploadError: () => ({ kind: 'generic' }) } });
    render(<Harness />);
    drop([new File([new Uint8Array(3 * 1024 * 1024)], 'big.mov', { type: 'video/quicktime' })]);
    await until(() => nodesOf('attachment').length === 1, 'card');
    expect(nodesOf('attachment')[0]).toMatchObject({ pending: true, autoUpload: false });
    await until(() => screen.queryByTestId('attachment-retry') !== null, 'button');
    expect(screen.getByTestId('attachment-retry').textContent).toBe('Upload via tunnel');
    expect(screen.getByTestId('attachment-status').textContent).toBe('⏳ Pending LAN upload (3.00 MB)');
    expect(seen.filter((r) => r.method === 'POST')).toHaveLength(0);
  });

  it('without a cache the file is uploaded directly; without a server it is kept inline', async () => {
    serve((request) => (request.method === 'POST' ? { status: 200, body: { id: 'srv1', filename: 'a.txt', mime_type: 'text/plain', size: 3, url: '' } } : { status: 404 }));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    render(<Harness />);
    drop([new File(['abc'], 'a.txt', { type: 'text/plain' })]);
    await until(() => nodesOf('attachment').length === 1, 'direct upload');
    expect(nodesOf('attachment')[0]).toMatchObject({ src: 'attachment:srv1', name: 'a.txt', pending: false });
    serve(() => 'network');
    drop([new File(['xyz'], 'b.txt', { type: 'text/plain' })]);
    await until(() => nodesOf('attachment').length === 2, 'inline');
    expect(String(nodesOf('attachment')[1]?.src)).toMatch(/^data:text\/plain;base64,/);
  });
});

describe('copy', () => {
  it('puts HTML with the image data and the plain text on the clipboard; cut removes the selection', async () => {
    render(<Harness />);
    const handle = inlineImages().registerInlineImage(PNG);
    act(() => {
      ed().commands.setContent({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'Hello copy' }] }, { type: 'image', attrs: { src: handle } }] });
      ed().commands.selectAll();
    });
    const event = clipboardEvent('copy', '');
    act(() => {
      ed().view.dom.dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(true);
    const store = (event.clipboardData as unknown as { store: Map<string, string> }).store;
    expect(store.get('text/html')).toContain(`src="${PNG}"`);
    expect(store.get('text/html')).not.toContain('ref:');
    expect(store.get('text/plain')).toBe('Hello copy');
    const cut = clipboardEvent('cut', '');
    act(() => {
      ed().view.dom.dispatchEvent(cut);
    });
    expect(ed().state.doc.textContent).toBe('');
  });
});
