import { type Attribute, type CommandProps, Node, mergeAttributes } from '@tiptap/core';
import { boolAttr, jsonAttr, numberAttr, textAttr } from './attributes';
import {
  DEFAULT_BLOCK_MATH,
  DEFAULT_ECHART_OPTION,
  DEFAULT_INLINE_MATH,
  DEFAULT_MERMAID_CODE,
  type Translate,
  defaultHandwritingData,
  newMindmap,
} from './defaults';

export interface AttachmentAttrs {
  src?: string;
  name?: string;
  size?: number;
  mime?: string;
  pending?: boolean;
  autoUpload?: boolean;
}

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    attachment: { insertAttachment: (attrs: AttachmentAttrs) => ReturnType };
    mermaid: { insertMermaid: (code?: string) => ReturnType };
    echart: { insertEChart: (option?: string) => ReturnType };
    inlineCheckbox: { insertCheckbox: (checked?: boolean) => ReturnType };
    inlineRadio: { insertRadio: (checked?: boolean) => ReturnType };
    inlineMindmap: { insertInlineMindmap: () => ReturnType };
    mathBlock: { insertMathBlock: (latex?: string) => ReturnType };
    mathInline: { insertMathInline: (latex?: string) => ReturnType };
    handwriting: { insertHandwriting: (data?: string) => ReturnType };
  }
}

type AtomCommands = Record<string, (...args: never[]) => (props: CommandProps) => boolean>;

interface AtomSpec {
  name: string;
  inline: boolean;
  /** The marker attribute ("data-…") that identifies the element. */
  marker: string;
  attrs: () => Record<string, Attribute>;
  commands: (insert: (attrs: Record<string, unknown>) => (props: CommandProps) => boolean) => AtomCommands;
}

/** A custom atom: recognised by its marker alone, missing attributes take their defaults. */
function atomNode(spec: AtomSpec) {
  const tag = spec.inline ? 'span' : 'div';
  return Node.create({
    name: spec.name,
    group: spec.inline ? 'inline' : 'block',
    inline: spec.inline,
    atom: true,
    selectable: true,
    draggable: !spec.inline,
    addAttributes: spec.attrs,
    parseHTML() {
      return [{ tag: `${tag}[${spec.marker}]` }];
    },
    renderHTML({ HTMLAttributes }) {
      return [tag, mergeAttributes({ [spec.marker]: 'true' }, HTMLAttributes)];
    },
    addCommands() {
      const insert =
        (attrs: Record<string, unknown>) =>
        ({ commands }: CommandProps) =>
          commands.insertContent({ type: spec.name, attrs });
      return spec.commands(insert) as never;
    },
  });
}

const isObject = (value: unknown): boolean => value !== null && typeof value === 'object' && !Array.isArray(value);
const isList = (value: unknown): boolean => Array.isArray(value);

export const Attachment = atomNode({
  name: 'attachment',
  inline: false,
  marker: 'data-attachment',
  attrs: () => ({
    src: textAttr('src', ''),
    name: textAttr('name', 'file'),
    size: numberAttr('size', 0),
    mime: textAttr('mime', 'application/octet-stream'),
    pending: boolAttr('pending', false),
    autoUpload: boolAttr('autoUpload', false),
  }),
  commands: (insert) => ({ insertAttachment: (attrs: AttachmentAttrs) => insert({ ...attrs }) }),
});

export const Mermaid = atomNode({
  name: 'mermaid',
  inline: false,
  marker: 'data-mermaid',
  attrs: () => ({ code: textAttr('code', DEFAULT_MERMAID_CODE) }),
  commands: (insert) => ({ insertMermaid: (code?: string) => insert({ code: code || DEFAULT_MERMAID_CODE }) }),
});

export const EChart = atomNode({
  name: 'echart',
  inline: false,
  marker: 'data-echart',
  attrs: () => ({
    option: textAttr('option', DEFAULT_ECHART_OPTION),
    data: jsonAttr('data', isObject),
    chartType: textAttr('chartType', 'bar'),
    styleTheme: textAttr('styleTheme', null),
    seriesColors: jsonAttr('seriesColors', isList),
    width: numberAttr('width', 600),
    height: numberAttr('height', 360),
    showValues: boolAttr('showValues', true),
  }),
  commands: (insert) => ({ insertEChart: (option?: string) => insert({ option: option || DEFAULT_ECHART_OPTION }) }),
});

export const InlineCheckbox = atomNode({
  name: 'inlineCheckbox',
  inline: true,
  marker: 'data-inline-checkbox',
  attrs: () => ({ checked: boolAttr('checked', false) }),
  commands: (insert) => ({ insertCheckbox: (checked = false) => insert({ checked }) }),
});

export const InlineRadio = atomNode({
  name: 'inlineRadio',
  inline: true,
  marker: 'data-inline-radio',
  attrs: () => ({ checked: boolAttr('checked', false) }),
  commands: (insert) => ({ insertRadio: (checked = false) => insert({ checked }) }),
});

export const MathBlock = atomNode({
  name: 'mathBlock',
  inline: false,
  marker: 'data-math-block',
  attrs: () => ({ latex: textAttr('latex', DEFAULT_BLOCK_MATH) }),
  commands: (insert) => ({ insertMathBlock: (latex?: string) => insert({ latex: latex || DEFAULT_BLOCK_MATH }) }),
});

export const MathInline = atomNode({
  name: 'mathInline',
  inline: true,
  marker: 'data-math-inline',
  attrs: () => ({ latex: textAttr('latex', DEFAULT_INLINE_MATH) }),
  commands: (insert) => ({ insertMathInline: (latex?: string) => insert({ latex: latex || DEFAULT_INLINE_MATH }) }),
});

export const Handwriting = atomNode({
  name: 'handwriting',
  inline: false,
  marker: 'data-handwriting',
  attrs: () => ({ data: textAttr('data', defaultHandwritingData()) }),
  commands: (insert) => ({ insertHandwriting: (data?: string) => insert({ data: data || defaultHandwritingData() }) }),
});

/**
 * The mind-map block. Its default is a new mind map in the user's language; each insertion and
 * each element read without data gets one with fresh node ids.
 */
export function createInlineMindmap(t: Translate) {
  const fresh = (): string => JSON.stringify(newMindmap(t));
  return atomNode({
    name: 'inlineMindmap',
    inline: false,
    marker: 'data-mindmap',
    attrs: () => ({
      data: {
        default: fresh(),
        parseHTML: (element) => element.getAttribute('data') || fresh(),
        renderHTML: (attrs) => ({ data: String(attrs.data) }),
      },
    }),
    commands: (insert) => ({ insertInlineMindmap: () => insert({ data: fresh() }) }),
  });
}
