import { AxiosError, AxiosHeaders } from 'axios';
import { describe, expect, it } from 'vitest';
import { LibraryNameError, NotebookCycleError, NotebookTooDeepError } from '../stores/notes/library-actions';
import type { NotebookRecord } from '../stores/notes/types';
import { libraryErrorText, moveFailureText } from './library-errors';
import { NOTEBOOK_PICKER_SIZE } from './NotebookIconPicker';
import { NOTEBOOK_COLOURS, NOTEBOOK_ICON_TABS, TAG_COLOURS, TAG_ICON_TABS } from './palettes';
import {
  ancestorsOf,
  canAddChild,
  canDeleteShelf,
  descendantCount,
  placePicker,
  shelfNoteCount,
  subtreeHoldsNotes,
  visibleTags,
} from './sidebar-model';
import { TAG_PICKER_SIZE } from './TagStylePicker';

const nb = (id: string, parent_id: string | null, note_count = 0, shelf_id = 's1'): NotebookRecord => ({ id, parent_id, shelf_id, name: id, note_count });
// a ─ b ─ c, a ─ d; e alone in s1; f in s2
const tree = [nb('a', null), nb('b', 'a'), nb('c', 'b', 2), nb('d', 'a'), nb('e', null, 1), nb('f', null, 4, 's2')];

describe('picker placement', () => {
  const viewport = { width: 1200, height: 800 };
  it.each([
    ['beside the button at its top', { top: 100, right: 200 }, NOTEBOOK_PICKER_SIZE, viewport, { left: 206, top: 100 }],
    ['to the left of the point near the right edge', { top: 100, right: 1000 }, NOTEBOOK_PICKER_SIZE, viewport, { left: 1006 - 284 - 12, top: 100 }],
    ['lifted to end 8 px above the bottom', { top: 700, right: 200 }, NOTEBOOK_PICKER_SIZE, viewport, { left: 206, top: 800 - 8 - 340 }],
    ['both near the bottom right corner', { top: 780, right: 1190 }, NOTEBOOK_PICKER_SIZE, viewport, { left: 1196 - 296, top: 452 }],
    ['exactly fitting stays put', { top: 800 - 8 - 340, right: 1200 - 8 - 284 - 6 }, NOTEBOOK_PICKER_SIZE, viewport, { left: 1200 - 8 - 284, top: 452 }],
    ['the tag picker by its own size', { top: 600, right: 1000 }, TAG_PICKER_SIZE, viewport, { left: 1006 - 264 - 12, top: 800 - 8 - 310 }],
    ['a window smaller than the picker keeps its top left corner reachable', { top: 50, right: 100 }, NOTEBOOK_PICKER_SIZE, { width: 300, height: 200 }, { left: 8, top: 8 }],
  ])('%s', (_label, anchor, size, view, expected) => {
    expect(placePicker(anchor, size, view)).toEqual(expected);
  });
});

describe('tree rules', () => {
  it.each([
    [0, 3, true],
    [1, 3, true],
    [2, 3, false],
    [0, 1, false],
    [4, 5, false],
    [3, 5, true],
  ])('depth %i with a limit of %i offers a child: %s', (depth, max, expected) => {
    expect(canAddChild(depth, max)).toBe(expected);
  });

  it.each([
    ['a', 3, true, ['']],
    ['b', 1, true, ['a']],
    ['c', 0, true, ['b', 'a']],
    ['d', 0, false, ['a']],
    ['e', 0, true, ['']],
  ])('notebook %s: %i below, holds notes %s, ancestors %j', (id, below, holds, ancestors) => {
    expect(descendantCount(tree, id)).toBe(below);
    expect(subtreeHoldsNotes(tree, id)).toBe(holds);
    expect(ancestorsOf(tree, id)).toEqual(ancestors.filter(Boolean));
  });

  it('ancestors stop at a loop instead of spinning', () => {
    expect(ancestorsOf([nb('x', 'y'), nb('y', 'x')], 'x')).toEqual(['y']);
  });

  it.each([
    ['its own count wins', { id: 's1', name: 'S', note_count: 9 }, 9],
    ['without one, its notebooks are summed', { id: 's1', name: 'S' }, 3],
    ['another shelf', { id: 's2', name: 'S' }, 4],
  ])('shelf count: %s', (_l, shelf, count) => {
    expect(shelfNoteCount(shelf, tree)).toBe(count);
  });

  it.each([
    ['empty and fetched', [] as NotebookRecord[], 0, true, true],
    ['one empty notebook at its top', [nb('z', null, 0, 'sx')], 0, true, false],
    ['notes counted', [], 2, true, false],
    ['notebooks not fetched yet', [], 0, false, false],
  ])('shelf deletion offered when %s: %s', (_l, notebooks, count, fetched, expected) => {
    expect(canDeleteShelf({ id: 'sx', name: 'X', note_count: count }, notebooks, fetched)).toBe(expected);
  });

  it.each([
    [12, false, 8, 4],
    [12, true, 12, 0],
    [8, false, 8, 0],
    [0, false, 0, 0],
  ])('%i tags, all shown %s: %i listed, %i behind the link', (n, all, shown, hidden) => {
    const tags = Array.from({ length: n }, (_, i) => ({ id: `t${i}`, name: `tag ${i}` }));
    const result = visibleTags(tags, all);
    expect([result.shown.length, result.hidden]).toEqual([shown, hidden]);
    expect(result.shown[0]?.id).toBe(n > 0 ? 't0' : undefined);
  });
});

describe('palettes', () => {
  it('offer the colours and icon groups of the pickers', () => {
    expect(NOTEBOOK_COLOURS.map((c) => c.value)).toEqual([null, '#EF4444', '#F97316', '#EAB308', '#22C55E', '#14B8A6', '#3B82F6', '#8B5CF6', '#EC4899', '#6B7280']);
    expect(NOTEBOOK_ICON_TABS.map((tab) => tab.icons.length)).toEqual([20, 20, 32, 24, 26, 16, 17, 20, 16, 16]);
    expect(TAG_COLOURS).toHaveLength(9);
    expect(TAG_ICON_TABS.map((tab) => tab.icons.length)).toEqual([20, 20, 20, 20, 20]);
    expect(TAG_ICON_TABS[3]?.icons[0]).toBe('①');
    expect(TAG_ICON_TABS[3]?.icons[19]).toBe('⑳');
  });
});

function serverError(status: number, body: unknown): AxiosError {
  const config = { headers: new AxiosHeaders() };
  return new AxiosError('Request failed', 'ERR_BAD_REQUEST', config, undefined, { status, statusText: '', headers: {}, config, data: body });
}

const echo = (key: string, options?: Record<string, unknown>) => (options ? `${key} ${JSON.stringify(options)}` : key);

describe('refusal texts', () => {
  it.each([
    ['SHELF_NOT_EMPTY', serverError(409, { error: 'SHELF_NOT_EMPTY', message: 'x' }), 'sidebar.deleteShelfFailed', 'sidebar.deleteShelfNotEmpty'],
    ['SHELF_HAS_HIDDEN_NOTES', serverError(409, { error: 'SHELF_HAS_HIDDEN_NOTES' }), 'sidebar.deleteShelfFailed', 'sidebar.deleteShelfHasHiddenNotes'],
    ['another shelf failure', serverError(500, { error: 'INTERNAL' }), 'sidebar.deleteShelfFailed', 'sidebar.deleteShelfFailed'],
    ['NOTEBOOK_NOT_EMPTY', serverError(409, { error: 'NOTEBOOK_NOT_EMPTY' }), 'sidebar.deleteNotebookFailed', 'sidebar.deleteNotebookNotEmpty'],
    ['a network failure', new AxiosError('Network Error', 'ERR_NETWORK'), 'sidebar.deleteNotebookFailed', 'sidebar.deleteNotebookFailed'],
    ['the server’s depth limit', serverError(400, { error: 'NOTEBOOK_TOO_DEEP', limit: 4 }), 'sidebar.createFailed', 'sidebar.notebookTooDeep {"max":4}'],
    ['the store’s depth limit', new NotebookTooDeepError(3), 'sidebar.createFailed', 'sidebar.notebookTooDeep {"max":3}'],
    ['a cycle', new NotebookCycleError(), 'sidebar.saveFailed', 'sidebar.notebookCycle'],
    ['a long name', new LibraryNameError('NAME_TOO_LONG'), 'sidebar.createFailed', 'sidebar.nameTooLong {"max":200}'],
    ['a taken tag name', serverError(409, { error: 'TAG_EXISTS' }), 'sidebar.renameFailed', 'sidebar.tagNameTaken'],
    ['a plain error', new Error('boom'), 'sidebar.renameFailed', 'sidebar.renameFailed'],
  ])('%s', (_l, error, fallback, expected) => {
    expect(libraryErrorText(error, echo, fallback)).toBe(expected);
  });

  it.each([
    [serverError(403, { error: 'FORBIDDEN', message: 'Not yours' }), 'sidebar.moveNoteFailed: Not yours'],
    [new Error('offline'), 'sidebar.moveNoteFailed: offline'],
    [new Error(''), 'sidebar.moveNoteFailed: sidebar.unknownError'],
    [undefined, 'sidebar.moveNoteFailed: sidebar.unknownError'],
  ])('move failure notice for %s', (error, expected) => {
    expect(moveFailureText(error, echo)).toBe(expected);
  });
});
