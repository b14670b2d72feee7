import { describe, expect, it } from 'vitest';
import type { DocNode } from './doc';
import { docToMarkdown } from './markdown';
import { markdownToHtml } from './markdown-html';

const t = (text: string, ...marks: DocNode['marks'] & object): DocNode => ({ type: 'text', text, marks });
const p = (...content: DocNode[]): DocNode => ({ type: 'paragraph', content });
const doc = (...content: DocNode[]): DocNode => ({ type: 'doc', content });
const li = (...content: DocNode[]): DocNode => ({ type: 'listItem', content });
const cell = (text: string, attrs: Record<string, unknown> = {}): DocNode => ({ type: 'tableCell', attrs, content: [p(t(text))] });
const row = (...cells: DocNode[]): DocNode => ({ type: 'tableRow', content: cells });
const table = (...rows: DocNode[]): DocNode => ({ type: 'table', content: rows });

describe('docToMarkdown', () => {
  it.each<[string, DocNode, string]>([
    ['paragraph then heading', doc(p(t('a')), { type: 'heading', attrs: { level: 2 }, content: [t('b')] }), 'a\n\n## b'],
    ['heading without a level', doc({ type: 'heading', content: [t('h')] }), '# h'],
    ['marks wrap in order', doc(p(t('x', { type: 'bold' }, { type: 'italic' }, { type: 'link', attrs: { href: 'https://e.test' } }))), '[***x***](https://e.test)'],
    [
      'every text mark',
      doc(p(...['bold', 'italic', 'underline', 'strike', 'code', 'highlight', 'superscript', 'subscript', 'unknownMark'].map((type) => t(type[0] as string, { type })))),
      '**b***i*<u>u</u>~~s~~`c`==h==<sup>s</sup><sub>s</sub>u',
    ],
    ['link without href', doc(p(t('l', { type: 'link' }))), '[l]()'],
    ['hard break', doc(p(t('a'), { type: 'hardBreak' }, t('b'))), 'a\nb'],
    ['bullet list, nested', doc({ type: 'bulletList', content: [li(p(t('one')), { type: 'bulletList', content: [li(p(t('two')))] }), li(p(t('three')))] }), '- one\n\n    - two\n- three'],
    ['ordered list uses dashes', doc({ type: 'orderedList', attrs: { start: 5 }, content: [li(p(t('a'))), li(p(t('b')))] }), '- a\n- b'],
    ['task list', doc({ type: 'taskList', content: [{ type: 'taskItem', attrs: { checked: true }, content: [p(t('done'))] }, { type: 'taskItem', attrs: { checked: false }, content: [p(t('open'))] }] }), '- [x] done\n- [ ] open'],
    ['blockquote drops empty lines', doc({ type: 'blockquote', content: [p(t('a')), p(t('b'))] }, p(t('after'))), '> a\n> b\n\nafter'],
    ['code block with language', doc({ type: 'codeBlock', attrs: { language: 'ts' }, content: [t('let a = 1;\nlet b;')] }), '```ts\nlet a = 1;\nlet b;\n```'],
    ['code block without language', doc({ type: 'codeBlock', content: [t('x')] }), '```\nx\n```'],
    ['horizontal rule', doc(p(t('a')), { type: 'horizontalRule' }, p(t('b'))), 'a\n\n\n---\n\nb'],
    ['image with data: source and no alt', doc({ type: 'image', attrs: { src: 'data:image/png;base64,AAAA', alt: '' } }), '![图片](inline-image)'],
    ['image with an attachment source', doc({ type: 'image', attrs: { src: 'attachment:a_1', alt: 'chart' } }), '![chart](attachment:a_1)'],
    ['image without a source', doc({ type: 'image' }), '![图片]()'],
    ['attachment', doc({ type: 'attachment', attrs: { name: 'report.pdf' } }, { type: 'attachment' }), '[📎 report.pdf][📎 file]'],
    ['mermaid', doc({ type: 'mermaid', attrs: { code: 'graph TD\n  A --> B' } }), '```mermaid\ngraph TD\n  A --> B\n```'],
    ['echart without option', doc({ type: 'echart', attrs: {} }), '```echart\n{}\n```'],
    ['mind map', doc({ type: 'inlineMindmap', attrs: { data: '{}' } }, p(t('x'))), '[思维导图]\n\nx'],
    ['inline widgets', doc(p({ type: 'inlineCheckbox', attrs: { checked: true } }, { type: 'inlineCheckbox' }, { type: 'inlineRadio', attrs: { checked: true } }, { type: 'inlineRadio' })), '☑☐◉○'],
    ['nodes without a rule render their children', doc({ type: 'mathBlock', attrs: { latex: 'x' } }, { type: 'someFutureBlock', content: [p(t('kept'))] }), 'kept'],
    ['an empty document', doc(), ''],
  ])('%s', (_name, input, expected) => {
    expect(docToMarkdown(input)).toBe(expected);
  });

  it.each<[string, DocNode, string]>([
    ['header and body', table(row(cell('A'), cell('B')), row(cell('1'), cell('2'))), '| A | B |\n| --- | --- |\n| 1 | 2 |'],
    ['first cell spanning two columns', table(row(cell('wide', { colspan: 2 })), row(cell('1'), cell('2'), cell('3'))), '| wide |  |  |\n| --- | --- | --- |\n| 1 | 2 | 3 |'],
    ['a cell spanning two rows', table(row(cell('tall', { rowspan: 2 }), cell('b')), row(cell('c'))), '| tall | b |\n| --- | --- |\n|  | c |'],
    ['pipes escaped, paragraphs joined, line feeds as spaces', table(row({ type: 'tableCell', content: [p(t('a|b')), p(t(' c\nd '))] })), '| a\\|b c d |\n| --- |'],
    ['short rows padded', table(row(cell('a')), row(cell('b'), cell('c'))), '| a |  |\n| --- | --- |\n| b | c |'],
    ['no rows', table(), ''],
  ])('table: %s', (_name, input, expected) => {
    expect(docToMarkdown(doc(input))).toBe(expected);
  });
});

describe('markdownToHtml', () => {
  it.each([
    ['a heading and emphasis', '# T\n\n*a* **b**', '<h1>T</h1>\n<p><em>a</em> <strong>b</strong></p>\n'],
    ['single line breaks stay soft', 'one\ntwo', '<p>one\ntwo</p>\n'],
    ['GFM strikethrough and task list', '~~x~~\n\n- [x] done', '<p><del>x</del></p>\n<ul>\n<li><input checked="" disabled="" type="checkbox"> done</li>\n</ul>\n'],
    ['a GFM table', '| a | b |\n|---|---|\n| 1 | 2 |', '<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n<tbody><tr>\n<td>1</td>\n<td>2</td>\n</tr>\n</tbody></table>\n'],
    ['a script element shows as text', '<script>alert("x")</script>', '&lt;script&gt;alert("x")&lt;/script&gt;'],
    ['inline HTML shows as text', 'a <img src=x onerror=alert(1)> b', '<p>a &lt;img src=x onerror=alert(1)&gt; b</p>\n'],
    ['entities in code stay escaped', '`<b>&</b>`', '<p><code>&lt;b&gt;&amp;&lt;/b&gt;</code></p>\n'],
  ])('%s', (_name, markdown, html) => {
    expect(markdownToHtml(markdown)).toBe(html);
  });
});
