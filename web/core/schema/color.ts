// Cell background colours arrive from pasted office documents and web pages in every CSS form;
// the stored form is always "#rrggbb" (lower case) or null.

const NAMED: Readonly<Record<string, string>> = {
  black: '#000000',
  silver: '#c0c0c0',
  gray: '#808080',
  white: '#ffffff',
  maroon: '#800000',
  red: '#ff0000',
  purple: '#800080',
  fuchsia: '#ff00ff',
  green: '#008000',
  lime: '#00ff00',
  olive: '#808000',
  yellow: '#ffff00',
  navy: '#000080',
  blue: '#0000ff',
  teal: '#008080',
  aqua: '#00ffff',
};

const NO_COLOUR = new Set(['', 'transparent', 'none', 'inherit', 'initial']);
const HEX3 = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/;
const HEX6 = /^#[0-9a-f]{6}$/;
const FUNCTIONAL = /^rgba?\(\s*([^)]*?)\s*\)$/;
const NUMBER = /^(?:\d+(?:\.\d*)?|\.\d+)$/;

function hexByte(value: number): string {
  return Math.min(255, Math.round(value)).toString(16).padStart(2, '0');
}

function fromFunctional(args: string): string | null {
  const parts = args.split(/\s*[,/]\s*|\s+/).filter((part) => part !== '');
  if (parts.length !== 3 && parts.length !== 4) return null;
  if (!parts.every((part) => NUMBER.test(part))) return null;
  const [r, g, b, alpha] = parts.map(Number) as [number, number, number, number | undefined];
  if (alpha === 0) return null;
  return `#${hexByte(r)}${hexByte(g)}${hexByte(b)}`;
}

/** A CSS colour as "#rrggbb", or null when it is empty, transparent or not understood. */
export function normalizeColor(input: unknown): string | null {
  if (typeof input !== 'string') return null;
  const value = input.trim().toLowerCase();
  if (NO_COLOUR.has(value)) return null;
  const named = NAMED[value];
  if (named) return named;
  const short = HEX3.exec(value);
  if (short) return `#${short[1]}${short[1]}${short[2]}${short[2]}${short[3]}${short[3]}`;
  if (HEX6.test(value)) return value;
  const functional = FUNCTIONAL.exec(value);
  return functional ? fromFunctional(functional[1] ?? '') : null;
}

/**
 * A colour from outside (the server, another device) as it may go into a style: kept as written
 * when it is a colour these rules understand, else null (images, gradients, other properties).
 */
export function safeCssColour(input: unknown): string | null {
  if (typeof input !== 'string') return null;
  const value = input.trim();
  return normalizeColor(value) === null ? null : value;
}
