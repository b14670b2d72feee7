import { describe, expect, it } from 'vitest';
import type { NotebookRecord, View } from '../../stores/notes/types';
import {
  childNotebooksOfView,
  defaultNotebookForView,
  filterNotebooks,
  filterNotes,
  isMeetingContent,
  isMeetingNote,
  listTitleOfView,
  parentViewOf,
  relativeTime,
  shortErrorText,
  singleClickEntersNotebook,
  uniqueMeetingTitle,
} from './view-helpers';

const t = (key: string, options?: Record<string, unknown>) => (options && 'count' in options ? `${key}:${String(options.count)}` : key);
const nb = (id: string, shelf: string | null, parent: string | null = null, name = `nb ${id}`): NotebookRecord => ({ id, shelf_id: shelf, parent_id: parent, name });

// Shelf s1: roots a (with child a1, grandchild a11) and b; shelf s2: c; a loose notebook d on no shelf.
const NOTEBOOKS = [nb('a1', 's1', 'a'), nb('a', 's1'), nb('a11', 's1', 'a1'), nb('b', 's1'), nb('c', 's2'), nb('d', null)];
const notebook = (id: string): View => ({ kind: 'notebook', notebook_id: id });
const shelf = (id: string): View => ({ kind: 'shelf', shelf_id: id });

describe('uniqueMeetingTitle', () => {
  it.each<[string, string[], string]>([
    ['the base, the base with 3, the base with x', ['会议记录', '会议记录 3', '会议记录 x'], '会议记录 4'],
    ['none of them', ['Weekly', ''], '会议记录 1'],
    ['nothing listed', [], '会议记录 1'],
    ['the base alone counts as 1', ['  会议记录  '], '会议记录 2'],
    ['several spaces before the number', ['会议记录   12', '会议记录 2'], '会议记录 13'],
    ['text after the number is not a number', ['会议记录 3 draft', '会议记录 3x'], '会议记录 1'],
    ['another prefix is ignored', ['旧会议记录 9', 'x 会议记录 5'], '会议记录 1'],
  ])('%s', (_what, titles, expected) => {
    expect(uniqueMeetingTitle(titles)).toBe(expected);
  });

  it('tolerates missing titles', () => {
    expect(uniqueMeetingTitle([null, undefined, '会议记录 2'])).toBe('会议记录 3');
  });
});

describe('relativeTime', () => {
  const now = new Date(2024, 5, 20, 12, 0, 0).getTime();
  const MIN = 60_000;
  it.each<[string, number, string]>([
    ['30 s', 30_000, 'noteList.justNow'],
    ['exactly 1 min', MIN, 'noteList.minutesAgo:1'],
    ['59 min 59 s', 59 * MIN + 59_000, 'noteList.minutesAgo:59'],
    ['60 min', 60 * MIN, 'noteList.hoursAgo:1'],
    ['23 h 59 min', 24 * 60 * MIN - MIN, 'noteList.hoursAgo:23'],
    ['24 h', 24 * 60 * MIN, 'noteList.daysAgo:1'],
    ['6 days 23 h', 7 * 24 * 60 * MIN - 60 * MIN, 'noteList.daysAgo:6'],
    ['a time in the future (clock skew)', -5 * MIN, 'noteList.justNow'],
  ])('%s ago', (_what, age, expected) => {
    expect(relativeTime(now - age, now, t, 'en-US')).toBe(expected);
  });

  it('8 days ago shows the local month and day, two digits each', () => {
    const at = new Date(2024, 5, 12, 9, 30).getTime();
    expect(relativeTime(at, now, t, 'en-US')).toBe('06/12');
    expect(relativeTime(at, now, t, 'zh-CN')).toBe('06/12');
    expect(relativeTime(at, now, t, 'de-DE')).toBe('12.06.');
  });

  it('an unknown locale tag still gives a date', () => {
    expect(relativeTime(new Date(2024, 0, 5).getTime(), now, t, 'not a locale!')).toMatch(/01.*05|05.*01/);
  });
});

describe('defaultNotebookForView', () => {
  it.each<[string, View, readonly NotebookRecord[], string | null]>([
    ['a notebook view: that notebook', notebook('a1'), NOTEBOOKS, 'a1'],
    ['a shelf: its first root notebook, not the earlier child', shelf('s1'), NOTEBOOKS, 'a'],
    ['a shelf with only sub-notebooks listed: its first notebook', shelf('s9'), [nb('x', 's9', 'gone'), nb('y', 's9', 'x')], 'x'],
    ['a shelf without notebooks: the first of the store', shelf('empty'), NOTEBOOKS, 'a1'],
    ['recent: the first notebook', { kind: 'recent' }, NOTEBOOKS, 'a1'],
    ['trash: the first notebook', { kind: 'trash' }, NOTEBOOKS, 'a1'],
    ['no notebooks at all', { kind: 'starred' }, [], null],
    ['a shelf and no notebooks', shelf('s1'), [], null],
  ])('%s', (_what, view, notebooks, expected) => {
    expect(defaultNotebookForView(view, notebooks)).toBe(expected);
  });
});

describe('childNotebooksOfView and parentViewOf', () => {
  it.each<[string, View, string[]]>([
    ['a notebook: its direct children', notebook('a'), ['a1']],
    ['a sub-notebook: its own children', notebook('a1'), ['a11']],
    ['a leaf', notebook('b'), []],
    ['a shelf: its root notebooks only', shelf('s1'), ['a', 'b']],
    ['another shelf', shelf('s2'), ['c']],
    ['starred: none', { kind: 'starred' }, []],
    ['a tag: none', { kind: 'tag', tag_id: 't' }, []],
  ])('children of %s', (_what, view, ids) => {
    expect(childNotebooksOfView(view, NOTEBOOKS).map((n) => n.id)).toEqual(ids);
  });

  it.each<[string, View, View | null]>([
    ['a sub-notebook goes to its parent', notebook('a11'), notebook('a1')],
    ['a root notebook goes to its shelf', notebook('b'), shelf('s1')],
    ['a root notebook on no shelf: nowhere', notebook('d'), null],
    ['an unknown notebook: nowhere', notebook('zz'), null],
    ['a shelf: nowhere', shelf('s1'), null],
    ['recent: nowhere', { kind: 'recent' }, null],
  ])('%s', (_what, view, expected) => {
    expect(parentViewOf(view, NOTEBOOKS)).toEqual(expected);
  });

  it('ids compare as text (numeric ids from an older server)', () => {
    const numeric = [{ id: 7, shelf_id: 3, parent_id: null, name: 'n' } as unknown as NotebookRecord, { id: 8, shelf_id: 3, parent_id: 7, name: 'm' } as unknown as NotebookRecord];
    expect(childNotebooksOfView(notebook('7'), numeric).map((n) => n.name)).toEqual(['m']);
    expect(parentViewOf(notebook('8'), numeric)).toEqual(notebook('7'));
    expect(parentViewOf(notebook('7'), numeric)).toEqual(shelf('3'));
  });
});

describe('listTitleOfView', () => {
  const library = { notebooks: NOTEBOOKS, shelves: [{ id: 's1', name: 'Work' }], tags: [{ id: 't1', name: 'urgent' }] };
  it.each<[View, string]>([
    [notebook('a'), 'nb a'],
    [notebook('gone'), 'noteList.notebook'],
    [shelf('s1'), 'Work'],
    [shelf('gone'), 'sidebar.shelves'],
    [{ kind: 'starred' }, 'sidebar.starred'],
    [{ kind: 'recent' }, 'sidebar.recent'],
    [{ kind: 'trash' }, 'sidebar.trash'],
    [{ kind: 'shared' }, 'sidebar.sharedWithMe'],
    [{ kind: 'tag', tag_id: 't1' }, '# urgent'],
    [{ kind: 'tag', tag_id: 'gone' }, '# tag'],
    [{ kind: 'calendar' }, 'app.name'],
  ])('%j', (view, expected) => {
    expect(listTitleOfView(view, library, t)).toBe(expected);
  });
});

describe('singleClickEntersNotebook', () => {
  const media = (matches: boolean) => () => ({ matches });
  it.each<[string, Record<string, unknown> | undefined, boolean]>([
    ['a wide desktop browser', { matchMedia: media(false) }, false],
    ['a viewport at most 768 px', { matchMedia: media(true) }, true],
    ['a Capacitor shell', { matchMedia: media(false), Capacitor: {} }, true],
    ['a Flutter web view', { matchMedia: media(false), flutter_inappwebview: {} }, true],
    ['the native bridge', { matchMedia: media(false), TavrinNative: {} }, true],
    ['no media queries', {}, false],
    ['no window', undefined, false],
  ])('%s', (_what, env, expected) => {
    expect(singleClickEntersNotebook(env as never)).toBe(expected);
  });
});

describe('meeting notes', () => {
  it.each<[string, string | undefined, unknown, boolean]>([
    ['type recording', 'recording', '', true],
    ['a meeting document in a plain note', 'note', ' {"schemaVersion":2,"kind":"meeting","recordings":[]}', true],
    ['JSON without a kind', 'note', '{"schemaVersion":2}', false],
    ['a version as text', 'note', '{"schemaVersion":"2","kind":"meeting"}', false],
    ['broken JSON', 'note', '{"schemaVersion": 2, "kind": ', false],
    ['rich text mentioning it', 'note', 'the "schemaVersion" field', false],
    ['a mind map', 'mindmap', '{"root":{}}', false],
    ['no content (a list entry)', undefined, undefined, false],
  ])('%s', (_what, type, content, expected) => {
    expect(isMeetingNote({ type, content: content as string })).toBe(expected);
    if (type !== 'recording') expect(isMeetingContent(content)).toBe(expected);
  });
});

describe('filters', () => {
  const notes = [
    { id: '1', title: 'Quarterly Plan', preview: 'budget', notebook_id: null, content: '', created_at: 0, updated_at: 0 },
    { id: '2', title: '', preview: 'Call the PLANNER', notebook_id: null, content: '', created_at: 0, updated_at: 0 },
    { id: '3', title: 'Shopping', preview: null, notebook_id: null, content: '', created_at: 0, updated_at: 0 },
  ];
  it.each<[string, string[]]>([
    ['', ['1', '2', '3']],
    ['   ', ['1', '2', '3']],
    ['plan', ['1', '2']],
    ['BUDGET', ['1']],
    ['shop', ['3']],
    ['nothing', []],
  ])('notes matching %j', (query, ids) => {
    expect(filterNotes(notes, query).map((n) => n.id)).toEqual(ids);
  });

  it('notebooks by name, ignoring case', () => {
    expect(filterNotebooks(NOTEBOOKS, 'NB A').map((n) => n.id)).toEqual(['a1', 'a', 'a11']);
  });
});

describe('shortErrorText', () => {
  const answer = (status: number, data: unknown) => Object.assign(new Error(`Request failed with status code ${status}`), { response: { status, data } });
  it.each<[string, unknown, string]>([
    ['status and message', answer(500, { error: 'BOOM', message: ' disk full ' }), 'HTTP 500 — disk full'],
    ['status and code only', answer(409, { error: 'NOTEBOOK_REQUIRED' }), 'HTTP 409 — NOTEBOOK_REQUIRED'],
    ['status and no body', answer(502, ''), 'HTTP 502'],
    ['no answer', new Error(' Network Error '), 'Network Error'],
    ['nothing at all', new Error(''), '未知错误'],
    ['a long message is cut', answer(400, { message: 'x'.repeat(400) }), `HTTP 400 — ${'x'.repeat(289)}`],
  ])('%s', (_what, error, expected) => {
    expect(shortErrorText(error)).toBe(expected);
  });
});
