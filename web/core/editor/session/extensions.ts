// The note editor's extension list: the note schema plus what only an editing view needs.

import { Extension, type Extensions, textInputRule } from '@tiptap/core';
import { Dropcursor, Gapcursor, Placeholder } from '@tiptap/extensions';
import type { Awareness } from 'y-protocols/awareness';
import type * as Y from 'yjs';
import { CollabBinding } from '../../collab';
import { documentExtensions } from '../../schema';
import { EditorInput } from '../input/paste';
import { AttachmentWithView, ImageWithView } from '../nodes';
import { RenderProbe } from '../nodes/render-probe';
import { LongDocument } from './long-document';
import { SearchHighlight } from '../toolbar/search-highlight';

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
    SearchHighlight,
  ];
}
