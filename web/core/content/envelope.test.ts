import { afterEach, describe, expect, it, vi } from 'vitest';
import { utf8ToBase64 } from './base64';
import type { DocNode } from './doc';
import { HTML_PREFIX, JSON_PREFIX, htmlSummary, parseNoteContent, serializeDocContent, serializeHtmlContent, setImageRefResolver } from './envelope';

const doc = (...content: DocNode[]): DocNode => ({ type: 'doc', content });
const p = (text: string): DocNode => ({ type: 'paragraph', content: [{ type: 'text', text }] });
const image = (src: string, alt = ''): DocNode => ({ type: 'image', attrs: { src, alt, size: 'original' } });

const jsonEnvelope = (json: string, markdown = 'body'): string => `${JSON_PREFIX}${utf8ToBase64(json)} -->\n\n${markdown}`;

afterEach(() => {
  setImageRefResolver(null);
  vi.restoreAllMocks();
});

describe('document envelope', () => {
  it.each<[string, DocNode]>([
    ['a paragraph and a heading', doc(p('a'), { type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text: 'b' }] })],
    ['text outside the basic plane and across scripts', doc(p('笔记 📝 ñ Ω 🇩🇪 \u0000 --> <!--'))],
    ['an empty document', doc()],
    ['marks and attributes', doc({ type: 'paragraph', attrs: { textAlign: 'center' }, content: [{ type: 'text', text: 'x', marks: [{ type: 'bold' }, { type: 'link', attrs: { href: 'https://e.test' } }] }] })],
    ['a large document', doc(...Array.from({ length: 3000 }, (_, i) => p(`line ${i} ${'字'.repeat(20)}`)))],
  ])('%s: write then read returns the same document', (_name, input) => {
    const stored = serializeDocContent(input);
    expect(stored.startsWith(JSON_PREFIX)).toBe(true);
    const parsed = parseNoteContent(stored);
    expect(parsed.json).toEqual(input);
    expect(parsed.html).toBe('');
  });

  it('writes comment, two line feeds and the Markdown; reads the Markdown without its leading line feeds', () => {
    const stored = serializeDocContent(doc(p('a'), { type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text: 'b' }] }));
    expect(stored).toMatch(/^<!-- tavrin:json:[A-Za-z0-9+/]+={0,2} -->\n\na\n\n## b$/);
    expect(parseNoteContent(stored).markdown).toBe('a\n\n## b');
    expect(parseNoteContent(`  \n${stored}\n`).json).toEqual(doc(p('a'), { type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text: 'b' }] }));
  });

  it('stores ref: images as attachments or data URLs, leaving unknown handles', () => {
    setImageRefResolver({
      attachmentId: (ref) => (ref === 'ref:up' ? 'a_123' : null),
      dataUrl: (ref) => (ref === 'ref:local' ? 'data:image/png;base64,QQ==' : undefined),
    });
    const input = doc(image('ref:up'), { type: 'blockquote', content: [image('ref:local')] }, image('ref:gone'), image('attachment:a_9'));
    const parsed = parseNoteContent(serializeDocContent(input));
    const sources: unknown[] = [];
    const walk = (node: DocNode): void => {
      if (node.type === 'image') sources.push(node.attrs?.src);
      node.content?.forEach(walk);
    };
    walk(parsed.json as DocNode);
    expect(sources).toEqual(['attachment:a_123', 'data:image/png;base64,QQ==', 'ref:gone', 'attachment:a_9']);
    expect((input.content?.[0]?.attrs as { src: string }).src).toBe('ref:up');
  });

  it('refuses a document with no JSON form', () => {
    const cyclic: DocNode & { self?: unknown } = doc(p('x'));
    cyclic.self = cyclic;
    expect(() => serializeDocContent(cyclic)).toThrow();
  });
});

describe('HTML envelope', () => {
  it('round-trips the HTML and carries a text summary', () => {
    const html = '<h1>Title&nbsp;one</h1><p>a &amp; b &lt;c&gt;</p><p>中文 ✓</p>';
    const stored = serializeHtmlContent(html);
    expect(stored.startsWith(HTML_PREFIX)).toBe(true);
    expect(stored.split(' -->\n\n')[1]).toBe('Title one a & b <c> 中文 ✓');
    expect(parseNoteContent(stored)).toEqual({ json: null, markdown: '', html });
  });

  it.each([
    ['2,000 characters of words', 'word '.repeat(400), 500],
    ['short text', '<b>hi</b>   there', 8],
  ])('summary of %s is %i characters', (_name, html, length) => {
    expect(htmlSummary(html)).toHaveLength(length);
  });
});

describe('reading damaged and older content', () => {
  const warn = () => vi.spyOn(console, 'warn').mockImplementation(() => undefined);

  it.each<[string, string | null | undefined]>([
    ['none', undefined],
    ['null', null],
    ['empty', ''],
  ])('%s gives the empty content', (_name, input) => {
    expect(parseNoteContent(input)).toEqual({ json: null, markdown: '', html: '' });
  });

  it.each([
    ['plain Markdown', '# Title\n\ntext  '],
    ['an ordinary HTML comment', '<!-- note -->\n\ntext'],
    ['a prefix without the closing marker (truncated)', `${JSON_PREFIX}eyJ0eXBlIjoiZG9j`],
    ['a truncated HTML envelope', `${HTML_PREFIX}PHA+aGk8L3A+`],
    ['a prefix only', JSON_PREFIX],
  ])('%s is read as Markdown, whole', (_name, input) => {
    warn();
    expect(parseNoteContent(input)).toEqual({ json: null, markdown: input, html: '' });
  });

  it.each([
    ['corrupt Base64', `  ${JSON_PREFIX}@@not base64@@ -->\n\n# Kept\n\nbody  `],
    ['Base64 cut short', `${JSON_PREFIX}${utf8ToBase64('{"type":"doc","content":[]}').slice(0, 10)} -->\n\nbody`],
    ['bytes that are not UTF-8', `${JSON_PREFIX}${btoa('\xff\xfe\xfd')} -->\n\nbody`],
    ['JSON cut short', jsonEnvelope('{"type":"doc","content":[{"type":"paragraph"')],
    ['JSON that is not a document', jsonEnvelope('"just text"')],
    ['a document of another type', jsonEnvelope('{"type":"paragraph"}')],
    ['a document with broken children', jsonEnvelope('{"type":"doc","content":[null]}')],
  ])('a JSON envelope with %s falls back to the whole text, untrimmed', (_name, input) => {
    const spy = warn();
    expect(parseNoteContent(input)).toEqual({ json: null, markdown: input, html: '' });
    expect(spy).toHaveBeenCalledWith('Failed to parse tavrin JSON:', expect.anything());
  });

  it('an HTML envelope with corrupt Base64 falls back to the whole text', () => {
    const spy = warn();
    const input = `${HTML_PREFIX}%%% -->\n\nsummary`;
    expect(parseNoteContent(input)).toEqual({ json: null, markdown: input, html: '' });
    expect(spy).toHaveBeenCalledWith('Failed to parse tavrin HTML:', expect.anything());
  });

  it('reads an unpadded payload and ignores what follows the first closing marker', () => {
    const payload = utf8ToBase64('{"type":"doc"}').replace(/=+$/, '');
    expect(parseNoteContent(`${JSON_PREFIX}${payload} -->\n\n  md --> more`)).toEqual({ json: { type: 'doc' }, markdown: 'md --> more', html: '' });
  });
});
