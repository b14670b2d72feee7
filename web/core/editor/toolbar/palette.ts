// The choices the toolbar's menus offer.

/** Font sizes offered; "no size" is offered beside them. */
export const FONT_SIZES = ['12px', '14px', '16px', '18px', '20px', '24px', '28px', '36px', '48px'] as const;

/** Text colours, six per row; the first entry (null) means "none". */
export const TEXT_COLORS: readonly (string | null)[] = [
  null, '#FFFFFF', '#1C1917', '#71717A', '#EF4444', '#F97316',
  '#EAB308', '#10B981', '#0A6E8A', '#3B82F6', '#8B5CF6', '#EC4899',
];

/** Background colours, six per row; the first entry (null) means "none". */
export const BG_COLORS: readonly (string | null)[] = [
  null, '#FFFFFF', '#F5F3EE', '#FEE2E2', '#FED7AA', '#FEF3C7',
  '#D1FAE5', '#CFFAFE', '#DBEAFE', '#E9D5FF', '#FCE7F3', '#1C1917',
];

/** What the font size menu shows for a size: the number without "px"; null for no size. */
export function fontSizeLabel(size: unknown): string | null {
  if (typeof size !== 'string' || size === '') return null;
  return size.endsWith('px') ? size.slice(0, -2) : size;
}
