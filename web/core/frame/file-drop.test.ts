// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { type DropDeps, INSERT_ATTACHMENT_EVENT, installFileDrop, uploadDroppedFiles } from './file-drop';

function fakeDeps(fail: string[] = []) {
  const order: string[] = [];
  const dispatched: unknown[] = [];
  const logged: unknown[][] = [];
  const deps: DropDeps = {
    upload: async (file, noteId) => {
      order.push(`${file.name}→${noteId}`);
      if (fail.includes(file.name)) throw new Error('413 too large');
      return { url: `/api/attachments/${file.name}` };
    },
    dispatch: (name, detail) => dispatched.push([name, detail]),
    logError: (...args) => logged.push(args),
  };
  return { deps, order, dispatched, logged };
}

const file = (name: string, type: string) => new File(['x'], name, { type });

describe('dropped files', () => {
  it('uploads each file in turn to the open note; a failure is logged and skipped', async () => {
    const { deps, order, dispatched, logged } = fakeDeps(['big.zip']);
    const files = [file('a.png', 'image/png'), file('big.zip', 'application/zip'), file('c.pdf', 'application/pdf')];
    expect(await uploadDroppedFiles(files, 'n1', deps)).toBe(2);
    expect(order).toEqual(['a.png→n1', 'big.zip→n1', 'c.pdf→n1']);
    expect(dispatched).toEqual([
      [INSERT_ATTACHMENT_EVENT, { url: '/api/attachments/a.png', filename: 'a.png', isImage: true }],
      [INSERT_ATTACHMENT_EVENT, { url: '/api/attachments/c.pdf', filename: 'c.pdf', isImage: false }],
    ]);
    expect(logged).toHaveLength(1);
    expect(logged[0]?.slice(0, 2)).toEqual(['[DragDrop] upload failed:', 'big.zip']);
  });

  it('without an open note nothing is uploaded', async () => {
    const { deps, order } = fakeDeps();
    expect(await uploadDroppedFiles([file('a.png', 'image/png')], null, deps)).toBe(0);
    expect(order).toEqual([]);
  });
});

describe('window drop listeners', () => {
  let remove: (() => void) | null = null;
  afterEach(() => remove?.());

  function dragEvent(type: string, files: File[], types = files.length > 0 ? ['Files'] : ['text/plain']) {
    const event = new Event(type, { bubbles: true, cancelable: true }) as DragEvent;
    const dataTransfer = { types, files, dropEffect: 'none' };
    Object.defineProperty(event, 'dataTransfer', { value: dataTransfer });
    return { event, dataTransfer };
  }

  it('allows a drop of files as a copy and uploads them; text drags and handled drops are left alone', async () => {
    const { deps, order } = fakeDeps();
    remove = installFileDrop(window, () => 'n7', deps);

    const over = dragEvent('dragover', [file('a.txt', 'text/plain')]);
    window.dispatchEvent(over.event);
    expect(over.event.defaultPrevented).toBe(true);
    expect(over.dataTransfer.dropEffect).toBe('copy');

    const textOver = dragEvent('dragover', []);
    window.dispatchEvent(textOver.event);
    expect(textOver.event.defaultPrevented).toBe(false);

    const drop = dragEvent('drop', [file('a.txt', 'text/plain')]);
    window.dispatchEvent(drop.event);
    expect(drop.event.defaultPrevented).toBe(true);

    const handled = dragEvent('drop', [file('inner.txt', 'text/plain')]);
    const inner = document.createElement('div');
    document.body.append(inner);
    inner.addEventListener('drop', (e) => e.preventDefault());
    inner.dispatchEvent(handled.event);

    await vi.waitFor(() => expect(order).toEqual(['a.txt→n7']));
    remove();
    remove = null;
    window.dispatchEvent(dragEvent('drop', [file('late.txt', 'text/plain')]).event);
    await new Promise((r) => setTimeout(r, 0));
    expect(order).toEqual(['a.txt→n7']);
  });
});
