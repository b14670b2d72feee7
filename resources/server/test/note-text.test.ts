import { describe, expect, it } from 'vitest';
import { countNonWhitespace, markdownToPlain, noteTextFields, readableText } from '../src/domain/note-text';

const b64 = (text: string): string => Buffer.from(text, 'utf8').toString('base64');
const docEnvelope = (markdown: string, doc: unknown = { type: 'doc', content: [] }): string =>
  `<!-- tavrin:json:${b64(JSON.stringify(doc))} -->\n\n${markdown}`;
const htmlEnvelope = (html: string, summary: string): string => `<!-- tavrin:html:${b64(html)} -->\n\n${summary}`;

describe('preview and word_count of note content', () => {
  it.each([
    ['empty content', '', null, 0],
    ['plain text', 'hello world', 'hello world', 10],
    ['blank lines before the first text', '\n\n   \n  first line  \nsecond', 'first line', 15],
    ['document envelope: the Base64 part is never read', docEnvelope('# Title\n\nBody **bold** text'), 'Title', 17],
    ['Chinese text counts each character', docEnvelope('你好，世界'), '你好，世界', 5],
    ['mixed scripts', 'abc 中文 def', 'abc 中文 def', 8],
    ['emoji counts as one character', '👍🏽 ok', '👍🏽 ok', 4],
    ['task list markup', docEnvelope('- [x] done\n- [ ] open'), 'done', 8],
    ['quote and link markup', docEnvelope('> see [the site](https://example.com)'), 'see the site', 10],
    ['image without text', docEnvelope('![图片](inline-image)\n\nafter'), 'after', 5],
    ['code fence keeps the code, drops the fence', docEnvelope('```js\nlet a = 1;\n```'), 'let a = 1;', 7],
    ['table cells, separator row dropped', docEnvelope('| a | b\\|c |\n| --- | --- |\n| 1 | 2 |'), 'a b|c', 6],
    ['HTML envelope counts the whole HTML, not the 500-character summary', htmlEnvelope(`<p>${'x'.repeat(600)}</p><p>y &amp; z</p>`, 'x'.repeat(500)), 'x'.repeat(80), 603],
    ['HTML blocks become lines', htmlEnvelope('<h1>Head</h1><p>Para<br>line</p>', 'Head Para line'), 'Head', 12],
    ['corrupt HTML Base64 falls back to the summary', '<!-- tavrin:html:%%% -->\n\nsummary text', 'summary text', 11],
    ['a prefix without its comment end is read as text', '<!-- tavrin:json:abc', '<!-- tavrin:json:abc', 19],
  ])('%s', (_name, content, preview, wordCount) => {
    expect(noteTextFields(content)).toEqual({ preview, word_count: wordCount });
  });

  it('cuts the preview to 80 characters without splitting a character', () => {
    const line = '字'.repeat(79) + '😀' + 'tail';
    const { preview } = noteTextFields(line);
    expect(Array.from(preview!)).toHaveLength(80);
    expect(preview!.endsWith('😀')).toBe(true);
  });

  it('handles several MB of content quickly', () => {
    const big = docEnvelope('paragraph of text\n\n'.repeat(250_000), { type: 'doc', text: 'x'.repeat(1_000_000) });
    const started = performance.now();
    const fields = noteTextFields(big);
    expect(fields.word_count).toBe(15 * 250_000);
    // Only a runaway (super-linear) pattern takes this long; a loaded machine must not fail it.
    // The speed itself is a benchmark's business.
    expect(performance.now() - started).toBeLessThan(30_000);
  });

  it('keeps a lone asterisk and strips emphasis pairs', () => {
    expect(markdownToPlain('2 * 3 and *it* and **b**')).toBe('2 * 3 and it and b');
    expect(readableText(docEnvelope('~~gone~~ ==mark== `code` <u>u</u>'))).toBe('gone mark code u');
    expect(countNonWhitespace(' a\tb\nc\u3000d ')).toBe(4);
  });
});
