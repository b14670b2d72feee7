import type { Attribute } from '@tiptap/core';
import { Table, TableCell, TableHeader, TableRow } from '@tiptap/extension-table';
import { normalizeColor } from './color';
import { styleValue } from './css';

// Table attributes beyond TipTap's own: row heights, cell spans and widths, alignment, background
// and the cell formula. Pasted tables come from office programs that write sizes in points and
// colours in any CSS form, so reading normalises them.

const CELL_ALIGNS = ['left', 'center', 'right', 'justify'] as const;
const CELL_VALIGNS = ['top', 'middle', 'bottom'] as const;

/** A length in CSS pixels: px or unitless as is, pt × 4/3; null when unreadable or not positive. */
export function lengthToPx(value: string | null | undefined): number | null {
  if (value == null) return null;
  const match = /^\s*(\d+(?:\.\d*)?|\.\d+)\s*(px|pt)?\s*$/i.exec(value);
  if (!match) return null;
  const number = Number(match[1]) * ((match[2] ?? 'px').toLowerCase() === 'pt' ? 4 / 3 : 1);
  const px = Math.round(number);
  return px > 0 ? px : null;
}

function positiveInt(value: string | null, fallback: number): number {
  const n = value === null ? NaN : Number.parseInt(value, 10);
  return Number.isFinite(n) && n >= 1 ? n : fallback;
}

/** Column widths: an explicit "colwidth" list, else the cell width spread over its columns. */
export function parseColwidth(element: HTMLElement): number[] | null {
  const listed = element.getAttribute('colwidth');
  if (listed !== null) {
    const widths = listed
      .split(',')
      .map((part) => part.trim())
      .filter((part) => /^\d+$/.test(part))
      .map(Number)
      .filter((n) => n > 0);
    return widths.length ? widths : null;
  }
  const width = lengthToPx(styleValue(element, 'width') ?? element.getAttribute('width'));
  if (width === null) return null;
  const span = positiveInt(element.getAttribute('colspan'), 1);
  const each = Math.round(width / span);
  return each > 0 ? Array.from({ length: span }, () => each) : null;
}

function oneOf<T extends string>(allowed: readonly T[], value: unknown): T | null {
  const v = typeof value === 'string' ? value.trim().toLowerCase() : undefined;
  return v && (allowed as readonly string[]).includes(v) ? (v as T) : null;
}

function cellAttributes(): Record<string, Attribute> {
  return {
    colspan: {
      default: 1,
      parseHTML: (el) => positiveInt(el.getAttribute('colspan'), 1),
      renderHTML: (attrs) => (attrs.colspan > 1 ? { colspan: String(attrs.colspan) } : {}),
    },
    rowspan: {
      default: 1,
      parseHTML: (el) => positiveInt(el.getAttribute('rowspan'), 1),
      renderHTML: (attrs) => (attrs.rowspan > 1 ? { rowspan: String(attrs.rowspan) } : {}),
    },
    colwidth: {
      default: null,
      parseHTML: parseColwidth,
      renderHTML: (attrs) => (Array.isArray(attrs.colwidth) && attrs.colwidth.length ? { colwidth: attrs.colwidth.join(',') } : {}),
    },
    align: {
      default: null,
      parseHTML: (el) => oneOf(CELL_ALIGNS, styleValue(el, 'text-align') ?? el.getAttribute('align')),
      // Stored documents are checked too: only a known value reaches the style.
      renderHTML: (attrs) => {
        const align = oneOf(CELL_ALIGNS, attrs.align);
        return align ? { style: `text-align: ${align}` } : {};
      },
    },
    valign: {
      default: null,
      parseHTML: (el) => oneOf(CELL_VALIGNS, styleValue(el, 'vertical-align') ?? el.getAttribute('valign')),
      renderHTML: (attrs) => {
        const valign = oneOf(CELL_VALIGNS, attrs.valign);
        return valign ? { style: `vertical-align: ${valign}` } : {};
      },
    },
    bg: {
      default: null,
      parseHTML: (el) => normalizeColor(styleValue(el, 'background-color') ?? el.getAttribute('bgcolor')),
      renderHTML: (attrs) => {
        const bg = normalizeColor(attrs.bg);
        return bg ? { style: `background-color: ${bg}` } : {};
      },
    },
    formula: {
      default: null,
      parseHTML: (el) => el.getAttribute('data-formula')?.toUpperCase() || null,
      renderHTML: (attrs) => (attrs.formula ? { 'data-formula': String(attrs.formula) } : {}),
    },
  };
}

export const NoteTableRow = TableRow.extend({
  addAttributes() {
    return {
      height: {
        default: null,
        parseHTML: (el) => lengthToPx(styleValue(el, 'height') ?? el.getAttribute('height')),
        renderHTML: (attrs) => {
          const height = Number(attrs.height);
          return typeof attrs.height === 'number' && Number.isFinite(height) && height > 0 ? { style: `height: ${height}px` } : {};
        },
      },
    };
  },
});

export const NoteTableCell = TableCell.extend({ addAttributes: cellAttributes });
export const NoteTableHeader = TableHeader.extend({ addAttributes: cellAttributes });

export type TableMode = 'editor' | 'headless' | 'readonly';

// The read-only page shows tables without the editing plugins; only the editor resizes columns.
const ReadOnlyTable = Table.extend({ addProseMirrorPlugins: () => [] });

export function tableExtensions(mode: TableMode) {
  const table = mode === 'readonly' ? ReadOnlyTable : Table.configure({ resizable: mode === 'editor' });
  return [table, NoteTableRow, NoteTableHeader, NoteTableCell];
}
