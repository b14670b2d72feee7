import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DocNode } from '../../content/doc';
import { serializeDocContent, serializeHtmlContent } from '../../content/envelope';
import { noteBreadcrumb } from './breadcrumb';
import type { ConflictState } from './conflict-api';
import type { ConflictLoad } from './load-state';
import { mergeView } from './merge-view';
import { attachmentRefOf, collectAttachments, conflictSide } from './side';
import { readVersionList, versionLabel, versionOrigin } from './version-label';

const p = (text: string): DocNode => ({ type: 'paragraph', content: [{ type: 'text', text }] });
const doc = (...content: DocNode[]): DocNode => ({ type: 'doc', content });
const envelope = (...content: DocNode[]): string => serializeDocContent(doc(...content));
const attachment = (attrs: Record<string, unknown>): DocNode => ({ type: 'attachment', attrs });

describe('conflictSide', () => {
  afterEach(() => vi.restoreAllMocks());
  it.each<[string, string, unknown]>([
    ['no content', 'missing', undefined],
    ['null', 'missing', null],
    ['empty text', 'empty', ''],
    ['blank text', 'empty', '  \n'],
    ['a document envelope', 'json', envelope(p('a'))],
    ['the older HTML envelope', 'unsupported', serializeHtmlContent('<p>a</p>')],
    ['plain Markdown', 'unsupported', '# title\n\ntext'],
    ['a broken envelope', 'unsupported', '<!-- tavrin:json:@@@ -->\n\nx'],
  ])('%s → %s', (_what, kind, content) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(conflictSide(content).kind).toBe(kind);
  });

  it('an empty side is an empty document', () => {
    expect(conflictSide('')).toEqual({ kind: 'empty', doc: { type: 'doc', content: [] } });
  });
});

describe('attachments of a side', () => {
  it.each<[string, DocNode, { id: string; name: string } | null]>([
    ['id attribute first', attachment({ id: 'a_1', src: 'attachment:a_2', name: 'x.pdf' }), { id: 'a_1', name: 'x.pdf' }],
    ['id from the source', attachment({ src: 'attachment:a_2', name: 'y.pdf' }), { id: 'a_2', name: 'y.pdf' }],
    ['name falls back to the id', attachment({ src: 'attachment:a_3', name: '' }), { id: 'a_3', name: 'a_3' }],
    ['a data source has no id', attachment({ src: 'data:text/plain;base64,eA==' }), null],
    ['an empty attachment: source has no id', attachment({ src: 'attachment:' }), null],
    ['not an attachment node', { type: 'image', attrs: { src: 'attachment:a_4' } }, null],
  ])('%s', (_what, node, expected) => {
    expect(attachmentRefOf(node)).toEqual(expected);
  });

  it('collects nested ones once, in document order', () => {
    const nodes = [
      attachment({ src: 'attachment:a_1', name: 'one' }),
      { type: 'blockquote', content: [attachment({ src: 'attachment:a_2' }), attachment({ id: 'a_1' })] },
    ];
    expect(collectAttachments(nodes)).toEqual([
      { id: 'a_1', name: 'one' },
      { id: 'a_2', name: 'a_2' },
    ]);
  });
});

describe('versionLabel', () => {
  const t = (key: string) => `<${key}>`;
  it.each([
    ['conflict-ours: base rev 3', 'version.originConflictOurs'],
    ['conflict: rev 4 before a merge', 'version.originConflictHead'],
    ['legacy-overwrite: rev 2', 'version.originLegacy'],
    ['restore: before version v1', 'version.originRestore'],
    ['nightly', 'version.originManual'],
    ['', 'version.originManual'],
    ['Conflict: upper case is not the prefix', 'version.originManual'],
  ])('%j → %s', (comment, key) => {
    expect(versionLabel(comment, t)).toBe(`<${key}>`);
  });

  it('a missing comment is a manual snapshot', () => {
    expect(versionOrigin(undefined)).toBe('manual');
  });

  it('lists newest first and drops entries without an id', () => {
    const list = readVersionList({
      items: [
        { id: 'v1', created_at: 10, comment: 'a' },
        { id: 'v3', created_at: 30 },
        { created_at: 40, comment: 'no id' },
        null,
        { id: 7, created_at: 20, comment: 'numeric id' },
      ],
    });
    expect(list).toEqual([
      { id: 'v3', created_at: 30, comment: '' },
      { id: '7', created_at: 20, comment: 'numeric id' },
      { id: 'v1', created_at: 10, comment: 'a' },
    ]);
    expect(() => readVersionList({ items: 'x' })).toThrow();
  });
});

describe('noteBreadcrumb', () => {
  const shelves = [{ id: 's1', name: 'Shelf' }];
  const nb = (id: string, parent: string | null, shelf = 's1') => ({ id, name: `N${id}`, parent_id: parent, shelf_id: shelf });

  it.each<[string, ReturnType<typeof nb>[], string, string[], string]>([
    ['shelf and one notebook', [nb('1', null)], '1', ['Shelf', 'N1'], 'Shelf › N1'],
    ['nested: top down', [nb('2', '1'), nb('1', null)], '2', ['Shelf', 'N1', 'N2'], 'Shelf › N1 › N2'],
    ['more than three segments fold', [nb('3', '2'), nb('2', '1'), nb('1', null)], '3', ['Shelf', '…', 'N3'], 'Shelf › N1 › N2 › N3'],
    ['a loop stops at the repeated id', [nb('1', '2'), nb('2', '1')], '1', ['Shelf', 'N2', 'N1'], 'Shelf › N2 › N1'],
    ['an unknown shelf is left out', [nb('1', null, 'gone')], '1', ['N1'], 'N1'],
  ])('%s', (_what, notebooks, start, shown, full) => {
    const crumb = noteBreadcrumb({ notebook_id: start }, notebooks, shelves);
    expect(crumb.shown).toEqual(shown);
    expect(crumb.full).toBe(full);
    expect(crumb.missingNotebookId).toBeNull();
    expect(crumb.orphaned).toBe(false);
  });

  it('follows at most 16 notebooks', () => {
    const chain = Array.from({ length: 30 }, (_, i) => nb(String(i), i === 29 ? null : String(i + 1)));
    const crumb = noteBreadcrumb({ notebook_id: '0' }, chain, shelves);
    expect(crumb.full.split(' › ')).toHaveLength(17);
    expect(crumb.full.startsWith('Shelf › N15 › ')).toBe(true);
    expect(crumb.full.endsWith('N0')).toBe(true);
  });

  it.each<[string, { notebook_id: string | null; is_orphaned?: number }, string | null, boolean]>([
    ['an unknown notebook is reported for fetching', { notebook_id: '9' }, '9', false],
    ['no notebook: orphaned', { notebook_id: null }, null, true],
    ['marked orphaned', { notebook_id: '1', is_orphaned: 1 }, null, true],
  ])('%s', (_what, note, missing, orphaned) => {
    const crumb = noteBreadcrumb(note, [nb('1', null)], shelves);
    expect(crumb.missingNotebookId).toBe(missing);
    expect(crumb.orphaned).toBe(orphaned);
  });

  it('an unknown parent is reported and the known part shown', () => {
    const crumb = noteBreadcrumb({ notebook_id: '2' }, [nb('2', '1')], shelves);
    expect(crumb).toMatchObject({ shown: ['N2'], missingNotebookId: '1' });
  });
});

describe('mergeView', () => {
  const state = (over: Partial<ConflictState> = {}): ConflictState => ({
    conflicted: true,
    head_rev: 5,
    head_content: envelope(p('A'), p('B'), p('C')),
    ours: { version_id: 'v1' },
    peers: [],
    quiet: true,
    ...over,
  });
  const ok = (s: ConflictState, ours: string | null, gone: string[] = []): ConflictLoad => ({
    kind: 'ok',
    state: s,
    oursSide: ours === null ? null : conflictSide(ours),
    goneAttachments: new Set(gone),
  });

  it.each<[string, string, ConflictLoad]>([
    ['a failed load', 'error', { kind: 'error', error: new Error('x') }],
    ['a pruned version', 'version-gone', { kind: 'version-gone' }],
    ['no open conflict', 'already-resolved', ok(state({ conflicted: false }), envelope(p('A')))],
    ['refused on another device', 'elsewhere', ok(state({ ours: undefined }), null)],
    ['head without content', 'unsupported', ok(state({ head_content: undefined }), envelope(p('A')))],
    ['my side is HTML', 'unsupported', ok(state(), serializeHtmlContent('<p>A</p>'))],
    ['head is Markdown', 'unsupported', ok(state({ head_content: 'plain' }), envelope(p('A')))],
    ['both documents', 'compare', ok(state(), envelope(p('A'), p('X'), p('C')))],
    ['an empty head', 'compare', ok(state({ head_content: '' }), envelope(p('A')))],
  ])('%s → %s', (_what, kind, load) => {
    expect(mergeView(load).kind).toBe(kind);
  });

  it('rows: same counts, change previews, and the head revision', () => {
    const view = mergeView(ok(state(), envelope(p('A'), p('X'), p('Y'), p('C'))));
    if (view.kind !== 'compare') throw new Error(view.kind);
    expect(view.headRev).toBe(5);
    expect(view.changes).toBe(1);
    expect(view.rows).toEqual([
      { kind: 'same', count: 1 },
      { kind: 'change', index: 0, left: [{ markdown: 'B', gone: [] }], right: [{ markdown: 'X', gone: [] }, { markdown: 'Y', gone: [] }], formatOnly: false },
      { kind: 'same', count: 1 },
    ]);
  });

  it('the same blocks written differently: no change hunk', () => {
    const head = serializeDocContent(doc({ type: 'paragraph', attrs: { textAlign: null }, content: [{ type: 'text', text: 'A' }] }));
    const view = mergeView(ok(state({ head_content: head }), envelope(p('A'))));
    expect(view).toMatchObject({ kind: 'compare', changes: 0, rows: [{ kind: 'same', count: 1 }] });
  });

  it('a font size change only: format-only', () => {
    const sized = (size: string): DocNode => ({ type: 'paragraph', content: [{ type: 'text', text: 'hello', marks: [{ type: 'textStyle', attrs: { fontSize: size } }] }] });
    const view = mergeView(ok(state({ head_content: envelope(sized('12px')) }), envelope(sized('20px'))));
    expect(view).toMatchObject({ kind: 'compare', rows: [{ kind: 'change', formatOnly: true }] });
  });

  it('gone attachments are marked on the block that holds them', () => {
    const mine = envelope(p('A'), attachment({ src: 'attachment:a_gone', name: 'report.pdf' }), attachment({ src: 'attachment:a_ok', name: 'ok.pdf' }), p('C'));
    const view = mergeView(ok(state({ head_content: envelope(p('A'), p('C')) }), mine, ['a_gone']));
    if (view.kind !== 'compare') throw new Error(view.kind);
    const change = view.rows[1];
    expect(change).toMatchObject({ kind: 'change', left: [] });
    expect(change?.kind === 'change' && change.right.map((b) => b.gone)).toEqual([[{ id: 'a_gone', name: 'report.pdf' }], []]);
  });
});
