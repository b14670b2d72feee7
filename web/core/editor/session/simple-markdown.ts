// A small Markdown subset to HTML, for plain-text notes and inserted Markdown. Text is escaped
// first, so the input can never produce markup of its own.

function escapeText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function inline(text: string): string {
  return text
    .replace(/`([^`\n]+)`/g, (_m, code: string) => `<code>${code}</code>`)
    .replace(/\*\*([^*\n]+)\*\*/g, '<strong>$1</strong>')
    .replace(/\*([^*\n]+)\*/g, '<em>$1</em>')
    .replace(/\[([^\]\n]+)\]\(([^)\s]+)\)/g, (_m, label: string, href: string) => `<a href="${href.replace(/"/g, '&quot;')}">${label}</a>`)
    .replace(/\n/g, '<br>');
}

const HEADING = /^(#{1,3}) (.+)$/s;
const BULLET = /^[-*] /;
const ORDERED = /^\d+\. /;
const FENCE = '```';

function block(paragraph: string): string {
  const heading = HEADING.exec(paragraph);
  if (heading && !paragraph.includes('\n')) {
    const level = (heading[1] ?? '#').length;
    return `<h${level}>${inline(heading[2] ?? '')}</h${level}>`;
  }
  const lines = paragraph.split('\n');
  if (lines.every((line) => BULLET.test(line))) return `<ul>${lines.map((line) => `<li><p>${inline(line.replace(BULLET, ''))}</p></li>`).join('')}</ul>`;
  if (lines.every((line) => ORDERED.test(line))) return `<ol>${lines.map((line) => `<li><p>${inline(line.replace(ORDERED, ''))}</p></li>`).join('')}</ol>`;
  if (paragraph.startsWith('&gt; ')) {
    const body = lines.map((line) => line.replace(/^&gt; ?/, '')).join('\n');
    return `<blockquote><p>${inline(body)}</p></blockquote>`;
  }
  return `<p>${inline(paragraph)}</p>`;
}

/** Paragraphs at blank lines; headings, lists, quotes and fenced code; inline bold, italic, code, links. */
export function simpleMarkdownToHtml(markdown: string): string {
  const paragraphs = escapeText(markdown.replace(/\r\n?/g, '\n')).split(/\n[ \t]*\n/);
  const out: string[] = [];
  for (let i = 0; i < paragraphs.length; i += 1) {
    let paragraph = (paragraphs[i] ?? '').replace(/^\n+|\n+$/g, '');
    if (paragraph.trim() === '') continue;
    if (paragraph.startsWith(FENCE)) {
      // A fenced block may hold blank lines: take paragraphs up to the closing fence.
      while (!/\n```\s*$/.test(paragraph) && paragraph.trim() !== FENCE && i + 1 < paragraphs.length) {
        i += 1;
        paragraph = `${paragraph}\n\n${paragraphs[i] ?? ''}`;
      }
      const code = paragraph
        .replace(/^```[^\n]*\n?/, '')
        .replace(/\n?```\s*$/, '');
      out.push(`<pre><code>${code}</code></pre>`);
      continue;
    }
    out.push(block(paragraph));
  }
  return out.join('');
}
