// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Awareness, applyAwarenessUpdate, encodeAwarenessUpdate } from 'y-protocols/awareness';
import * as Y from 'yjs';
import { i18n, i18nReady } from '../../i18n';
import { useNotesStore } from '../../stores/notes';
import type { NoteRecord, TagRecord } from '../../stores/notes/types';
import { CollabStatusBadge } from './CollabStatusBadge';
import { EmptyNoteState, NoteLoadingView, RecordingNotePlaceholder } from './EmptyStates';
import { FactsLine } from './FactsLine';
import { SIZE_DANGER_COLOR, SIZE_WARN_COLOR, TAG_ICON_GROUPS, formatByteSize, sizeColor, tagColor, tagIcon, visiblePeers } from './format';
import { TagBar } from './TagBar';
import { TITLE_MAX_LENGTH, TITLE_SAVE_DELAY_MS, TitleField } from './TitleField';
import { type SaveStatusDetail, currentSaveStatus, emitSaveStatus, onSaveStatus } from '../session/save-status';
import { AxiosError } from 'axios';

const initial = useNotesStore.getState();

beforeEach(async () => {
  await i18nReady;
  await i18n.changeLanguage('en-US');
  localStorage.clear();
  useNotesStore.setState(initial, true);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const show = (node: ReactNode) => render(<I18nextProvider i18n={i18n}>{node}</I18nextProvider>);

function note(fields: Partial<NoteRecord> = {}): NoteRecord {
  return { id: 'n1', notebook_id: 'b2', title: 'Plan', content: '', created_at: Date.UTC(2024, 0, 2, 3, 4), updated_at: Date.UTC(2024, 4, 6, 7, 8), word_count: 12, ...fields };
}

/** A narrow or wide window for the media query the facts line follows. */
function windowWidth(narrow: boolean): void {
  vi.spyOn(window, 'matchMedia').mockImplementation(
    (query: string) =>
      ({ matches: narrow && query.includes('max-width'), media: query, addEventListener: () => undefined, removeEventListener: () => undefined }) as unknown as MediaQueryList,
  );
}

describe('pure formatting', () => {
  it.each([
    [0, '0 B'],
    [900, '900 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1024 * 1024, '1.0 MB'],
    [1_500_000, '1.4 MB'],
    [5_242_880, '5.0 MB'],
    [-3, '0 B'],
    [Number.NaN, '0 B'],
  ])('formatByteSize(%d) is %j', (n, text) => {
    expect(formatByteSize(n)).toBe(text);
  });

  it.each([
    [900, undefined],
    [1_000_000, undefined],
    [1_000_001, SIZE_WARN_COLOR],
    [5_000_000, SIZE_WARN_COLOR],
    [5_000_001, SIZE_DANGER_COLOR],
  ])('a stored size of %d characters is shown in %s', (chars, color) => {
    expect(sizeColor(chars)).toBe(color);
  });

  it('keeps only plain colours and single icons from tags that come from elsewhere', () => {
    expect([tagColor('#3B82F6'), tagColor('red; background: url(x)'), tagColor(null), tagColor('#abc')]).toEqual(['#3B82F6', '#6B7280', '#6B7280', '#6B7280']);
    expect([tagIcon('★'), tagIcon(' ①x'), tagIcon(''), tagIcon(7)]).toEqual(['★', '①', null, null]);
  });

  it('has five icon groups of twenty, the numbers running from ① to ⑳', () => {
    expect(TAG_ICON_GROUPS.map((g) => g.icons.length)).toEqual([20, 20, 20, 20, 20]);
    const numbers = TAG_ICON_GROUPS[3]?.icons ?? [];
    expect([numbers[0], numbers[19]]).toEqual(['①', '⑳']);
  });

  it('shows four peers and counts the rest', () => {
    expect(visiblePeers([1, 2, 3, 4, 5, 6])).toEqual({ shown: [1, 2, 3, 4], more: 2 });
    expect(visiblePeers([1, 2])).toEqual({ shown: [1, 2], more: 0 });
  });
});

describe('facts line', () => {
  beforeEach(() => {
    useNotesStore.setState({
      shelves: [{ id: 's1', name: 'Work' }],
      notebooks: [
        { id: 'b1', shelf_id: 's1', parent_id: null, name: 'Projects' },
        { id: 'b2', shelf_id: 's1', parent_id: 'b1', name: 'Tavrin' },
      ],
    });
  });

  it('on a wide screen: words, both times, size, and the path from the shelf down', () => {
    windowWidth(false);
    show(<FactsLine note={note({ content: 'x'.repeat(900) })} />);
    const line = screen.getByTestId('facts-line');
    expect(line.textContent).toContain('12 words');
    expect(line.textContent).toContain('Created');
    expect(line.textContent).toContain('Updated');
    expect(screen.getByTestId('note-size').textContent).toBe('900 B');
    expect(screen.getByTestId('note-size').style.color).toBe('');
    expect(screen.getByTestId('notebook-path').textContent).toBe('Work › Projects › Tavrin');
  });

  it('a note of 1,500,000 characters shows 1.4 MB in orange with the size hint', () => {
    windowWidth(false);
    show(<FactsLine note={note({ content: 'x'.repeat(1_500_000) })} />);
    const size = screen.getByTestId('note-size');
    expect(size.textContent).toBe('1.4 MB');
    expect(size.style.color).toBe('rgb(234, 88, 12)');
    expect(size.title).toMatch(/base64/);
  });

  it('on a narrow screen only the update date: no creation time, size or badge', () => {
    windowWidth(true);
    show(<FactsLine note={note({ content: 'x'.repeat(900) })} collab={{ status: 'connected', provider: null, myColor: '#EF4444' }} />);
    const line = screen.getByTestId('facts-line');
    expect(line.textContent).toContain('Updated');
    expect(line.textContent).not.toContain('Created');
    expect(screen.queryByTestId('note-size')).toBeNull();
    expect(screen.queryByTestId('collab-badge')).toBeNull();
  });

  it.each([
    ['on', 'true', 600_000, true],
    ['on', 'true', 400_000, false],
    ['off', 'false', 600_000, false],
  ])('co-editing switched %s and %d characters: degraded notice shown = %s', (_label, setting, chars, shown) => {
    windowWidth(false);
    localStorage.setItem('tavrin.collabEnabled', setting);
    show(<FactsLine note={note({ content: 'x'.repeat(chars) })} />);
    expect(screen.queryByTestId('collab-degraded')?.textContent ?? null).toBe(shown ? '📵 Co-editing off' : null);
  });
});

describe('co-editing badge', () => {
  function awarenessWithPeers(names: string[]): Awareness {
    const mine = new Awareness(new Y.Doc());
    mine.setLocalStateField('user', { name: 'Me', color: '#0A6E8A' });
    for (const name of names) addPeer(mine, name);
    return mine;
  }

  function addPeer(target: Awareness, name: string): void {
    const other = new Awareness(new Y.Doc());
    other.setLocalStateField('user', { name, color: '#8B5CF6' });
    applyAwarenessUpdate(target, encodeAwarenessUpdate(other, [other.clientID]), 'test');
  }

  it('shows nothing while co-editing is idle (switched off)', () => {
    show(<CollabStatusBadge status="idle" provider={{ awareness: awarenessWithPeers(['ann']) }} myColor="#EF4444" />);
    expect(screen.queryByTestId('collab-badge')).toBeNull();
  });

  it.each([
    ['connected', 'Co-editing', 'rgb(16, 185, 129)'],
    ['connecting', 'Connecting…', 'rgb(245, 158, 11)'],
    ['disconnected', 'Co-editing offline', 'rgb(156, 163, 175)'],
    ['failed', 'Co-editing unavailable', 'rgb(239, 68, 68)'],
  ] as const)('%s: label %j in its colour', (status, label, color) => {
    show(<CollabStatusBadge status={status} provider={null} myColor="#EF4444" />);
    const badge = screen.getByTestId('collab-badge');
    expect(badge.textContent).toContain(label);
    expect((badge.firstElementChild as HTMLElement).style.color).toBe(color);
    expect(screen.getByTestId('collab-own-color').title).toBe('My color');
  });

  it('six peers show four avatars with their initials and "+2"; new peers appear as they come', () => {
    const awareness = awarenessWithPeers(['ann', 'bob', 'cy', 'dee', 'eve', 'fay']);
    show(<CollabStatusBadge status="connected" provider={{ awareness }} myColor="#EF4444" />);
    const avatars = screen.getAllByTestId('collab-peer');
    expect(avatars.map((a) => [a.textContent, a.title])).toEqual([
      ['A', 'ann'],
      ['B', 'bob'],
      ['C', 'cy'],
      ['D', 'dee'],
    ]);
    expect(screen.getByTestId('collab-more').textContent).toBe('+2');
    act(() => addPeer(awareness, 'gus'));
    expect(screen.getByTestId('collab-more').textContent).toBe('+3');
  });

  it('a peer colour that is not a plain colour is not put into a style', () => {
    const awareness = new Awareness(new Y.Doc());
    const other = new Awareness(new Y.Doc());
    other.setLocalStateField('user', { name: 'mallory', color: 'red; background-image: url(http://x)' });
    applyAwarenessUpdate(awareness, encodeAwarenessUpdate(other, [other.clientID]), 'test');
    show(<CollabStatusBadge status="connected" provider={{ awareness }} myColor="#EF4444" />);
    expect(screen.getByTestId('collab-peer').getAttribute('style')).not.toContain('url(');
  });
});

describe('tag bar', () => {
  const tags: TagRecord[] = [
    { id: 't1', name: 'work', color: '#3B82F6', icon: '★' },
    { id: 't2', name: 'home', color: '#22C55E', icon: null },
  ];
  let addNoteTag: ReturnType<typeof vi.fn>;
  let removeNoteTag: ReturnType<typeof vi.fn>;
  let createTag: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    addNoteTag = vi.fn(async () => undefined);
    removeNoteTag = vi.fn(async () => undefined);
    createTag = vi.fn(async (body: { name: string; color: string; icon: string }) => ({ id: 't9', ...body }));
    useNotesStore.setState({ tags, addNoteTag, removeNoteTag, createTag } as never);
  });

  const openPicker = () => fireEvent.click(screen.getByRole('button', { name: /Tag/ }));
  const picker = () => within(screen.getByTestId('tag-picker'));

  it('shows the note\'s tags as chips; the remove button takes a tag off the note', () => {
    show(<TagBar noteId="n1" noteTags={['t1']} />);
    const chips = screen.getAllByTestId('tag-chip');
    expect(chips.map((c) => c.textContent)).toEqual(['★work']);
    fireEvent.click(within(chips[0] as HTMLElement).getByRole('button', { name: 'Remove tag' }));
    expect(removeNoteTag).toHaveBeenCalledWith('n1', 't1');
  });

  it('the picker lists every tag with a check on the note\'s own; a click adds or removes', () => {
    show(<TagBar noteId="n1" noteTags={['t1']} />);
    openPicker();
    const options = picker().getAllByRole('option');
    expect(options.map((o) => [o.textContent, o.getAttribute('aria-selected')])).toEqual([
      ['★work', 'true'],
      ['home', 'false'],
    ]);
    fireEvent.click(options[1] as HTMLElement);
    expect(addNoteTag).toHaveBeenCalledWith('n1', 't2');
    fireEvent.click(options[0] as HTMLElement);
    expect(removeNoteTag).toHaveBeenCalledWith('n1', 't1');
  });

  it('with no tags at all the picker says so; a press outside closes it', () => {
    useNotesStore.setState({ tags: [] });
    show(<TagBar noteId="n1" noteTags={[]} />);
    openPicker();
    expect(picker().getByText('No tags yet. Create one below')).toBeTruthy();
    fireEvent.pointerDown(document.body);
    expect(screen.queryByTestId('tag-picker')).toBeNull();
  });

  it('creates a tag with the trimmed name, chosen icon and colour, then puts it on the note', async () => {
    show(<TagBar noteId="n1" noteTags={[]} />);
    openPicker();
    fireEvent.click(picker().getByRole('button', { name: 'New tag' }));
    const form = within(screen.getByTestId('tag-create-form'));
    // The live chip says "Preview" while the name is empty.
    expect(form.getByTestId('tag-chip').textContent).toContain('Preview');
    fireEvent.click(form.getByRole('tab', { name: 'Arrows' }));
    fireEvent.click(form.getByRole('button', { name: '⇒' }));
    fireEvent.click(form.getByRole('button', { name: '#EC4899' }));
    fireEvent.change(form.getByRole('textbox'), { target: { value: '  reading  ' } });
    expect(form.getByTestId('tag-chip').textContent).toBe('⇒reading');
    await act(async () => {
      fireEvent.keyDown(form.getByRole('textbox'), { key: 'Enter' });
    });
    expect(createTag).toHaveBeenCalledWith({ name: 'reading', color: '#EC4899', icon: '⇒' });
    expect(addNoteTag).toHaveBeenCalledWith('n1', 't9');
    expect(screen.queryByTestId('tag-create-form')).toBeNull();
  });

  it('a new tag starts with ● in the default colour; a blank name creates nothing', async () => {
    show(<TagBar noteId="n1" noteTags={[]} />);
    openPicker();
    fireEvent.click(picker().getByRole('button', { name: 'New tag' }));
    const form = within(screen.getByTestId('tag-create-form'));
    fireEvent.change(form.getByRole('textbox'), { target: { value: '   ' } });
    await act(async () => {
      fireEvent.click(form.getByRole('button', { name: 'Create' }));
      fireEvent.keyDown(form.getByRole('textbox'), { key: 'Enter' });
    });
    expect(createTag).not.toHaveBeenCalled();
    fireEvent.change(form.getByRole('textbox'), { target: { value: 'x' } });
    await act(async () => {
      fireEvent.click(form.getByRole('button', { name: 'Create' }));
    });
    expect(createTag).toHaveBeenCalledWith({ name: 'x', color: '#6B7280', icon: '●' });
  });

  it('a failed creation leaves the form open with the name; Escape closes only the form', async () => {
    createTag.mockRejectedValueOnce(new Error('refused'));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    show(<TagBar noteId="n1" noteTags={[]} />);
    openPicker();
    fireEvent.click(picker().getByRole('button', { name: 'New tag' }));
    const input = within(screen.getByTestId('tag-create-form')).getByRole('textbox') as HTMLInputElement;
    fireEvent.change(input, { target: { value: 'dup' } });
    await act(async () => {
      fireEvent.keyDown(input, { key: 'Enter' });
    });
    expect(addNoteTag).not.toHaveBeenCalled();
    expect((within(screen.getByTestId('tag-create-form')).getByRole('textbox') as HTMLInputElement).value).toBe('dup');
    // Enter is not ignored: the form says why nothing was created.
    expect(screen.getByTestId('tag-create-problem').textContent).toBe('Failed to create');
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(screen.queryByTestId('tag-create-form')).toBeNull();
    expect(screen.getByTestId('tag-picker')).toBeTruthy();
  });

  it('the name field takes the focus shortly after the form opens', () => {
    vi.useFakeTimers();
    show(<TagBar noteId="n1" noteTags={[]} />);
    openPicker();
    fireEvent.click(picker().getByRole('button', { name: 'New tag' }));
    const input = within(screen.getByTestId('tag-create-form')).getByRole('textbox');
    expect(document.activeElement).not.toBe(input);
    act(() => vi.advanceTimersByTime(50));
    expect(document.activeElement).toBe(input);
  });
});

describe('title field', () => {
  it('shows typing at once and saves the last title once, after the pause', () => {
    vi.useFakeTimers();
    const updateNote = vi.fn(async () => note());
    useNotesStore.setState({ updateNote } as never);
    show(<TitleField noteId="n1" title="Plan" />);
    const input = screen.getByTestId('note-title') as HTMLInputElement;
    fireEvent.change(input, { target: { value: 'Plan A' } });
    fireEvent.change(input, { target: { value: 'Plan AB' } });
    expect(input.value).toBe('Plan AB');
    act(() => vi.advanceTimersByTime(TITLE_SAVE_DELAY_MS - 1));
    expect(updateNote).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(updateNote.mock.calls).toEqual([['n1', { title: 'Plan AB' }]]);
  });

  it('a title still waiting when another note opens is saved to its own note', () => {
    vi.useFakeTimers();
    const updateNote = vi.fn(async () => note());
    useNotesStore.setState({ updateNote } as never);
    const view = show(<TitleField noteId="n1" title="Plan" />);
    fireEvent.change(screen.getByTestId('note-title'), { target: { value: 'Plan B' } });
    view.rerender(
      <I18nextProvider i18n={i18n}>
        <TitleField noteId="n2" title="Other" />
      </I18nextProvider>,
    );
    expect(updateNote.mock.calls).toEqual([['n1', { title: 'Plan B' }]]);
    expect((screen.getByTestId('note-title') as HTMLInputElement).value).toBe('Other');
    act(() => vi.advanceTimersByTime(TITLE_SAVE_DELAY_MS * 2));
    expect(updateNote).toHaveBeenCalledTimes(1);
  });

  const refusal = (message: string) =>
    new AxiosError('Request failed with status code 400', 'ERR_BAD_REQUEST', undefined, undefined, {
      status: 400,
      statusText: 'Bad Request',
      headers: {},
      config: {} as never,
      data: { error: 'INVALID_BODY', message },
    });

  function statusesDuring(run: () => void): SaveStatusDetail[] {
    const seen: SaveStatusDetail[] = [];
    const stop = onSaveStatus((detail) => seen.push(detail));
    try {
      run();
    } finally {
      stop();
    }
    return seen;
  }

  const titleInput = () => screen.getByTestId('note-title') as HTMLInputElement;
  const long = 'L'.repeat(TITLE_MAX_LENGTH + 1);

  it.each([
    ['typed', (input: HTMLInputElement) => fireEvent.change(input, { target: { value: long } })],
    ['pasted and confirmed with Enter', (input: HTMLInputElement) => {
      fireEvent.change(input, { target: { value: long } });
      fireEvent.keyDown(input, { key: 'Enter' });
    }],
  ])('a title over the server’s limit (%s) is not sent, says why, shows the error state and survives a restart', (_how, enter) => {
    vi.useFakeTimers();
    const updateNote = vi.fn(async () => note());
    useNotesStore.setState({ updateNote } as never);
    const view = show(<TitleField noteId="n1" title="Plan" />);
    const seen = statusesDuring(() => {
      enter(titleInput());
      act(() => vi.advanceTimersByTime(TITLE_SAVE_DELAY_MS * 2));
      fireEvent.blur(titleInput());
    });
    expect(updateNote).not.toHaveBeenCalled();
    const reason = `Title too long: at most 1000 characters, this one has ${TITLE_MAX_LENGTH + 1}. Not saved; kept on this device.`;
    expect(screen.getByTestId('note-title-problem').textContent).toBe(reason);
    expect(titleInput().getAttribute('aria-invalid')).toBe('true');
    expect(seen.at(-1)).toEqual({ state: 'error', error: reason });
    expect(seen.some((s) => s.state === 'saved')).toBe(false);
    view.unmount();
    // A restart: the store still has the old title, the field shows what was typed.
    const view2 = show(<TitleField noteId="n1" title="Plan" />);
    expect(titleInput().value).toBe(long);
    expect(screen.getByTestId('note-title-problem').textContent).toBe(reason);
    // Shortening it saves it and clears the error; the store showing the new title before the
    // server's answer does not bring the long one back into the field.
    fireEvent.change(titleInput(), { target: { value: 'Plan C' } });
    expect(screen.queryByTestId('note-title-problem')).toBeNull();
    updateNote.mockImplementationOnce(() => new Promise(() => undefined));
    act(() => vi.advanceTimersByTime(TITLE_SAVE_DELAY_MS));
    expect(updateNote.mock.calls).toEqual([['n1', { title: 'Plan C' }]]);
    view2.rerender(
      <I18nextProvider i18n={i18n}>
        <TitleField noteId="n1" title="Plan C" />
      </I18nextProvider>,
    );
    expect(titleInput().value).toBe('Plan C');
    expect(screen.queryByTestId('note-title-problem')).toBeNull();
  });

  it('while the title is not saved, a "saved" of the note’s body is followed by the title’s error again', async () => {
    const updateNote = vi.fn(async () => note());
    useNotesStore.setState({ updateNote } as never);
    show(<TitleField noteId="n1" title="Plan" />);
    fireEvent.change(titleInput(), { target: { value: long } });
    const reason = screen.getByTestId('note-title-problem').textContent;
    act(() => emitSaveStatus('saved'));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 5));
    });
    expect(currentSaveStatus()).toEqual({ state: 'error', error: reason });
    // Once a title is taken, the body's statuses stand again.
    fireEvent.change(titleInput(), { target: { value: 'Plan D' } });
    fireEvent.keyDown(titleInput(), { key: 'Enter' });
    await act(async () => {
      await new Promise((r) => setTimeout(r, 5));
    });
    act(() => emitSaveStatus('saved'));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 5));
    });
    expect(currentSaveStatus().state).toBe('saved');
  });

  it('a title of exactly the limit is sent', () => {
    vi.useFakeTimers();
    const updateNote = vi.fn(async () => note());
    useNotesStore.setState({ updateNote } as never);
    show(<TitleField noteId="n1" title="Plan" />);
    fireEvent.change(titleInput(), { target: { value: 'x'.repeat(TITLE_MAX_LENGTH) } });
    fireEvent.keyDown(titleInput(), { key: 'Enter' });
    expect(updateNote.mock.calls).toEqual([['n1', { title: 'x'.repeat(TITLE_MAX_LENGTH) }]]);
    expect(screen.queryByTestId('note-title-problem')).toBeNull();
  });

  it('a title the server refuses is never shown as saved: the reason shows, the text is kept and sent again after a restart', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const updateNote = vi.fn().mockRejectedValueOnce(refusal('"title" must not contain that')).mockResolvedValue(note());
    useNotesStore.setState({ updateNote } as never);
    const view = show(<TitleField noteId="n1" title="Plan" />);
    const seen: SaveStatusDetail[] = [];
    const stop = onSaveStatus((detail) => seen.push(detail));
    fireEvent.change(titleInput(), { target: { value: 'Refused' } });
    await act(async () => {
      fireEvent.keyDown(titleInput(), { key: 'Enter' });
    });
    const reason = 'Title not saved: "title" must not contain that (kept on this device)';
    expect(screen.getByTestId('note-title-problem').textContent).toBe(reason);
    expect(seen.at(-1)).toEqual({ state: 'error', error: reason });
    view.unmount();
    await act(async () => {
      show(<TitleField noteId="n1" title="Plan" />);
    });
    expect(titleInput().value).toBe('Refused');
    expect(updateNote.mock.calls).toEqual([['n1', { title: 'Refused' }], ['n1', { title: 'Refused' }]]);
    // Taken this time: no error any more, nothing kept aside.
    expect(screen.queryByTestId('note-title-problem')).toBeNull();
    expect(seen.at(-1)).toEqual({ state: 'idle' });
    expect(localStorage.length).toBe(0);
    stop();
  });

  it('an empty title shows the placeholder', () => {
    show(<TitleField noteId="n1" title="" />);
    expect((screen.getByTestId('note-title') as HTMLInputElement).placeholder).toBe('Untitled');
  });
});

describe('empty states', () => {
  it('while a note is being created: a spinner and the creating text', () => {
    useNotesStore.setState({ noteCreating: true });
    show(<EmptyNoteState />);
    expect(screen.getByTestId('empty-note-state').textContent).toBe('Creating note…');
    expect(screen.getByRole('progressbar')).toBeTruthy();
  });

  it('in a notebook view the button creates a note there', () => {
    const createNote = vi.fn(async () => note());
    useNotesStore.setState({ createNote, currentView: { kind: 'notebook', notebook_id: 'b7' } } as never);
    show(<EmptyNoteState />);
    expect(screen.getByText('Select or create a note')).toBeTruthy();
    expect(screen.getByText('Pick one from the list on the left, or create a new note to start')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'New Note' }));
    expect(createNote).toHaveBeenCalledWith('b7');
  });

  it('outside a notebook view the button asks for a notebook first and creates nothing', () => {
    const createNote = vi.fn(async () => note());
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    useNotesStore.setState({ createNote, currentView: { kind: 'recent' } } as never);
    show(<EmptyNoteState />);
    fireEvent.click(screen.getByRole('button', { name: 'New Note' }));
    expect(alert).toHaveBeenCalledWith('Please select a notebook on the left first');
    expect(createNote).not.toHaveBeenCalled();
  });

  it('a loading note shows what the list knows, then "Loading content…"', () => {
    show(<NoteLoadingView note={{ title: '', created_at: Date.UTC(2024, 0, 2), preview: 'first line' }} />);
    const view = screen.getByTestId('note-loading-view');
    expect(view.textContent).toContain('Untitled');
    expect(view.textContent).toContain('first line');
    expect(view.textContent).toContain('Loading content…');
    expect(view.textContent).toContain('2024');
  });

  it('a meeting note says where it can be read; the master table has the product\'s own text', async () => {
    show(<RecordingNotePlaceholder />);
    expect(screen.getByTestId('recording-note-placeholder').textContent).toContain('meeting view');
    await act(async () => {
      await i18n.changeLanguage('zh-CN');
    });
    expect(screen.getByTestId('recording-note-placeholder').textContent).toBe('这是一篇会议纪要，请在会议界面中查看它的录音、转写与纪要。');
  });
});
