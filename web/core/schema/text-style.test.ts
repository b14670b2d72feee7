// @vitest-environment jsdom
import type { JSONContent } from '@tiptap/core';
import { describe, expect, it } from 'vitest';
import { docToHtml, htmlToDoc } from './headless';
import { safeFontSize } from './text-style';

const styled = (attrs: Record<string, unknown>): JSONContent => ({
  type: 'doc',
  content: [{ type: 'paragraph', content: [{ type: 'text', text: 'x', marks: [{ type: 'textStyle', attrs }] }] }],
});
/** The declarations of the rendered span's style, as "property: value" (none: no style). */
const styleOf = (html: string): string[] => {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  const style = holder.querySelector('span')?.style;
  if (!style) return [];
  return Array.from({ length: style.length }, (_, i) => style.item(i)).map((property) => `${property}: ${style.getPropertyValue(property)}`);
};

// Stored documents come from the server and other devices: their style values are checked
// before they reach an element's style, whichever way they arrive.
describe('text sizes and background colours from documents', () => {
  it.each<[string, Record<string, unknown>, string[]]>([
    ['a size in px', { fontSize: '18px' }, ['font-size: 18px']],
    ['a size in em', { fontSize: '1.25em' }, ['font-size: 1.25em']],
    ['a size in pt, upper case', { fontSize: '14PT' }, ['font-size: 14pt']],
    ['a size with more declarations after it', { fontSize: '12px; position: fixed; inset: 0' }, []],
    ['a size that loads an address', { fontSize: 'url(https://tracker.example/p)' }, []],
    ['a size computed by an expression', { fontSize: 'expression(alert(1))' }, []],
    ['a size that is no text', { fontSize: 12 }, []],
    ['a hex background', { backgroundColor: '#ffee00' }, ['background-color: rgb(255, 238, 0)']],
    ['an rgb() background, kept as written', { backgroundColor: 'rgb(255, 255, 0)' }, ['background-color: rgb(255, 255, 0)']],
    ['a named background', { backgroundColor: 'yellow' }, ['background-color: yellow']],
    ['a background with more declarations after it', { backgroundColor: 'red; background-image: url(https://tracker.example/p)' }, []],
    ['a background image in place of a colour', { backgroundColor: 'url(javascript:alert(1))' }, []],
  ])('%s', (_what, attrs, style) => {
    expect(styleOf(docToHtml(styled(attrs)))).toEqual(style);
  });

  it('pasted styles outside those forms are not taken', () => {
    const marks = htmlToDoc('<p><span style="font-size: calc(100vw); background-color: var(--x)">a</span></p>').content?.[0]?.content?.[0]?.marks ?? [];
    expect(marks.map((m) => [m.attrs?.fontSize ?? null, m.attrs?.backgroundColor ?? null])).not.toContainEqual(expect.arrayContaining([expect.any(String)]));
  });

  it.each([
    ['12px', '12px'],
    [' 1.2em ', '1.2em'],
    ['150%', '150%'],
    ['large', 'large'],
    ['12', null],
    ['-3px', null],
    ['99999px', null],
  ])('font size %j → %j', (input, expected) => {
    expect(safeFontSize(input)).toBe(expected);
  });
});

const cellDoc = (cellAttrs: Record<string, unknown>, rowAttrs: Record<string, unknown> = {}): JSONContent => ({
  type: 'doc',
  content: [
    {
      type: 'table',
      content: [{ type: 'tableRow', attrs: rowAttrs, content: [{ type: 'tableCell', attrs: cellAttrs, content: [{ type: 'paragraph', content: [{ type: 'text', text: 'x' }] }] }] }],
    },
  ],
});
/** The declarations of the rendered cell's and row's styles. */
const cellStyles = (html: string): string[] => {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  return [holder.querySelector('tr'), holder.querySelector('td')].flatMap((element) => {
    const style = element?.style;
    if (!style) return [];
    return Array.from({ length: style.length }, (_, i) => style.item(i)).map((property) => `${property}: ${style.getPropertyValue(property)}`);
  });
};

describe('table cell and row styles from documents', () => {
  it.each<[string, Record<string, unknown>, Record<string, unknown>, string[]]>([
    ['known values', { align: 'center', valign: 'top', bg: '#ffeedd' }, { height: 40 }, ['height: 40px', 'text-align: center', 'vertical-align: top', 'background-color: rgb(255, 238, 221)']],
    ['an alignment with more declarations', { align: 'left; position: fixed' }, {}, []],
    ['a vertical alignment that is no keyword', { valign: 'calc(1px)' }, {}, []],
    ['a cell background with more declarations', { bg: 'red; background-image: url(https://tracker.example/p)' }, {}, []],
    ['a row height that is text', {}, { height: '10px; position: fixed' }, []],
  ])('%s', (_what, cell, row, styles) => {
    expect(cellStyles(docToHtml(cellDoc(cell, row)))).toEqual(styles);
  });
});
