import { describe, expect, it } from 'vitest';
import { simpleMarkdownToHtml } from './simple-markdown';

describe('simpleMarkdownToHtml', () => {
  it.each([
    ['headings', '# One\n\n## Two\n\n### Three\n\n#### Four', '<h1>One</h1><h2>Two</h2><h3>Three</h3><p>#### Four</p>'],
    ['bullet list', '- a\n* b', '<ul><li><p>a</p></li><li><p>b</p></li></ul>'],
    ['ordered list', '1. a\n10. b', '<ol><li><p>a</p></li><li><p>b</p></li></ol>'],
    ['mixed lines stay a paragraph', '- a\nb', '<p>- a<br>b</p>'],
    ['quote', '> a\n> b', '<blockquote><p>a<br>b</p></blockquote>'],
    ['fenced code keeps blank lines and markup', '```js\nlet a = 1;\n\n<b>x</b>\n```\n\nafter', '<pre><code>let a = 1;\n\n&lt;b&gt;x&lt;/b&gt;</code></pre><p>after</p>'],
    ['inline marks', '**b** *i* `c` [t](https://x.test/a?b=1&c=2)', '<p><strong>b</strong> <em>i</em> <code>c</code> <a href="https://x.test/a?b=1&amp;c=2">t</a></p>'],
    ['text is escaped first', '<script>alert(1)</script> & more', '<p>&lt;script&gt;alert(1)&lt;/script&gt; &amp; more</p>'],
    ['a quote in a link address cannot leave the attribute', '[x](a"onmouseover="b)', '<p><a href="a&quot;onmouseover=&quot;b">x</a></p>'],
    ['line breaks inside a paragraph', 'a\nb\r\n\r\nc', '<p>a<br>b</p><p>c</p>'],
  ])('%s', (_label, markdown, html) => {
    expect(simpleMarkdownToHtml(markdown)).toBe(html);
  });
});
