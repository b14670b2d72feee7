// The note editor's extension list: the note schema plus what only an editing view needs.

import { Extension, type Extensions, textInputRule } from '@tiptap/core';
import { Dropcursor, Gapcursor, Placeholder } from '@tiptap/extensions';
import type { Awareness } from 'y-protocols/awareness';
import type * as Y from 'yjs';
import { CollabBinding } from '../../collab';
import { documentExtensions } from '../../schema';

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
}

export function editorExtensions({ doc, awareness, placeholder }: EditorExtensionOptions): Extensions {
  return [
    ...documentExtensions({ mode: 'editor' }),
    Placeholder.configure({ placeholder }),
    Typography,
    Dropcursor,
    Gapcursor,
    CollabBinding.configure({ doc, awareness }),
  ];
}
