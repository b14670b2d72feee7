// @vitest-environment jsdom
// The editor component as the page mounts it: the gate picks a local document, the editor seeds,
// window hooks and events reach the session, and unmounting saves what was typed.
import 'fake-indexeddb/auto';
import type { Editor } from '@tiptap/core';
import { act, cleanup, render, screen } from '@testing-library/react';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api/http';
import { clearTokens, setTokens } from '../../api/tokens';
import { fakeAdapter, type SeenRequest } from '../../api/test-adapter';
import { parseNoteContent, serializeDocContent } from '../../content/envelope';
import { createOfflineDb } from '../../offline/db';
import { WINDOW_CLOSING_EVENT, dispatchAppEvent } from '../../platform/events';
import { rescueKey } from '../../rescue/rescue-copy';
import { FakeNotesServer } from '../../stores/notes/fake-server';
import { REMOTE_NOTE_REFRESHED_EVENT } from '../../stores/notes/notes-actions';
import { createNotesStore, type NotesStore } from '../../stores/notes/store';
import { CollabEditorGate } from './CollabEditorGate';
import { EDITOR_CONTENT_ID, INSERT_ATTACHMENT_EVENT } from './NoteEditor';
import { emitManualSave, onSaveStatus, type SaveStatusDetail } from './save-status';
import { EditorSession } from './session';

let server: FakeNotesServer;
let seen: SeenRequest[];
let store: NotesStore;
let statuses: SaveStatusDetail[];
let stopStatuses: () => void;
// The saves an unmounted editor still makes on its way out: each test waits for its own, or they
// would reach the next test's server (the transport's adapter is shared) and change its note.
const leaving: Promise<void>[] = [];
const realLeave = EditorSession.prototype.leave;

const para = (text: string) => ({ type: 'paragraph', content: [{ type: 'text', text }] });
const envelope = (text: string): string => serializeDocContent({ type: 'doc', content: [para(text)] });
const textOf = (content: unknown): string =>
  (parseNoteContent(String(content)).json?.content ?? []).map((b) => (b.content ?? []).map((n) => n.text ?? '').join('')).join('\n');
const patches = (): SeenRequest[] => seen.filter((r) => r.method === 'PATCH');

// Mounting a real editor on a real store takes a good part of a second alone, several on a busy machine.
vi.setConfig({ testTimeout: 20_000 });

// At least `rounds` turns, and at least 10 s: on a busy machine the page's own work needs more
// wall time, not fewer turns.
async function until(check: () => boolean | Promise<boolean>, rounds = 400): Promise<void> {
  const deadline = Date.now() + 10_000;
  for (let i = 0; i < rounds || Date.now() < deadline; i += 1) {
    if (await check()) return;
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 2));
    });
  }
  throw new Error('condition not reached');
}

function editorOf(): Editor {
  const dom = document.querySelector(`#${EDITOR_CONTENT_ID} .ProseMirror`) as (HTMLElement & { editor?: Editor }) | null;
  if (!dom?.editor) throw new Error('no editor mounted');
  return dom.editor;
}

beforeEach(async () => {
  localStorage.clear();
  server = new FakeNotesServer();
  const fake = fakeAdapter(server.handler);
  seen = fake.seen;
  api.defaults.adapter = fake.adapter;
  const factory = new IDBFactory();
  store = createNotesStore({ db: createOfflineDb({ factory: () => factory }), isOnline: () => true, deviceId: () => 'd-ui000001', clientId: () => 'c-ui000001' });
  server.add({ id: 's1', content: envelope('hello'), rev: 2 });
  await store.getState().selectNote('s1');
  statuses = [];
  stopStatuses = onSaveStatus((detail) => statuses.push(detail));
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(EditorSession.prototype, 'leave').mockImplementation(function (this: EditorSession) {
    const done = realLeave.call(this);
    leaving.push(done);
    return done;
  });
});

afterEach(async () => {
  cleanup();
  await Promise.allSettled(leaving.splice(0));
  stopStatuses();
  vi.restoreAllMocks();
});

async function mount(props: { popoutMode?: boolean } = {}) {
  const view = render(<CollabEditorGate noteId="s1" store={store} {...props} />);
  await until(() => document.querySelector(`#${EDITOR_CONTENT_ID}`)?.textContent === 'hello');
  await until(() => window.__tavrinSnapshotContent?.('s1').status === 'ok');
  return view;
}

describe('NoteEditor in the page', () => {
  it('seeds from the store and installs the window hooks; unmounting removes them', async () => {
    const view = await mount();
    expect(window.__tavrinHasUnsavedEdits?.()).toBe(false);
    expect(window.__tavrinHasPendingSave?.()).toBe(false);
    expect(window.__tavrinSnapshotContent?.('s1')).toMatchObject({ status: 'ok', baseRev: 2 });
    expect(window.__tavrinSnapshotContent?.('other')).toEqual({ status: 'unavailable' });
    view.unmount();
    expect(window.__tavrinFlushSave).toBeUndefined();
    expect(window.__tavrinSnapshotContent).toBeUndefined();
    await until(() => true);
    expect(patches()).toEqual([]);
  });

  it('__tavrinFlushSave saves typed content and resolves when done', async () => {
    await mount();
    act(() => {
      editorOf().commands.insertContentAt(editorOf().state.doc.content.size - 1, ' world');
    });
    expect(window.__tavrinHasUnsavedEdits?.()).toBe(true);
    expect(window.__tavrinHasPendingSave?.()).toBe(true);
    await act(async () => {
      await window.__tavrinFlushSave?.();
    });
    expect(patches()).toHaveLength(1);
    expect(patches()[0]?.body).toMatchObject({ base_rev: 2 });
    expect(textOf(server.notes.get('s1')?.content)).toBe('hello world');
    expect(window.__tavrinHasPendingSave?.()).toBe(false);
    expect(statuses.map((s) => s.state)).toEqual(expect.arrayContaining(['dirty', 'saving', 'saved']));
  });

  it('the manual-save event saves; leaving the note saves what is left', async () => {
    const view = await mount();
    act(() => editorOf().commands.insertContentAt(editorOf().state.doc.content.size - 1, '!'));
    act(() => emitManualSave());
    await until(() => patches().length === 1 && statuses.at(-1)?.state === 'saved');
    act(() => editorOf().commands.insertContentAt(editorOf().state.doc.content.size - 1, '?'));
    view.unmount();
    await until(() => patches().length === 2);
    expect(patches()[1]?.body).toMatchObject({ base_rev: 3 });
    await until(() => textOf(server.notes.get('s1')?.content) === 'hello!?');
  });

  it('a remote refresh of the open note reaches the editor', async () => {
    await mount();
    const note = server.notes.get('s1');
    if (note) Object.assign(note, { content: envelope('from elsewhere'), rev: 5 });
    await act(async () => {
      await store.getState().revalidateNote('s1');
    });
    expect(document.querySelector(`#${EDITOR_CONTENT_ID}`)?.textContent).toBe('from elsewhere');
    expect(window.__tavrinHasUnsavedEdits?.()).toBe(false);
  });

  it('an uploaded file is inserted through the window event', async () => {
    await mount();
    act(() => {
      editorOf().commands.focus('end');
      window.dispatchEvent(new CustomEvent(INSERT_ATTACHMENT_EVENT, { detail: { url: 'attachment:f9', filename: 'a.pdf', isImage: false } }));
    });
    expect(document.querySelector(`#${EDITOR_CONTENT_ID} a`)?.textContent).toBe('a.pdf');
  });

  it.each<[string, () => void]>([
    ['unloading the page', () => window.dispatchEvent(new Event('beforeunload'))],
    ['the application closing the window', () => dispatchAppEvent(WINDOW_CLOSING_EVENT)],
    ['the page being torn down without an unload', () => window.dispatchEvent(new Event('pagehide'))],
    ['both, one after the other', () => {
      dispatchAppEvent(WINDOW_CLOSING_EVENT);
      window.dispatchEvent(new Event('beforeunload'));
    }],
  ])('outside a popout, %s after an edit keeps a rescue copy and sends one keep-alive with the base revision', async (_what, goAway) => {
    const sent: [string, RequestInit][] = [];
    vi.stubGlobal('fetch', vi.fn(async (url: string, init: RequestInit) => {
      sent.push([url, init]);
      return new Response('{}');
    }));
    await mount();
    act(() => editorOf().commands.insertContentAt(editorOf().state.doc.content.size - 1, '!'));
    goAway();
    expect(sent).toHaveLength(1);
    expect(sent[0]?.[1]).toMatchObject({ method: 'PATCH', keepalive: true });
    const body = JSON.parse(String(sent[0]?.[1].body)) as { base_rev: number; content: string };
    expect(body).toMatchObject({ base_rev: 2 });
    expect(JSON.parse(localStorage.getItem(rescueKey('s1')) ?? 'null')).toMatchObject({ content: body.content, baseRev: 2 });
    vi.unstubAllGlobals();
  });

  it('in a popout the page unload is not the editor’s', async () => {
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    await mount({ popoutMode: true });
    act(() => editorOf().commands.insertContentAt(editorOf().state.doc.content.size - 1, '!'));
    window.dispatchEvent(new Event('beforeunload'));
    expect(fetchSpy).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
  });
});

const textNow = (): string => document.querySelector(`#${EDITOR_CONTENT_ID}`)?.textContent ?? '';
function key(init: KeyboardEventInit): void {
  const dom = document.querySelector(`#${EDITOR_CONTENT_ID} .ProseMirror`) as HTMLElement;
  act(() => {
    dom.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  });
}
/** What the window menu's Edit ▸ Undo / Redo makes the engine announce before it edits. */
function historyInput(inputType: 'historyUndo' | 'historyRedo'): boolean {
  const dom = document.querySelector(`#${EDITOR_CONTENT_ID} .ProseMirror`) as HTMLElement;
  let proceeded = true;
  act(() => {
    proceeded = dom.dispatchEvent(new InputEvent('beforeinput', { bubbles: true, cancelable: true, inputType }));
  });
  return proceeded;
}
const ctrlZ = (): void => key({ key: 'z', keyCode: 90, ctrlKey: true });

describe('undo and redo in the page’s editor (co-editing off)', () => {
  it.each([
    ['Ctrl+Z and Ctrl+Shift+Z', ctrlZ, () => key({ key: 'Z', keyCode: 90, ctrlKey: true, shiftKey: true })],
    ['Ctrl+Z and Ctrl+Y', ctrlZ, () => key({ key: 'y', ctrlKey: true })],
    ['the menu’s Edit ▸ Undo and Edit ▸ Redo', () => expect(historyInput('historyUndo')).toBe(false), () => expect(historyInput('historyRedo')).toBe(false)],
  ])('%s take back typing and bring it again', async (_label, undo, redo) => {
    await mount();
    act(() => {
      editorOf().commands.insertContentAt(editorOf().state.doc.content.size - 1, ' world');
    });
    expect(textNow()).toBe('hello world');
    undo();
    expect(textNow()).toBe('hello');
    redo();
    expect(textNow()).toBe('hello world');
  });

  it('an accidental Select-all + Backspace is undone, and the undone state is what gets saved', async () => {
    await mount();
    key({ key: 'a', keyCode: 65, ctrlKey: true });
    key({ key: 'Backspace', keyCode: 8 });
    expect(textNow()).toBe('');
    ctrlZ();
    expect(textNow()).toBe('hello');
    await act(async () => {
      await window.__tavrinFlushSave?.();
    });
    // Nothing differs from what the server holds: no save has to go out.
    expect(patches().every((r) => textOf((r.body as { content: string }).content) === 'hello')).toBe(true);
    expect(textOf(server.notes.get('s1')?.content)).toBe('hello');
  });

  it('loading the note is no step of the history: undo with no edit leaves the note as loaded', async () => {
    await mount();
    ctrlZ();
    expect(historyInput('historyUndo')).toBe(false);
    expect(textNow()).toBe('hello');
    act(() => editorOf().commands.insertContentAt(editorOf().state.doc.content.size - 1, '!'));
    ctrlZ();
    ctrlZ();
    expect(textNow()).toBe('hello');
  });

  it('a remote refresh is not undone by Ctrl+Z', async () => {
    await mount();
    const note = server.notes.get('s1');
    if (note) Object.assign(note, { content: envelope('from elsewhere'), rev: 5 });
    await act(async () => {
      await store.getState().revalidateNote('s1');
    });
    ctrlZ();
    expect(textNow()).toBe('from elsewhere');
  });
});

describe('co-editing switched on', () => {
  it.each([
    ['a small note is shared: a socket ticket is asked for', 'small', true],
    ['a note above 500,000 characters is edited alone, without a socket', 'x'.repeat(600_000), false],
  ])('%s', async (_label, text, shared) => {
    localStorage.setItem('tavrin.collabEnabled', 'true');
    setTokens('access-1', 'refresh-1');
    const note = server.notes.get('s1');
    if (note) Object.assign(note, { content: envelope(text), rev: 3 });
    await store.getState().revalidateNote('s1', { force: true });
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    const view = render(<CollabEditorGate noteId="s1" store={store} />);
    // A shared note that cannot connect is seeded after waiting 3 s for the first sync.
    await until(() => document.querySelector(`#${EDITOR_CONTENT_ID}`)?.textContent === text, 2500);
    await until(() => !shared || seen.some((r) => r.url === '/ws-ticket'));
    expect(seen.some((r) => r.url === '/ws-ticket')).toBe(shared);
    expect(screen.queryByTestId('editor-preparing')).toBeNull();
    view.unmount();
    clearTokens();
  });

  it('the shared history is the only one: one Ctrl+Z takes back one edit, and never the loaded note', async () => {
    localStorage.setItem('tavrin.collabEnabled', 'true');
    setTokens('access-1', 'refresh-1');
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    const view = render(<CollabEditorGate noteId="s1" store={store} />);
    await until(() => textNow() === 'hello', 2500);
    act(() => editorOf().commands.insertContentAt(editorOf().state.doc.content.size - 1, ' world'));
    ctrlZ();
    expect(textNow()).toBe('hello');
    ctrlZ();
    expect(textNow()).toBe('hello');
    key({ key: 'y', keyCode: 89, ctrlKey: true });
    expect(textNow()).toBe('hello world');
    view.unmount();
    clearTokens();
  });
});
