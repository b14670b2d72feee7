import type { DocMark, DocNode } from './doc';

// The readable Markdown that travels with every stored document.

const str = (value: unknown): string => (typeof value === 'string' ? value : '');

function applyMark(text: string, mark: DocMark): string {
  switch (mark.type) {
    case 'bold':
      return `**${text}**`;
    case 'italic':
      return `*${text}*`;
    case 'underline':
      return `<u>${text}</u>`;
    case 'strike':
      return `~~${text}~~`;
    case 'code':
      return `\`${text}\``;
    case 'link':
      return `[${text}](${str(mark.attrs?.href)})`;
    case 'highlight':
      return `==${text}==`;
    case 'superscript':
      return `<sup>${text}</sup>`;
    case 'subscript':
      return `<sub>${text}</sub>`;
    default:
      return text;
  }
}

function fence(info: string, body: string): string {
  return `\`\`\`${info}\n${body}\n\`\`\`\n\n`;
}

/** All text inside a node, paragraphs run together. */
function plainText(node: DocNode): string {
  if (node.type === 'text') return str(node.text);
  return (node.content ?? []).map(plainText).join('');
}

function span(value: unknown): number {
  const n = typeof value === 'number' ? Math.floor(value) : Number.parseInt(str(value), 10);
  return Number.isFinite(n) && n >= 1 ? n : 1;
}

/** A table laid out on its grid: spanned places are empty, short rows padded. */
function renderTable(table: DocNode): string {
  const rows = table.content ?? [];
  if (rows.length === 0) return '';
  const grid: (string | undefined)[][] = rows.map(() => []);
  rows.forEach((row, r) => {
    let column = 0;
    for (const cell of row.content ?? []) {
      const line = grid[r] as (string | undefined)[];
      while (line[column] !== undefined) column += 1;
      const colspan = span(cell.attrs?.colspan);
      const rowspan = span(cell.attrs?.rowspan);
      const text = plainText(cell).replace(/\|/g, '\\|').replace(/\r?\n/g, ' ').trim();
      for (let dr = 0; dr < rowspan && r + dr < rows.length; dr += 1) {
        for (let dc = 0; dc < colspan; dc += 1) {
          (grid[r + dr] as (string | undefined)[])[column + dc] = dr === 0 && dc === 0 ? text : '';
        }
      }
      column += colspan;
    }
  });
  const width = Math.max(...grid.map((line) => line.length));
  const line = (cells: string[]): string => `| ${cells.join(' | ')} |`;
  const lines = grid.map((cells) => line(Array.from({ length: width }, (_, i) => cells[i] ?? '')));
  lines.splice(1, 0, line(Array.from({ length: width }, () => '---')));
  return lines.join('\n');
}

function render(node: DocNode, depth: number): string {
  if (node.type === 'text') return (node.marks ?? []).reduce(applyMark, str(node.text));
  if (node.type === 'table') return `${renderTable(node)}\n\n`;
  const attrs = node.attrs ?? {};
  const children = (node.content ?? []).map((child) => render(child, depth + 1)).join('');
  switch (node.type) {
    case 'paragraph':
      return `${children}\n\n`;
    case 'heading': {
      const level = typeof attrs.level === 'number' && attrs.level >= 1 ? Math.floor(attrs.level) : 1;
      return `${'#'.repeat(level)} ${children}\n\n`;
    }
    case 'listItem':
      return `${'  '.repeat(Math.max(0, depth - 2))}- ${children.trim()}\n`;
    case 'taskItem':
      return `- [${attrs.checked ? 'x' : ' '}] ${children.trim()}\n`;
    case 'blockquote':
      return `${children
        .split('\n')
        .filter((line) => line !== '')
        .map((line) => `> ${line}`)
        .join('\n')}\n\n`;
    case 'codeBlock':
      return fence(str(attrs.language), children);
    case 'horizontalRule':
      return '\n---\n\n';
    case 'hardBreak':
      return '\n';
    case 'image': {
      const src = str(attrs.src);
      const alt = str(attrs.alt) || '图片';
      return src.startsWith('data:') ? `![${alt}](inline-image)` : `![${alt}](${src})`;
    }
    case 'attachment':
      return `[📎 ${str(attrs.name) || 'file'}]`;
    case 'mermaid':
      return fence('mermaid', str(attrs.code));
    case 'echart':
      return fence('echart', str(attrs.option) || '{}');
    case 'inlineMindmap':
      return '[思维导图]\n\n';
    case 'inlineCheckbox':
      return attrs.checked ? '☑' : '☐';
    case 'inlineRadio':
      return attrs.checked ? '◉' : '○';
    default:
      return children;
  }
}

/** The readable Markdown of a document. */
export function docToMarkdown(doc: DocNode): string {
  return render(doc, 0).trim();
}
