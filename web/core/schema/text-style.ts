import { Extension } from '@tiptap/core';
import { normalizeColor } from './color';
import { styleValue } from './css';

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    bgColor: {
      setBgColor: (color: string) => ReturnType;
      unsetBgColor: () => ReturnType;
    };
  }
}

const SIZE = /^(\d{1,4}(?:\.\d{1,4})?|\.\d{1,4})(px|pt|em|rem|%)$/;
const SIZE_KEYWORDS = new Set(['xx-small', 'x-small', 'small', 'medium', 'large', 'x-large', 'xx-large', 'xxx-large', 'smaller', 'larger']);
const MAX_SIZE = 1000;

/**
 * A font size safe to put in a style: a number with a length unit (px, pt, em, rem, %) or a size
 * keyword, in lower case; null for anything else (more declarations, functions, addresses).
 */
export function safeFontSize(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const size = value.replace(/['"]+/g, '').trim().toLowerCase();
  if (SIZE_KEYWORDS.has(size)) return size;
  const match = SIZE.exec(size);
  return match && Number(match[1]) > 0 && Number(match[1]) <= MAX_SIZE ? size : null;
}

/** A background colour safe to put in a style: one the colour rules understand, as written. */
export function safeBackgroundColor(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const colour = value.trim();
  return normalizeColor(colour) === null ? null : colour;
}

/** `fontSize` on text styles; quotes pasted from office documents are dropped when read. */
export const FontSizeStyle = Extension.create({
  name: 'fontSize',
  addGlobalAttributes() {
    return [
      {
        types: ['textStyle'],
        attributes: {
          fontSize: {
            default: null,
            parseHTML: (el) => safeFontSize(styleValue(el, 'font-size')),
            // Stored documents are checked too: only a size reaches the style.
            renderHTML: (attrs) => {
              const size = safeFontSize(attrs.fontSize);
              return size ? { style: `font-size: ${size}` } : {};
            },
          },
        },
      },
    ];
  },
  addCommands() {
    return {
      setFontSize:
        (size: string) =>
        ({ chain }) =>
          chain().setMark('textStyle', { fontSize: size }).run(),
      unsetFontSize:
        () =>
        ({ chain }) =>
          chain().setMark('textStyle', { fontSize: null }).removeEmptyTextStyle().run(),
    };
  },
});

/** `backgroundColor` on text styles (text highlighting in any colour). */
export const BgColorStyle = Extension.create({
  name: 'bgColor',
  addGlobalAttributes() {
    return [
      {
        types: ['textStyle'],
        attributes: {
          backgroundColor: {
            default: null,
            parseHTML: (el) => safeBackgroundColor(styleValue(el, 'background-color')),
            // Stored documents are checked too: only a colour reaches the style.
            renderHTML: (attrs) => {
              const colour = safeBackgroundColor(attrs.backgroundColor);
              return colour ? { style: `background-color: ${colour}` } : {};
            },
          },
        },
      },
    ];
  },
  addCommands() {
    return {
      setBgColor:
        (color: string) =>
        ({ chain }) =>
          chain().setMark('textStyle', { backgroundColor: color }).run(),
      unsetBgColor:
        () =>
        ({ chain }) =>
          chain().setMark('textStyle', { backgroundColor: null }).removeEmptyTextStyle().run(),
    };
  },
});
