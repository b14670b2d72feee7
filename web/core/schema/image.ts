import { type CommandProps, Extension, Node } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { NodeSelection, Plugin, PluginKey } from '@tiptap/pm/state';
import { CellSelection } from '@tiptap/pm/tables';
import { Decoration, DecorationSet } from '@tiptap/pm/view';

export const IMAGE_SIZES = ['small', 'medium', 'large', 'original'] as const;
export type ImageSize = (typeof IMAGE_SIZES)[number];

const WIDTHS: Readonly<Record<Exclude<ImageSize, 'original'>, string>> = { small: '25%', medium: '50%', large: '75%' };

export function isImageSize(value: unknown): value is ImageSize {
  return typeof value === 'string' && (IMAGE_SIZES as readonly string[]).includes(value);
}

/** In-memory image handles of the open editor; never stored, and not a loadable address. */
export function isRefSource(src: unknown): src is string {
  return typeof src === 'string' && src.startsWith('ref:');
}

export interface ImageInsert {
  src: string;
  alt?: string;
  size?: ImageSize;
  loading?: boolean;
  placeholderId?: string | null;
}

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    image: {
      setResizableImage: (attrs: ImageInsert) => ReturnType;
      updateImagePlaceholder: (placeholderId: string, src: string) => ReturnType;
      removeImagePlaceholder: (placeholderId: string) => ReturnType;
    };
  }
}

function findPlaceholder(doc: PmNode, placeholderId: string): { node: PmNode; pos: number } | null {
  let found: { node: PmNode; pos: number } | null = null;
  doc.descendants((node, pos) => {
    if (found) return false;
    if (node.type.name === 'image' && node.attrs.placeholderId === placeholderId) found = { node, pos };
    return !found;
  });
  return found;
}

function insideTableCell({ state }: CommandProps): boolean {
  const { $from } = state.selection;
  for (let depth = $from.depth; depth > 0; depth -= 1) {
    const name = $from.node(depth).type.name;
    if (name === 'tableCell' || name === 'tableHeader') return true;
  }
  return false;
}

export const Image = Node.create({
  name: 'image',
  group: 'block',
  atom: true,
  selectable: true,
  draggable: true,

  addAttributes() {
    return {
      src: { default: '', parseHTML: (el) => el.getAttribute('data-ref') || el.getAttribute('src') || '', renderHTML: () => ({}) },
      alt: { default: '', parseHTML: (el) => el.getAttribute('alt') ?? '', renderHTML: () => ({}) },
      size: {
        default: 'original',
        parseHTML: (el) => {
          const size = el.getAttribute('data-size');
          return isImageSize(size) ? size : 'original';
        },
        renderHTML: () => ({}),
      },
      loading: { default: false, parseHTML: () => false, renderHTML: () => ({}) },
      placeholderId: { default: null, parseHTML: () => null, renderHTML: () => ({}) },
    };
  },

  parseHTML() {
    return [{ tag: 'img[src]' }, { tag: 'img[data-ref]' }];
  },

  renderHTML({ node }) {
    const src = String(node.attrs.src ?? '');
    const size: ImageSize = isImageSize(node.attrs.size) ? node.attrs.size : 'original';
    const width = size === 'original' ? 'auto' : WIDTHS[size];
    const attrs: Record<string, string> = isRefSource(src) ? { src: '', 'data-ref': src } : { src };
    const alt = String(node.attrs.alt ?? '');
    if (alt) attrs.alt = alt;
    attrs['data-size'] = size;
    attrs.style = `width: ${width}; max-width: 100%; height: auto;`;
    return ['img', attrs];
  },

  addCommands() {
    return {
      setResizableImage:
        (attrs) =>
        (props) => {
          const size = attrs.size ?? (insideTableCell(props) ? 'large' : 'original');
          return props.commands.insertContent({
            type: this.name,
            attrs: { src: attrs.src, alt: attrs.alt ?? '', size, loading: attrs.loading ?? false, placeholderId: attrs.placeholderId ?? null },
          });
        },
      updateImagePlaceholder:
        (placeholderId, src) =>
        ({ tr, dispatch }) => {
          const found = findPlaceholder(tr.doc, placeholderId);
          if (!found) return false;
          if (dispatch) tr.setNodeMarkup(found.pos, undefined, { ...found.node.attrs, src, loading: false, placeholderId: null });
          return true;
        },
      removeImagePlaceholder:
        (placeholderId) =>
        ({ tr, dispatch }) => {
          const found = findPlaceholder(tr.doc, placeholderId);
          if (!found) return false;
          if (dispatch) tr.delete(found.pos, found.pos + found.node.nodeSize);
          return true;
        },
    };
  },
});

export const IMAGE_RANGE_CLASS = 'tavrin-img-range-selected';
export const imageRangeSelectionKey = new PluginKey('imageRangeSelection');

/** Marks images that a text selection fully covers, so a range that includes them shows it. */
export const ImageRangeSelection = Extension.create({
  name: 'imageRangeSelection',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: imageRangeSelectionKey,
        props: {
          decorations(state) {
            const { selection } = state;
            // Node and cell selections have their own look.
            if (selection.empty || selection instanceof CellSelection || selection instanceof NodeSelection) return null;
            const { from, to } = selection;
            const decorations: Decoration[] = [];
            state.doc.nodesBetween(from, to, (node, pos) => {
              if (node.type.name === 'image' && pos >= from && pos + node.nodeSize <= to) {
                decorations.push(Decoration.node(pos, pos + node.nodeSize, { class: IMAGE_RANGE_CLASS }));
              }
            });
            return decorations.length ? DecorationSet.create(state.doc, decorations) : null;
          },
        },
      }),
    ];
  },
});
