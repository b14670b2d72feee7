// The note editor's extension list: the note schema plus what only an editing view needs.

import { Extension, type Extensions, textInputRule } from '@tiptap/core';
import { Dropcursor, Gapcursor, Placeholder } from '@tiptap/extensions';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import { yCursorPluginKey } from 'y-prosemirror';
import type { Awareness } from 'y-protocols/awareness';
import type * as Y from 'yjs';
import { CollabBinding } from '../../collab';
import { documentExtensions } from '../../schema';
import { EditorInput } from '../input/paste';
import { AttachmentWithView, ImageWithView } from '../nodes';
import { RenderProbe } from '../nodes/render-probe';

/** Plain-text typing turned into typographic characters. */
export const Typography = Extension.create({
  name: 'typography',
  addInputRules() {
    const rules: [RegExp, string][] = [
      [/--$/, '—'],
      [/\.\.\.$/, '…'],
      [/<-$/, '←'],
      [/->$/, '→'],
      [/\(c\)$/i, '©'],
      [/\(r\)$/i, '®'],
      [/\(tm\)$/i, '™'],
      [/\+\/-$/, '±'],
      [/!=$/, '≠'],
      [/(?:^|[\s{[(<'"\u2018\u201C])(")$/, '“'],
      [/"$/, '”'],
      [/(?:^|[\s{[(<'"\u2018\u201C])(')$/, '‘'],
      [/'$/, '’'],
    ];
    return rules.map(([find, replace]) => textInputRule({ find, replace }));
  },
});

/** From this many top-level blocks on, a note is long: blocks out of sight skip rendering. */
export const LONG_DOCUMENT_BLOCKS = 200;
/** On the editor element of a long note. */
export const LONG_DOCUMENT_CLASS = 'tavrin-long';
/** On a top-level block of a long note that holds another participant's caret. */
export const PEER_BLOCK_CLASS = 'tavrin-peer-block';

const longDocumentKey = new PluginKey('longDocument');

/**
 * Marks a long note's editor element, so that its top-level blocks can skip rendering while out
 * of sight (content-visibility in the editor's styles): a key then lays out and paints the blocks
 * in view instead of the whole note. Such blocks clip what sticks out of them, so a block that
 * holds another participant's caret (whose name flag sits above the line) is marked to render
 * normally.
 */
export const LongDocument = Extension.create({
  name: 'longDocument',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: longDocumentKey,
        props: {
          // In a long note a typed character goes into the document directly, as the editor already
          // does for node selections, instead of the engine inserting it into the page first and
          // the editor reading it back: the engine's own insertion costs time in proportion to the
          // whole editable text. Input methods (composition) still go the engine's way.
          handleKeyPress: (view, event) => {
            if (view.state.doc.childCount < LONG_DOCUMENT_BLOCKS || view.composing || event.isComposing) return false;
            const text = event.key;
            if ([...text].length !== 1 || /[\r\n]/.test(text) || (event.ctrlKey && !event.altKey) || event.metaKey) return false;
            const { from, to } = view.state.selection;
            const insert = () => view.state.tr.insertText(text).scrollIntoView();
            if (!view.someProp('handleTextInput', (handle) => handle(view, from, to, text, insert))) view.dispatch(insert());
            return true;
          },
          attributes: (state): Record<string, string> => (state.doc.childCount >= LONG_DOCUMENT_BLOCKS ? { class: LONG_DOCUMENT_CLASS } : {}),
          decorations: (state) => {
            const { doc } = state;
            if (doc.childCount < LONG_DOCUMENT_BLOCKS) return null;
            const cursors = yCursorPluginKey.getState(state) as DecorationSet | undefined;
            if (!cursors) return null;
            const marked = new Set<number>();
            const decorations: Decoration[] = [];
            for (const cursor of cursors.find()) {
              // Carets are widgets (empty ranges); selections do not stick out of their lines.
              if (cursor.from !== cursor.to) continue;
              const $at = doc.resolve(Math.min(cursor.from, doc.content.size));
              // Inside a block, or right before one (between blocks).
              const start = $at.depth >= 1 ? $at.before(1) : $at.pos;
              const block = $at.depth >= 1 ? $at.node(1) : doc.nodeAt(start);
              if (!block || marked.has(start)) continue;
              marked.add(start);
              decorations.push(Decoration.node(start, start + block.nodeSize, { class: PEER_BLOCK_CLASS }));
            }
            return decorations.length ? DecorationSet.create(doc, decorations) : null;
          },
        },
      }),
    ];
  },
});

export interface EditorExtensionOptions {
  /** The note's shared document; its "default" fragment holds the editor's content. */
  doc: Y.Doc | null;
  /** The co-editing provider's awareness, for other participants' cursors. */
  awareness: Awareness | null;
  placeholder: string;
  /** The note being edited (files pasted or dropped are queued for it). */
  noteId?: () => string | null;
}

/** The document's image and attachment nodes, drawn by their editor views. */
function withNodeViews(extensions: Extensions): Extensions {
  return extensions.map((extension) => {
    if (extension.name === 'image') return ImageWithView;
    if (extension.name === 'attachment') return AttachmentWithView;
    return extension;
  });
}

export function editorExtensions({ doc, awareness, placeholder, noteId = () => null }: EditorExtensionOptions): Extensions {
  return [
    ...withNodeViews(documentExtensions({ mode: 'editor' })),
    EditorInput.configure({ noteId }),
    RenderProbe,
    Placeholder.configure({ placeholder }),
    Typography,
    Dropcursor,
    Gapcursor,
    LongDocument,
    CollabBinding.configure({ doc, awareness }),
  ];
}
