import { describe, expect, it } from 'vitest';
import { parseNoteContent } from '../../content/envelope';
import { decodeText, type ImportFile, importReport, prepareImport, titleOfFile } from './markdown-import';

const utf8 = (text: string) => new TextEncoder().encode(text);
const file = (name: string, bytes: Uint8Array | string): ImportFile => {
  const data = typeof bytes === 'string' ? utf8(bytes) : bytes;
  return { name, arrayBuffer: async () => data.slice().buffer };
};
const t = (key: string, options?: Record<string, unknown>) => `${key}(${options ? Object.values(options).join('|') : ''})`;

describe('prepareImport', () => {
  it('a.md, b.txt and c.pdf: two notes, one file ignored', async () => {
    const prepared = await prepareImport([file('a.md', '# Alpha\n\nsome *text*'), file('b.txt', 'plain words'), file('c.pdf', '%PDF-1.7')]);
    expect(prepared.items.map((item) => item.title)).toEqual(['a', 'b']);
    expect(prepared.ignored).toBe(1);
    expect(prepared.unreadable).toEqual([]);
    const alpha = parseNoteContent(prepared.items[0]?.content);
    expect(alpha.html).toContain('<h1>Alpha</h1>');
    expect(alpha.html).toContain('<em>text</em>');
    expect(prepared.items[1]?.content).toMatch(/^<!-- tavrin:html:[A-Za-z0-9+/=]+ -->\n\nplain words$/);
  });

  it.each<[string, Uint8Array]>([
    ['a NUL byte', Uint8Array.from([0x23, 0x20, 0x41, 0x00, 0x42])],
    ['malformed UTF-8', Uint8Array.from([0x23, 0x20, 0xff, 0xfe, 0x41])],
    ['a UTF-16 text', Uint8Array.from([0xff, 0xfe, 0x41, 0x00, 0x42, 0x00])],
    ['a PNG saved as .md', Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00])],
  ])('a binary x.md (%s) is named, not imported, and the other files still are', async (_what, bytes) => {
    const prepared = await prepareImport([file('notes.md', 'kept'), file('x.md', bytes), file('y.txt', 'also kept')]);
    expect(prepared.items.map((item) => item.title)).toEqual(['notes', 'y']);
    expect(prepared.unreadable).toEqual([{ name: 'x.md', reason: 'not-text' }]);
  });

  it('a file that cannot be read is named and the rest goes on', async () => {
    const broken: ImportFile = { name: 'gone.md', arrayBuffer: () => Promise.reject(new Error('NotReadableError')) };
    const prepared = await prepareImport([broken, file('ok.md', 'fine')]);
    expect(prepared.unreadable).toEqual([{ name: 'gone.md', reason: 'read-failed' }]);
    expect(prepared.items.map((item) => item.title)).toEqual(['ok']);
  });

  it('raw HTML in a file stays text, never markup', async () => {
    const prepared = await prepareImport([file('x.md', 'hi <img src=x onerror=alert(1)>')]);
    const { html } = parseNoteContent(prepared.items[0]?.content);
    expect(html).not.toContain('<img');
    expect(html).toContain('&lt;img');
  });

  it('a byte-order mark is not part of the text', async () => {
    const prepared = await prepareImport([file('bom.txt', Uint8Array.from([0xef, 0xbb, 0xbf, ...utf8('Hello')]))]);
    expect(parseNoteContent(prepared.items[0]?.content).html).toBe('<p>Hello</p>\n');
  });
});

describe('file names', () => {
  it.each<[string, string]>([
    ['a.md', 'a'],
    ['Read Me.MD', 'Read Me'],
    ['notes.txt', 'notes'],
    ['v1.2.md', 'v1.2'],
    ['.md', ''],
  ])('%s gives the title %j', (name, title) => {
    expect(titleOfFile(name)).toBe(title);
  });

  it('only the ending decides: a file named "md" or ".md.pdf" is ignored', async () => {
    const prepared = await prepareImport([file('md', 'x'), file('a.md.pdf', 'x'), file('b.markdown', 'x')]);
    expect([prepared.items.length, prepared.ignored]).toEqual([0, 3]);
  });
});

describe('decodeText', () => {
  it('keeps every character of valid UTF-8', () => {
    const text = '中文 — émoji 🎉\r\nline';
    expect(decodeText(utf8(text).slice().buffer)).toBe(text);
  });
});

describe('importReport', () => {
  const prepared = (ignored: number, unreadable: string[] = []) => ({ items: [], ignored, unreadable: unreadable.map((name) => ({ name, reason: 'not-text' as const })) });
  it.each<[string, ReturnType<typeof prepared>, { ok: number; skip: number }, string, 'success' | 'info']>([
    ['two imported, one ignored', prepared(1), { ok: 2, skip: 0 }, 'settings.importSuccess(2)settings.importSkipped(1)', 'success'],
    ['all imported', prepared(0), { ok: 3, skip: 0 }, 'settings.importSuccess(3)', 'success'],
    ['the server skipped one, plus a binary file', prepared(0, ['x.md']), { ok: 1, skip: 1 }, 'settings.importSuccess(1)settings.importSkipped(2)', 'success'],
    ['nothing imported', prepared(2), { ok: 0, skip: 0 }, 'settings.importSuccess(0)settings.importSkipped(2)', 'info'],
  ])('%s', (_what, input, result, message, kind) => {
    expect(importReport(input, result, t)).toMatchObject({ message, kind });
  });

  it('names the files that were not text', () => {
    expect(importReport(prepared(0, ['x.md', 'y.txt']), { ok: 0, skip: 0 }, t).unreadable).toBe('noteList.importNotText(x.md, y.txt)');
    expect(importReport(prepared(0), { ok: 1, skip: 0 }, t).unreadable).toBeNull();
  });
});
