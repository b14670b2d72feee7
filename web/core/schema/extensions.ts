import type { Extensions } from '@tiptap/core';
import Highlight from '@tiptap/extension-highlight';
import { TaskItem, TaskList } from '@tiptap/extension-list';
import Subscript from '@tiptap/extension-subscript';
import Superscript from '@tiptap/extension-superscript';
import TextAlign from '@tiptap/extension-text-align';
import { Color, FontFamily, TextStyle } from '@tiptap/extension-text-style';
import StarterKit from '@tiptap/starter-kit';
import { i18n } from '../i18n/instance';
import {
  Attachment,
  EChart,
  Handwriting,
  InlineCheckbox,
  InlineRadio,
  MathBlock,
  MathInline,
  Mermaid,
  createInlineMindmap,
} from './atoms';
import { NoteCodeBlock } from './code';
import type { Translate } from './defaults';
import { Image, ImageRangeSelection } from './image';
import { tableExtensions } from './table';
import { BgColorStyle, FontSizeStyle } from './text-style';

/**
 * Where the note schema is used. Every mode has the same nodes and marks (so documents pass
 * between them unchanged) except that the read-only page drops the font family.
 * - editor: the note editor; links do not open on click, columns resize.
 * - headless: conflict comparison, HTML conversion and other work without a view.
 * - readonly: the public page; links open on click.
 */
export type SchemaMode = 'editor' | 'headless' | 'readonly';

export interface DocumentExtensionOptions {
  mode?: SchemaMode;
  /** Texts of new mind maps; the app's translations by default. */
  translate?: Translate;
}

const appTranslate: Translate = (key, options) => i18n.t(key, options);

/** The note document's nodes and marks: the one list behind every instance of the schema. */
export function documentExtensions({ mode = 'headless', translate = appTranslate }: DocumentExtensionOptions = {}): Extensions {
  const extensions: Extensions = [
    StarterKit.configure({
      // Undo comes from the co-editing binding; code blocks are the highlighted ones below;
      // cursors and the trailing paragraph are editor behaviour, not document content.
      undoRedo: false,
      codeBlock: false,
      dropcursor: false,
      gapcursor: false,
      trailingNode: false,
      heading: { levels: [1, 2, 3] },
      link: { openOnClick: mode === 'readonly' },
    }),
    NoteCodeBlock,
    TaskList,
    TaskItem.configure({ nested: true }),
    ...tableExtensions(mode),
    Highlight.configure({ multicolor: false }),
    TextStyle,
    Color,
    FontSizeStyle,
    BgColorStyle,
    TextAlign.configure({ types: ['heading', 'paragraph'], alignments: ['left', 'center', 'right', 'justify'], defaultAlignment: null }),
    Superscript,
    Subscript,
    Image,
    Attachment,
    Mermaid,
    EChart,
    InlineCheckbox,
    InlineRadio,
    createInlineMindmap(translate),
    MathBlock,
    MathInline,
    Handwriting,
  ];
  if (mode !== 'readonly') extensions.push(FontFamily);
  if (mode === 'editor') extensions.push(ImageRangeSelection);
  return extensions;
}
