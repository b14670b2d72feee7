// Pure helpers of the editor header: sizes, tag icons and colours.

/** "<n> B" below 1 KiB, "<n> KB" below 1 MiB (rounded), else "<n.n> MB". */
export function formatByteSize(n: number): string {
  const bytes = Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** Stored sizes above these many characters are shown as a warning. */
export const SIZE_WARN_CHARS = 1_000_000;
export const SIZE_DANGER_CHARS = 5_000_000;
export const SIZE_WARN_COLOR = '#EA580C';
export const SIZE_DANGER_COLOR = '#DC2626';

/** The colour a stored size is shown in (none for an ordinary size). */
export function sizeColor(chars: number): string | undefined {
  if (chars > SIZE_DANGER_CHARS) return SIZE_DANGER_COLOR;
  if (chars > SIZE_WARN_CHARS) return SIZE_WARN_COLOR;
  return undefined;
}

export interface TagIconGroup {
  /** Translation key of the group's tab. */
  labelKey: string;
  icons: readonly string[];
}

const circled = Array.from({ length: 20 }, (_, i) => String.fromCodePoint(0x2460 + i));

export const TAG_ICON_GROUPS: readonly TagIconGroup[] = [
  { labelKey: 'editor.tagIconShapes', icons: ['●', '○', '■', '□', '◆', '◇', '▲', '△', '▼', '▽', '★', '☆', '♥', '♡', '◎', '◉', '⬟', '⬡', '⬢', '⊙'] },
  { labelKey: 'editor.tagIconSymbols', icons: ['✓', '✗', '✚', '✦', '✧', '✱', '✲', '✳', '✴', '✸', '✿', '❀', '❁', '❃', '❈', '❉', '❋', '⊕', '⊗', '⊘'] },
  { labelKey: 'editor.tagIconArrows', icons: ['→', '←', '↑', '↓', '↗', '↘', '↙', '↖', '⇒', '⇐', '⇑', '⇓', '↔', '↕', '⟹', '⟸', '↩', '↪', '↺', '↻'] },
  { labelKey: 'editor.tagIconNumbers', icons: circled },
  { labelKey: 'editor.tagIconOther', icons: ['#', '@', '&', '*', '/', '+', '=', '~', '^', '%', '$', '€', '£', '¥', '§', '©', '®', '™', '¶', '†'] },
];

export const DEFAULT_TAG_COLOR = '#6B7280';
export const TAG_COLORS: readonly string[] = [DEFAULT_TAG_COLOR, '#EF4444', '#F97316', '#EAB308', '#22C55E', '#14B8A6', '#3B82F6', '#8B5CF6', '#EC4899'];
export const DEFAULT_TAG_ICON = '●';

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

/**
 * A tag's colour as styles may use it: only a plain "#RRGGBB" (tags come from the server and
 * other devices, and anything else could carry more than a colour into a style).
 */
export function tagColor(color: unknown): string {
  return typeof color === 'string' && HEX_COLOR.test(color) ? color : DEFAULT_TAG_COLOR;
}

/** A tag's icon: its first character, or none. */
export function tagIcon(icon: unknown): string | null {
  if (typeof icon !== 'string') return null;
  const first = Array.from(icon.trim())[0];
  return first ?? null;
}

/** The first letter of a name in upper case, for an avatar. */
export function initialOf(name: string): string {
  return Array.from(name.trim())[0]?.toUpperCase() ?? '?';
}

/** Peer avatars shown before "+<n>". */
export const MAX_PEER_AVATARS = 4;

/** The avatars to draw and how many more there are. */
export function visiblePeers<T>(peers: readonly T[], max = MAX_PEER_AVATARS): { shown: T[]; more: number } {
  return { shown: peers.slice(0, max), more: Math.max(0, peers.length - max) };
}
