// @vitest-environment jsdom
import { Editor, type JSONContent } from '@tiptap/core';
import { afterEach, describe, expect, it } from 'vitest';
import { DEFAULT_BLOCK_MATH, DEFAULT_INLINE_MATH, DEFAULT_MERMAID_CODE, documentExtensions, getDocumentSchema, IMAGE_RANGE_CLASS } from './index';
import { docToHtml, htmlToDoc, normalizeDoc } from './headless';

const text = (value: string, marks?: JSONContent['marks']): JSONContent => (marks ? { type: 'text', text: value, marks } : { type: 'text', text: value });
const p = (...content: JSONContent[]): JSONContent => ({ type: 'paragraph', content });
const doc = (...content: JSONContent[]): JSONContent => ({ type: 'doc', content });
const cell = (type: 'tableCell' | 'tableHeader', attrs: Record<string, unknown>, value: string): JSONContent => ({ type, attrs, content: [p(text(value))] });

// One document per node or mark (several per attribute form); each must survive JSON → HTML → JSON.
const ROUND_TRIPS: [string, JSONContent][] = [
  ['paragraph aligned', doc({ type: 'paragraph', attrs: { textAlign: 'justify' }, content: [text('a')] })],
  ['headings 1-3', doc(...[1, 2, 3].map((level) => ({ type: 'heading', attrs: { level, textAlign: level === 2 ? 'center' : null }, content: [text(`h${level}`)] })))],
  ['hard break and rule', doc(p(text('a'), { type: 'hardBreak' }, text('b')), { type: 'horizontalRule' })],
  ['blockquote', doc({ type: 'blockquote', content: [p(text('q'))] })],
  ['bullet list', doc({ type: 'bulletList', content: [{ type: 'listItem', content: [p(text('one')), { type: 'bulletList', content: [{ type: 'listItem', content: [p(text('deep'))] }] }] }] })],
  ['ordered list', doc({ type: 'orderedList', attrs: { start: 3, type: 'a' }, content: [{ type: 'listItem', content: [p(text('c'))] }] })],
  ['code block', doc({ type: 'codeBlock', attrs: { language: 'python' }, content: [text('print(1)\n  x = "<b>"')] }, { type: 'codeBlock', attrs: { language: 'plaintext' }, content: [text('plain')] })],
  ['nested task list', doc({ type: 'taskList', content: [{ type: 'taskItem', attrs: { checked: true }, content: [p(text('done')), { type: 'taskList', content: [{ type: 'taskItem', attrs: { checked: false }, content: [p(text('open'))] }] }] }] })],
  [
    'table with every cell attribute',
    doc({
      type: 'table',
      content: [
        { type: 'tableRow', attrs: { height: 48 }, content: [cell('tableHeader', { colspan: 2, colwidth: [60, 80], align: 'center', valign: 'bottom', bg: '#ffeedd' }, 'H'), cell('tableHeader', {}, 'I')] },
        { type: 'tableRow', content: [cell('tableCell', { rowspan: 1, formula: '=SUM(A1:B1)', valign: 'middle' }, '3'), cell('tableCell', { align: 'right', colwidth: [120] }, 'x'), cell('tableCell', { bg: '#000000' }, 'y')] },
      ],
    }),
  ],
  ['basic marks', doc(p(...['bold', 'italic', 'strike', 'code', 'underline', 'highlight', 'superscript', 'subscript'].map((type) => text(type, [{ type }]))))],
  ['link', doc(p(text('site', [{ type: 'link', attrs: { href: 'https://example.com/a?b=1', target: '_blank', rel: 'noopener noreferrer nofollow', class: 'ext' } }])))],
  // Text colours are CSS texts kept as given; engines write styles back in rgb() form.
  ['text style', doc(p(text('styled', [{ type: 'textStyle', attrs: { color: 'rgb(255, 0, 0)', fontFamily: 'Georgia', fontSize: '18px', backgroundColor: 'rgb(255, 255, 0)' } }])))],
  ...(['small', 'medium', 'large', 'original'] as const).map((size): [string, JSONContent] => [`image ${size}`, doc({ type: 'image', attrs: { src: 'attachment:a_1', alt: 'pic', size } })]),
  ['image data url', doc({ type: 'image', attrs: { src: 'data:image/png;base64,AAAA', alt: '' } })],
  ['image ref handle', doc({ type: 'image', attrs: { src: 'ref:42', alt: 'x', size: 'medium' } })],
  ['attachment', doc({ type: 'attachment', attrs: { src: 'attachment:a_2', name: '2024', size: 1234, mime: 'application/pdf', pending: true, autoUpload: true } })],
  ['mermaid', doc({ type: 'mermaid', attrs: { code: 'graph LR\n  A --> B & "C"' } })],
  ['echart', doc({ type: 'echart', attrs: { option: '{"a":1}', data: { categories: ['x'], series: [{ name: 's', data: [1] }], unit: '%' }, chartType: 'pie', styleTheme: 'dark', seriesColors: ['#111111', '#222222'], width: 480, height: 200, showValues: false } })],
  ['inline widgets', doc(p(text('a '), { type: 'inlineCheckbox', attrs: { checked: true }}, { type: 'inlineRadio', attrs: { checked: false } }, { type: 'mathInline', attrs: { latex: 'x<y & z' } }))],
  ['mind map', doc({ type: 'inlineMindmap', attrs: { data: '{"layout":"right","root":{"id":"n-1","text":"r","children":[]}}' } })],
  ['math block', doc({ type: 'mathBlock', attrs: { latex: '\\frac{1}{2}' } })],
  ['handwriting', doc({ type: 'handwriting', attrs: { data: '{"width":10,"height":20,"strokes":[[1,2]]}' } })],
];

function typesIn(node: JSONContent, nodes: Set<string>, marks: Set<string>): void {
  if (node.type) nodes.add(node.type);
  for (const mark of node.marks ?? []) marks.add(mark.type);
  for (const child of node.content ?? []) typesIn(child, nodes, marks);
}

describe('document schema round trips', () => {
  it.each(ROUND_TRIPS)('%s: JSON → HTML → JSON keeps the document', (_name, input) => {
    const normal = normalizeDoc(input);
    expect(htmlToDoc(docToHtml(normal))).toEqual(normal);
  });

  it('the cases cover every node and mark of the schema', () => {
    const nodes = new Set<string>();
    const marks = new Set<string>();
    for (const [, input] of ROUND_TRIPS) typesIn(input, nodes, marks);
    const schema = getDocumentSchema();
    expect([...nodes].sort()).toEqual(Object.keys(schema.nodes).sort());
    expect([...marks].sort()).toEqual(Object.keys(schema.marks).sort());
  });

  it('attributes missing from the JSON take their defaults', () => {
    const normal = normalizeDoc(doc({ type: 'attachment' }, { type: 'mermaid' }, { type: 'echart' }, { type: 'mathBlock' }, p({ type: 'mathInline' }), { type: 'image' }));
    expect(normal.content?.map((node) => node.attrs)).toMatchObject([
      { src: '', name: 'file', size: 0, mime: 'application/octet-stream', pending: false, autoUpload: false },
      { code: DEFAULT_MERMAID_CODE },
      { chartType: 'bar', data: null, styleTheme: null, seriesColors: null, width: 600, height: 360, showValues: true },
      { latex: DEFAULT_BLOCK_MATH },
      { textAlign: null },
      { src: '', alt: '', size: 'original', loading: false, placeholderId: null },
    ]);
    expect(normal.content?.[4]?.content?.[0]?.attrs).toEqual({ latex: DEFAULT_INLINE_MATH });
    expect(JSON.parse(String(normal.content?.[2]?.attrs?.option))).toMatchObject({ title: { text: '示例图表' }, series: [{ name: '销售', data: [12, 19, 15, 22, 28, 24] }] });
  });
});

const firstCell = (html: string): Record<string, unknown> => htmlToDoc(`<table><tr>${html}</tr></table>`).content?.[0]?.content?.[0]?.content?.[0]?.attrs ?? {};
const firstRow = (html: string): Record<string, unknown> => htmlToDoc(`<table>${html}</table>`).content?.[0]?.content?.[0]?.attrs ?? {};

describe('reading HTML', () => {
  it.each([
    ['transparent rgba bgcolor', '<td bgcolor="rgba(0, 0, 0, 0)">a</td>', { bg: null }],
    ['RED in a background-color style', '<td style="background-color: RED">a</td>', { bg: '#ff0000' }],
    ['mixed-case three-digit hex', '<td bgcolor="#aBc">a</td>', { bg: '#aabbcc' }],
    ['style wins over bgcolor', '<td style="background-color:#010203" bgcolor="#ffffff">a</td>', { bg: '#010203' }],
    ['90 pt over two columns', '<td colspan="2" style="width: 90pt">a</td>', { colspan: 2, colwidth: [60, 60] }],
    ['width attribute in px', '<td width="150">a</td>', { colwidth: [150] }],
    ['colwidth list with junk', '<td colwidth="120,0,abc">a</td>', { colwidth: [120] }],
    ['colwidth list with nothing usable', '<td colwidth="0,x">a</td>', { colwidth: null }],
    ['lower-case formula', '<td data-formula="=sum(a1:a3)">a</td>', { formula: '=SUM(A1:A3)' }],
    ['align attribute', '<td align="Right" valign="TOP">a</td>', { align: 'right', valign: 'top' }],
    ['alignment outside the lists', '<td style="text-align: start; vertical-align: baseline">a</td>', { align: null, valign: null }],
    ['bad spans', '<td colspan="0" rowspan="x">a</td>', { colspan: 1, rowspan: 1 }],
  ])('cell: %s', (_name, html, expected) => {
    expect(firstCell(html)).toMatchObject(expected);
  });

  it.each([
    ['px style', '<tr style="height: 32px"><td>a</td></tr>', 32],
    ['pt style rounded', '<tr style="height: 20pt"><td>a</td></tr>', 27],
    ['height attribute', '<tr height="25"><td>a</td></tr>', 25],
    ['zero', '<tr style="height: 0px"><td>a</td></tr>', null],
    ['negative', '<tr height="-4"><td>a</td></tr>', null],
    ['unreadable', '<tr style="height: auto"><td>a</td></tr>', null],
  ])('row height: %s', (_name, html, height) => {
    expect(firstRow(html)).toEqual({ height });
  });

  it.each([
    ['an unknown data-size', '<img src="a.png" data-size="huge">', { src: 'a.png', size: 'original' }],
    ['a known data-size', '<img src="a.png" data-size="small" alt="A">', { src: 'a.png', size: 'small', alt: 'A' }],
    ['data-ref before src', '<img src="" data-ref="ref:7">', { src: 'ref:7' }],
  ])('image: %s', (_name, html, expected) => {
    expect(htmlToDoc(html).content?.[0]).toMatchObject({ type: 'image', attrs: expected });
  });

  it('a pasted h4 becomes a paragraph with its text', () => {
    expect(htmlToDoc('<h4>Deep</h4><h3>Three</h3>').content).toEqual([
      { type: 'paragraph', attrs: { textAlign: null }, content: [{ type: 'text', text: 'Deep' }] },
      { type: 'heading', attrs: { level: 3, textAlign: null }, content: [{ type: 'text', text: 'Three' }] },
    ]);
  });

  it('font sizes lose their quotes', () => {
    const mark = htmlToDoc(`<p><span style="font-size: '14pt'">a</span></p>`).content?.[0]?.content?.[0]?.marks?.[0];
    expect(mark).toMatchObject({ type: 'textStyle', attrs: { fontSize: '14pt' } });
  });

  it('custom blocks are recognised by their marker alone', () => {
    const blocks = htmlToDoc('<div data-attachment></div><div data-mermaid></div><div data-echart></div><div data-mindmap></div><div data-math-block></div><div data-handwriting></div><p><span data-inline-checkbox></span><span data-inline-radio></span><span data-math-inline></span></p>').content ?? [];
    expect(blocks.map((node) => node.type)).toEqual(['attachment', 'mermaid', 'echart', 'inlineMindmap', 'mathBlock', 'handwriting', 'paragraph']);
    expect(blocks[6]?.content?.map((node) => [node.type, node.attrs])).toEqual([
      ['inlineCheckbox', { checked: false }],
      ['inlineRadio', { checked: false }],
      ['mathInline', { latex: DEFAULT_INLINE_MATH }],
    ]);
    expect(JSON.parse(String(blocks[5]?.attrs?.data))).toEqual({ width: 800, height: 280, strokes: [] });
    const mindmap = JSON.parse(String(blocks[3]?.attrs?.data)) as { layout: string; root: { id: string; children: { id: string }[] } };
    expect(mindmap.layout).toBe('tree');
    expect(mindmap.root.children).toHaveLength(3);
    for (const id of [mindmap.root.id, ...mindmap.root.children.map((c) => c.id)]) expect(id).toMatch(/^n-[0-9a-z]{8}$/);
  });

  it('an unreadable chart table reads as none instead of breaking the block', () => {
    const [chart] = htmlToDoc(`<div data-echart="true" data="{oops" seriesColors='"x"' width="wide"></div>`).content ?? [];
    expect(chart?.attrs).toMatchObject({ data: null, seriesColors: null, width: 600 });
  });
});

describe('writing HTML', () => {
  it('an image with a ref handle writes it to data-ref with an empty src', () => {
    const html = docToHtml(doc({ type: 'image', attrs: { src: 'ref:abc', size: 'medium' } }, { type: 'image', attrs: { src: 'attachment:x' } }));
    const box = document.createElement('div');
    box.innerHTML = html;
    const [ref, plain] = [...box.querySelectorAll('img')];
    expect([ref?.getAttribute('src'), ref?.getAttribute('data-ref'), ref?.getAttribute('data-size'), ref?.getAttribute('style')]).toEqual(['', 'ref:abc', 'medium', 'width: 50%; max-width: 100%; height: auto;']);
    expect([plain?.getAttribute('src'), plain?.hasAttribute('data-ref'), plain?.getAttribute('style')]).toEqual(['attachment:x', false, 'width: auto; max-width: 100%; height: auto;']);
  });

  it('custom nodes carry their marker set to "true"', () => {
    const html = docToHtml(doc({ type: 'mathBlock' }, p({ type: 'inlineRadio', attrs: { checked: true } })));
    expect(html).toContain('<div data-math-block="true" latex="E = mc^2"></div>');
    expect(html).toContain('<span data-inline-radio="true" checked="true"></span>');
  });

  it('the read-only schema has no font family; the others agree', () => {
    const marks = (mode: 'editor' | 'headless' | 'readonly') => {
      const editor = new Editor({ extensions: documentExtensions({ mode }) });
      const attrs = Object.keys(editor.schema.marks.textStyle?.spec.attrs ?? {}).sort();
      const nodes = Object.keys(editor.schema.nodes).sort();
      editor.destroy();
      return { attrs, nodes };
    };
    expect(marks('editor')).toEqual(marks('headless'));
    expect(marks('readonly').attrs).toEqual(['backgroundColor', 'color', 'fontSize']);
    expect(marks('readonly').nodes).toEqual(marks('headless').nodes);
  });
});

describe('commands', () => {
  let editor: Editor | undefined;
  afterEach(() => editor?.destroy());

  const make = (content: JSONContent): Editor => {
    editor = new Editor({ extensions: documentExtensions({ mode: 'editor', translate: (key, o) => `${key}${o?.index ?? ''}` }), content });
    return editor;
  };
  const blocks = (e: Editor) => e.getJSON().content ?? [];

  it('an image goes in large inside a table cell and at natural size elsewhere', () => {
    const e = make(doc(p(text('x')), { type: 'table', content: [{ type: 'tableRow', content: [cell('tableCell', {}, 'c')] }] }));
    e.chain().setTextSelection(1).setResizableImage({ src: 'data:image/png;base64,AA' }).run();
    let cellPos = -1;
    e.state.doc.descendants((node, pos) => {
      if (node.isText && node.text === 'c') cellPos = pos + 1;
    });
    e.chain().setTextSelection(cellPos).setResizableImage({ src: 'attachment:z' }).run();
    const images: unknown[] = [];
    e.state.doc.descendants((node) => {
      if (node.type.name === 'image') images.push([node.attrs.src, node.attrs.size]);
    });
    expect(images).toEqual([
      ['data:image/png;base64,AA', 'original'],
      ['attachment:z', 'large'],
    ]);
  });

  it('a placeholder image is filled in or removed once, then reports false', () => {
    const e = make(doc(p(text('a'))));
    e.commands.setResizableImage({ src: 'data:,', loading: true, placeholderId: 'ph1' });
    e.commands.setResizableImage({ src: 'data:,', loading: true, placeholderId: 'ph2' });
    expect(e.commands.updateImagePlaceholder('ph1', 'attachment:done')).toBe(true);
    expect(e.commands.updateImagePlaceholder('ph1', 'attachment:again')).toBe(false);
    expect(e.commands.removeImagePlaceholder('ph2')).toBe(true);
    expect(e.commands.removeImagePlaceholder('ph2')).toBe(false);
    const images = blocks(e).filter((node) => node.type === 'image');
    expect(images.map((node) => node.attrs)).toEqual([{ src: 'attachment:done', alt: '', size: 'original', loading: false, placeholderId: null }]);
  });

  it('insert commands take the defaults for empty arguments', () => {
    const e = make(doc(p(text('a'))));
    e.commands.insertMathBlock('');
    e.commands.insertMermaid();
    e.commands.insertHandwriting();
    e.commands.insertAttachment({ src: 'attachment:f', name: 'a.pdf', size: 3 });
    e.commands.insertInlineMindmap();
    const types = blocks(e).map((node) => [node.type, node.attrs?.latex ?? node.attrs?.code ?? node.attrs?.name]);
    expect(types).toEqual(expect.arrayContaining([['mathBlock', DEFAULT_BLOCK_MATH], ['mermaid', DEFAULT_MERMAID_CODE], ['attachment', 'a.pdf']]));
    const mindmap = blocks(e).find((node) => node.type === 'inlineMindmap');
    const data = JSON.parse(String(mindmap?.attrs?.data)) as { root: { text: string; children: { text: string }[] } };
    expect([data.root.text, ...data.root.children.map((c) => c.text)]).toEqual(['mindmap.centralTheme', 'mindmap.branch1', 'mindmap.branch2', 'mindmap.branch3']);
  });

  it('unsetting the font size and background drops an emptied text style', () => {
    const e = make(doc(p(text('word'))));
    e.chain().selectAll().setFontSize('20px').setBgColor('#ffff00').run();
    expect(e.getJSON().content?.[0]?.content?.[0]?.marks).toEqual([{ type: 'textStyle', attrs: { color: null, fontSize: '20px', backgroundColor: '#ffff00', fontFamily: null } }]);
    e.chain().selectAll().unsetFontSize().run();
    expect(e.getJSON().content?.[0]?.content?.[0]?.marks?.[0]?.attrs).toMatchObject({ fontSize: null, backgroundColor: '#ffff00' });
    e.chain().selectAll().unsetBgColor().run();
    expect(e.getJSON().content?.[0]?.content?.[0]?.marks).toBeUndefined();
  });

  it('a text selection covering an image marks it', () => {
    const e = make(doc(p(text('ab')), { type: 'image', attrs: { src: 'attachment:1' } }, p(text('cd'))));
    const decorated = (): number => e.view.dom.querySelectorAll(`.${IMAGE_RANGE_CLASS}`).length;
    e.commands.setTextSelection({ from: 2, to: 7 });
    expect(decorated()).toBe(1);
    e.commands.setTextSelection({ from: 2, to: 3 });
    expect(decorated()).toBe(0);
    e.commands.setNodeSelection(4);
    expect(decorated()).toBe(0);
  });
});
