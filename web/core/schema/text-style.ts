import { Extension } from '@tiptap/core';
import { styleValue } from './css';

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    bgColor: {
      setBgColor: (color: string) => ReturnType;
      unsetBgColor: () => ReturnType;
    };
  }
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
            parseHTML: (el) => styleValue(el, 'font-size')?.replace(/['"]+/g, '') || null,
            renderHTML: (attrs) => (attrs.fontSize ? { style: `font-size: ${attrs.fontSize}` } : {}),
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
            parseHTML: (el) => styleValue(el, 'background-color') || null,
            renderHTML: (attrs) => (attrs.backgroundColor ? { style: `background-color: ${attrs.backgroundColor}` } : {}),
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
