// Contents a custom block starts with when it is inserted without one.

export const DEFAULT_MERMAID_CODE = [
  'graph TD',
  '  A[开始] --> B{判断}',
  '  B -->|是| C[处理]',
  '  B -->|否| D[结束]',
  '  C --> D',
].join('\n');

export const DEFAULT_ECHART_OPTION = JSON.stringify(
  {
    title: { text: '示例图表' },
    tooltip: {},
    xAxis: { data: ['一月', '二月', '三月', '四月', '五月', '六月'] },
    yAxis: {},
    series: [{ name: '销售', type: 'bar', data: [12, 19, 15, 22, 28, 24] }],
  },
  null,
  2,
);

export const DEFAULT_BLOCK_MATH = 'E = mc^2';
export const DEFAULT_INLINE_MATH = 'a^2 + b^2 = c^2';

export interface Drawing {
  width: number;
  height: number;
  strokes: unknown[];
}

export function defaultHandwritingData(): string {
  const drawing: Drawing = { width: 800, height: 280, strokes: [] };
  return JSON.stringify(drawing);
}

export interface MindmapNode {
  id: string;
  text: string;
  children: MindmapNode[];
  collapsed?: boolean;
  color?: string;
}

export interface Mindmap {
  layout: 'tree' | 'right';
  root: MindmapNode;
}

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

/** "n-" and 8 random base-36 characters. */
export function newMindmapNodeId(): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  let id = 'n-';
  for (const byte of bytes) id += BASE36[byte % 36];
  return id;
}

export type Translate = (key: string, options?: Record<string, unknown>) => string;

/** A new mind map: a central theme with three branches, texts in the user's language. */
export function newMindmap(t: Translate): Mindmap {
  return {
    layout: 'tree',
    root: {
      id: newMindmapNodeId(),
      text: t('mindmap.centralTheme'),
      children: [1, 2, 3].map((index) => ({ id: newMindmapNodeId(), text: t('mindmap.branch', { index }), children: [] })),
    },
  };
}
