// @vitest-environment jsdom
// The toolbar and the find bar over a real editor: buttons show and change marks and nodes,
// menus offer what they should, prompts behave, and the find bar searches, steps and closes.
import { Editor, type JSONContent } from '@tiptap/core';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import * as Y from 'yjs';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, i18nReady } from '../../i18n';
import { useUiPrefsStore } from '../../stores/ui-prefs';
import { editorExtensions } from '../session/extensions';
import { EditorToolbar, editLink } from './EditorToolbar';
import { FIND_TYPING_DELAY_MS, FindBar } from './FindBar';
import { type AttachmentStoreLayer, type PendingAttachmentRecord, resetMediaLayers, setMediaLayers } from '../nodes/media';
import { FONT_SIZES } from './palette';
import { SHOWN_BLOCK_CLASS } from '../session/long-document';
import { FIND_ACTIVE_CLASS, searchStateOf } from './search-highlight';

/** A blob's text (jsdom's Blob has no text()). */
function blobText(blob: Blob | undefined): Promise<string | null> {
  if (!blob) return Promise.resolve(null);
  return new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.readAsText(blob);
  });
}

let editor: Editor | null = null;

beforeAll(async () => {
  await i18nReady;
  await i18n.changeLanguage('en-US');
});

beforeEach(() => {
  useUiPrefsStore.getState().setFocusMode(false);
  // jsdom has no scrolling; the find bar scrolls the active match into view.
  window.scrollTo = vi.fn() as typeof window.scrollTo;
});

afterEach(() => {
  cleanup();
  editor?.destroy();
  editor = null;
  resetMediaLayers();
  vi.useRealTimers();
});

const text = (t: string, marks?: JSONContent['marks']): JSONContent => ({ type: 'text', text: t, ...(marks ? { marks } : {}) });
const para = (...content: JSONContent[]): JSONContent => ({ type: 'paragraph', content });

function make(...blocks: JSONContent[]): Editor {
  const el = document.createElement('div');
  document.body.append(el);
  editor = new Editor({ element: el, extensions: editorExtensions({ doc: new Y.Doc(), awareness: null, placeholder: '', noteId: () => 'note-7' }) });
  if (blocks.length) editor.commands.setContent({ type: 'doc', content: blocks });
  return editor;
}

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

const show = (node: ReactNode) => render(<I18nextProvider i18n={i18n}>{node}</I18nextProvider>);
const button = (name: string | RegExp) => screen.getByRole('button', { name });

describe('EditorToolbar', () => {
  it('lists the buttons left to right in the documented order', () => {
    const e = make(para(text('x')));
    show(<EditorToolbar editor={e} onRecord={() => {}} onFind={() => {}} />);
    const names = within(screen.getByRole('toolbar')).getAllByRole('button').map((b) => b.getAttribute('aria-label'));
    expect(names).toEqual([
      'Bold (Ctrl+B)', 'Italic (Ctrl+I)', 'Underline (Ctrl+U)', 'Strikethrough', 'Inline code', 'Highlight', 'Superscript', 'Subscript',
      'Font size', 'Text colour', 'Background colour',
      'Heading 1', 'Heading 2', 'Heading 3', 'Align left', 'Align centre', 'Align right', 'Justify',
      'Bullet list', 'Numbered list', 'Task list', 'Quote', 'Divider',
      'Link', 'Image from address', 'Attachment', 'Record audio', 'Insert table', 'Mermaid diagram', 'Mind map', 'Chart', 'Formula block', 'Check box', 'Radio button',
      'Handwriting board',
      'Find (Ctrl+F)', 'Undo', 'Redo',
    ]);
  });

  it('shows recognition, scan and PDF export only when their handlers are given', () => {
    const e = make(para(text('x')));
    const onOcr = vi.fn();
    show(<EditorToolbar editor={e} onOcr={onOcr} onExportPdf={() => {}} />);
    expect(screen.queryByRole('button', { name: 'Scan document' })).toBeNull();
    fireEvent.click(button('Text recognition'));
    expect(onOcr).toHaveBeenCalledOnce();
    expect(button('Export PDF')).toBeTruthy();
  });

  it.each<[string, string, JSONContent | null]>([
    ['Bold (Ctrl+B)', 'bold', null],
    ['Italic (Ctrl+I)', 'italic', null],
    ['Underline (Ctrl+U)', 'underline', null],
    ['Strikethrough', 'strike', null],
    ['Inline code', 'code', null],
    ['Highlight', 'highlight', null],
    ['Superscript', 'superscript', null],
    ['Subscript', 'subscript', null],
  ])('%s toggles the %s mark on the selection and shows its state', (label, mark) => {
    const e = make(para(text('hello world')));
    show(<EditorToolbar editor={e} />);
    act(() => void e.commands.setTextSelection({ from: 1, to: 6 }));
    expect(button(label).getAttribute('aria-pressed')).toBeNull();
    fireEvent.click(button(label));
    expect(e.isActive(mark)).toBe(true);
    expect(button(label).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(button(label));
    expect(e.isActive(mark)).toBe(false);
  });

  it.each<[string, string, Record<string, unknown>]>([
    ['Heading 2', 'heading', { level: 2 }],
    ['Bullet list', 'bulletList', {}],
    ['Numbered list', 'orderedList', {}],
    ['Task list', 'taskList', {}],
    ['Quote', 'blockquote', {}],
  ])('%s turns the paragraph into %s and back', (label, node, attrs) => {
    const e = make(para(text('line')));
    show(<EditorToolbar editor={e} />);
    act(() => void e.commands.setTextSelection(2));
    fireEvent.click(button(label));
    expect(e.isActive(node, attrs)).toBe(true);
    expect(button(label).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(button(label));
    expect(e.isActive(node, attrs)).toBe(false);
  });

  it('alignment buttons set the paragraph alignment and show the active one', () => {
    const e = make(para(text('line')));
    show(<EditorToolbar editor={e} />);
    act(() => void e.commands.setTextSelection(2));
    fireEvent.click(button('Justify'));
    expect(e.getJSON().content?.[0]?.attrs?.textAlign).toBe('justify');
    expect(button('Justify').getAttribute('aria-pressed')).toBe('true');
    expect(button('Align left').getAttribute('aria-pressed')).toBeNull();
  });

  it('the font size menu offers the sizes and "Default", and shows the size without "px"', () => {
    const e = make(para(text('sized text')));
    show(<EditorToolbar editor={e} />);
    act(() => void e.commands.setTextSelection({ from: 1, to: 6 }));
    const trigger = screen.getByTestId('toolbar-font-size');
    expect(trigger.textContent).toContain('Default');
    fireEvent.click(trigger);
    const offered = screen.getAllByRole('menuitemradio').map((b) => b.textContent);
    expect(offered).toEqual(['Default', ...FONT_SIZES]);
    fireEvent.click(screen.getByRole('menuitemradio', { name: '24px' }));
    expect(e.getAttributes('textStyle').fontSize).toBe('24px');
    expect(screen.getByTestId('toolbar-font-size').textContent).toBe('24');
    fireEvent.click(screen.getByTestId('toolbar-font-size'));
    fireEvent.click(screen.getByRole('menuitemradio', { name: 'Default' }));
    expect(e.getAttributes('textStyle').fontSize).toBeUndefined();
  });

  it.each([
    ['toolbar-text-color', 'color', '#EF4444', 'Text colour'],
    ['toolbar-bg-color', 'backgroundColor', '#D1FAE5', 'Background colour'],
  ])('the %s grid sets %s, and its "×" entry unsets it', (testId, attr, colour) => {
    const e = make(para(text('coloured text')));
    show(<EditorToolbar editor={e} />);
    act(() => void e.commands.setTextSelection({ from: 1, to: 9 }));
    fireEvent.click(screen.getByTestId(testId));
    const swatches = screen.getAllByRole('menuitemradio');
    expect(swatches).toHaveLength(12);
    expect(swatches[0]?.textContent).toBe('×');
    fireEvent.click(screen.getByRole('menuitemradio', { name: colour }));
    expect(String(e.getAttributes('textStyle')[attr]).toUpperCase()).toBe(colour);
    fireEvent.click(screen.getByTestId(testId));
    expect(screen.getByRole('menuitemradio', { name: colour }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('menuitemradio', { name: 'No colour' }));
    expect(e.getAttributes('textStyle')[attr]).toBeUndefined();
  });

  it('the table button inserts a 3 × 3 table with a header row, and inside a table opens the table menu', () => {
    const e = make(para(text('x')));
    show(<EditorToolbar editor={e} />);
    fireEvent.click(button('Insert table'));
    const table: JSONContent | undefined = e.getJSON().content?.find((n) => n.type === 'table');
    expect(table?.content).toHaveLength(3);
    expect(table?.content?.[0]?.content?.map((c: JSONContent) => c.type)).toEqual(['tableHeader', 'tableHeader', 'tableHeader']);
    expect(table?.content?.[1]?.content).toHaveLength(3);
    // The cursor is in the table now: the button opens the operations.
    fireEvent.click(screen.getByTestId('toolbar-table'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Insert row below' }));
    expect(e.getJSON().content?.find((n) => n.type === 'table')?.content).toHaveLength(4);
    fireEvent.click(screen.getByTestId('toolbar-table'));
    expect((screen.getByRole('menuitem', { name: 'Merge cells' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete table' }));
    expect(e.getJSON().content?.some((n) => n.type === 'table')).toBe(false);
  });

  it.each<[string, string]>([
    ['Mermaid diagram', 'mermaid'],
    ['Mind map', 'inlineMindmap'],
    ['Chart', 'echart'],
    ['Formula block', 'mathBlock'],
    ['Divider', 'horizontalRule'],
    ['Handwriting board', 'handwriting'],
  ])('%s inserts a %s block', (label, type) => {
    const e = make(para(text('x')));
    show(<EditorToolbar editor={e} />);
    fireEvent.click(button(label));
    expect(e.getJSON().content?.some((n) => n.type === type)).toBe(true);
  });

  it('the check box and radio buttons insert inline atoms', () => {
    const e = make(para(text('x')));
    show(<EditorToolbar editor={e} />);
    fireEvent.click(button('Check box'));
    fireEvent.click(button('Radio button'));
    expect(e.getJSON().content?.[0]?.content?.map((n) => n.type)).toEqual(expect.arrayContaining(['inlineCheckbox', 'inlineRadio']));
  });

  it('the handwriting button opens the board instead when a board handler is given', () => {
    const e = make(para(text('x')));
    const onDrawingBoard = vi.fn();
    show(<EditorToolbar editor={e} onDrawingBoard={onDrawingBoard} />);
    fireEvent.click(button('Handwriting board'));
    expect(onDrawingBoard).toHaveBeenCalledOnce();
    expect(e.getJSON().content?.some((n) => n.type === 'handwriting')).toBe(false);
  });

  it('undo and redo are disabled until there is something to undo or redo', () => {
    const e = make();
    show(<EditorToolbar editor={e} />);
    expect((button('Undo') as HTMLButtonElement).disabled).toBe(true);
    act(() => void e.commands.insertContent('typed'));
    expect((button('Undo') as HTMLButtonElement).disabled).toBe(false);
    expect((button('Redo') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(button('Undo'));
    expect(e.getText()).toBe('');
    expect((button('Redo') as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(button('Redo'));
    expect(e.getText()).toBe('typed');
  });

  it('is hidden in focus mode', () => {
    const e = make(para(text('x')));
    show(<EditorToolbar editor={e} />);
    expect(screen.queryByRole('toolbar')).not.toBeNull();
    act(() => useUiPrefsStore.getState().setFocusMode(true));
    expect(screen.queryByRole('toolbar')).toBeNull();
  });

  it('picked files are handed to the given handler', async () => {
    const e = make(para(text('x')));
    const onPickFile = vi.fn();
    show(<EditorToolbar editor={e} onPickFile={onPickFile} />);
    const input = screen.getByTestId('toolbar-file-input') as HTMLInputElement;
    expect(input.multiple).toBe(true);
    const files = [new File(['a'], 'a.pdf', { type: 'application/pdf' }), new File(['b'], 'b.txt', { type: 'text/plain' })];
    await act(async () => {
      fireEvent.change(input, { target: { files } });
    });
    expect(onPickFile).toHaveBeenCalledWith(files);
    expect(e.getJSON().content?.some((n) => n.type === 'attachment')).toBe(false);
  });

  it('without a handler picked files take the attachment road: cached, queued for the note, inserted as pending cards', async () => {
    const store = memoryStore();
    setMediaLayers({ store });
    const e = make(para(text('x')));
    show(<EditorToolbar editor={e} />);
    const input = screen.getByTestId('toolbar-file-input') as HTMLInputElement;
    await act(async () => {
      fireEvent.change(input, { target: { files: [new File(['hello'], 'note.txt', { type: 'text/plain' }), new File(['%PDF'], 'b.pdf', { type: 'application/pdf' })] } });
      await new Promise((r) => setTimeout(r, 20));
    });
    const cards = (e.getJSON().content ?? []).filter((n) => n.type === 'attachment').map((n) => n.attrs ?? {});
    expect(cards.map((c) => [c.name, c.mime, c.size, c.pending])).toEqual([
      ['note.txt', 'text/plain', 5, true],
      ['b.pdf', 'application/pdf', 4, true],
    ]);
    const ids = cards.map((c) => String(c.src).replace(/^attachment:/, ''));
    expect([...store.pending.values()].map((r) => [r.id, r.noteId, r.filename])).toEqual([
      [ids[0], 'note-7', 'note.txt'],
      [ids[1], 'note-7', 'b.pdf'],
    ]);
    expect(await blobText(store.blobs.get(ids[0] ?? ''))).toBe('hello');
  });
});

describe('link and image prompts', () => {
  const linked = (href: string) => [{ type: 'link', attrs: { href } }];
  const hrefs = (e: Editor) => (e.getJSON().content?.[0]?.content ?? []).map((n) => n.marks?.find((m) => m.type === 'link')?.attrs?.href ?? null);

  it.each<[string, string | null, (string | null)[]]>([
    ['a cancelled prompt changes nothing', null, ['https://old.example', null]],
    ['an empty answer removes the link from the whole marked range', '', [null]],
    ['an address sets the link over the marked range', 'https://new.example', ['https://new.example', null]],
  ])('%s', async (_name, answer, expected) => {
    const e = make(para(text('linked text', linked('https://old.example')), text(' plain')));
    // The cursor sits inside the link, nothing selected.
    e.commands.setTextSelection(3);
    const ask = vi.fn(async () => answer);
    await editLink(e, ask, 'Link address');
    expect(ask).toHaveBeenCalledWith('Link address', 'https://old.example', { allowEmpty: true });
    expect(hrefs(e)).toEqual(expected);
  });

  it('a script address is not linked', async () => {
    const e = make(para(text('click me')));
    e.commands.setTextSelection({ from: 1, to: 6 });
    await editLink(e, async () => 'javascript:alert(1)', 'Link address');
    expect(e.view.dom.querySelector('a')).toBeNull();
  });
});

describe('FindBar', () => {
  function FindHarness({ e, onClose }: { e: Editor; onClose: () => void }) {
    return <FindBar open editor={e} onClose={onClose} />;
  }

  async function typeTerm(term: string) {
    fireEvent.change(screen.getByPlaceholderText('Find in note…'), { target: { value: term } });
    await act(async () => {
      await new Promise((r) => setTimeout(r, FIND_TYPING_DELAY_MS + 30));
    });
  }

  const counter = () => screen.getByTestId('find-counter').textContent;

  it('searches as the term is typed, counts, and steps with wrap-around by Enter and Shift+Enter', async () => {
    const e = make(para(text('Tea tea TEA coffee')));
    show(<FindHarness e={e} onClose={() => {}} />);
    expect(counter()).toBe('');
    await typeTerm('tea');
    expect(counter()).toBe('1/3');
    const input = screen.getByPlaceholderText('Find in note…');
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(counter()).toBe('2/3');
    fireEvent.keyDown(input, { key: 'Enter' });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(counter()).toBe('1/3');
    fireEvent.keyDown(input, { key: 'Enter', shiftKey: true });
    expect(counter()).toBe('3/3');
    expect(e.view.dom.querySelector(`.${FIND_ACTIVE_CLASS}`)?.textContent).toBe('TEA');
    fireEvent.click(button('Previous match (Shift+Enter)'));
    expect(counter()).toBe('2/3');
    fireEvent.click(button('Next match (Enter)'));
    expect(counter()).toBe('3/3');
  });

  it('the case toggle narrows the matches; a term with no match shows 0/0', async () => {
    const e = make(para(text('Tea tea TEA')));
    show(<FindHarness e={e} onClose={() => {}} />);
    await typeTerm('Tea');
    expect(counter()).toBe('1/3');
    fireEvent.click(button('Match case'));
    await act(async () => {
      await new Promise((r) => setTimeout(r, FIND_TYPING_DELAY_MS + 30));
    });
    expect(counter()).toBe('1/1');
    expect(searchStateOf(e.state).caseSensitive).toBe(true);
    await typeTerm('milk');
    expect(counter()).toBe('0/0');
  });

  it('a term with regular-expression characters is matched literally', async () => {
    const e = make(para(text('a+b a.b (c) abb')));
    show(<FindHarness e={e} onClose={() => {}} />);
    await typeTerm('a.b');
    expect(counter()).toBe('1/1');
    await typeTerm('(c)');
    expect(counter()).toBe('1/1');
  });

  it('typing edits recounts while the bar is open', async () => {
    const e = make(para(text('dog')));
    show(<FindHarness e={e} onClose={() => {}} />);
    await typeTerm('dog');
    expect(counter()).toBe('1/1');
    act(() => void e.commands.insertContentAt(e.state.doc.content.size - 1, ' dog dog'));
    expect(counter()).toBe('1/3');
  });

  it('Escape and the close button call onClose; closing clears the search', async () => {
    const e = make(para(text('word word')));
    const onClose = vi.fn();
    const view = show(<FindHarness e={e} onClose={onClose} />);
    await typeTerm('word');
    fireEvent.keyDown(screen.getByPlaceholderText('Find in note…'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(button('Close (Esc)'));
    expect(onClose).toHaveBeenCalledTimes(2);
    view.rerender(
      <I18nextProvider i18n={i18n}>
        <FindBar open={false} editor={e} onClose={onClose} />
      </I18nextProvider>,
    );
    expect(searchStateOf(e.state).term).toBe('');
    expect(e.view.dom.querySelector(`.${FIND_ACTIVE_CLASS}`)).toBeNull();
  });

  it('in a long note the block of the active match is laid out, wherever it lies', async () => {
    const blocks = Array.from({ length: 400 }, (_, i) => para(text(i === 350 ? 'far away needle' : i === 10 ? 'near needle' : `line ${i}`)));
    const e = make(...blocks);
    show(<FindHarness e={e} onClose={() => {}} />);
    await typeTerm('needle');
    expect(counter()).toBe('1/2');
    const blockOf = (el: Element | null | undefined) => el?.closest('.ProseMirror > *');
    fireEvent.keyDown(screen.getByPlaceholderText('Find in note…'), { key: 'Enter' });
    expect(counter()).toBe('2/2');
    const active = e.view.dom.querySelector(`.${FIND_ACTIVE_CLASS}`);
    expect(active?.textContent).toBe('needle');
    expect(blockOf(active)?.textContent).toBe('far away needle');
    expect(blockOf(active)?.classList.contains(SHOWN_BLOCK_CLASS)).toBe(true);
  });

  it('the input gets the focus shortly after opening', async () => {
    const e = make(para(text('x')));
    show(<FindHarness e={e} onClose={() => {}} />);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 80));
    });
    expect(document.activeElement).toBe(screen.getByPlaceholderText('Find in note…'));
  });
});
