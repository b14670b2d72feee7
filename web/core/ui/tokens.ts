// Colour tokens of the light and dark themes, the fixed colours used beside them, and the one
// global style sheet (tokens, animations). Screens style themselves inline against the variables.

export type TokenTable = Readonly<Record<string, string>>;

export const LIGHT_TOKENS: TokenTable = {
  '--app-bg': '#F5F3EE',
  '--surface': '#FFFFFF',
  '--surface-alt': '#FAF8F3',
  '--surface-sunk': '#EFEBE3',
  '--nav-bg': '#262220',
  '--nav-text': '#E7E5E4',
  '--nav-text-dim': '#A8A29E',
  '--nav-hover': '#3A3633',
  '--nav-active': '#1D1A18',
  '--border': '#E7E1D6',
  '--border-strong': '#D6CFC0',
  '--text': '#1C1917',
  '--text-muted': '#6B645B',
  '--text-subtle': '#A8A29E',
  '--hover': '#F0EBE0',
  '--selected': '#E8E2D2',
  '--divider': '#EDE7DA',
  '--accent': '#0A6E8A',
  '--ok': '#15803D',
  '--ok-bg': '#E8F3EC',
  '--warn': '#A85B12',
  '--warn-bg': '#FBF0E2',
  '--m-general': '#7C7269',
  '--m-note': '#0A6E8A',
  '--m-mail': '#2D5FD0',
  '--m-asr': '#6D42C8',
  '--m-analysis': '#9B4FBF',
};

/** The dark column; `--accent` is deliberately not redefined. */
export const DARK_TOKENS: TokenTable = {
  '--app-bg': '#1A1816',
  '--surface': '#23201D',
  '--surface-alt': '#1F1C1A',
  '--surface-sunk': '#161412',
  '--nav-bg': '#0F0E0D',
  '--nav-text': '#E7E5E4',
  '--nav-text-dim': '#8A847C',
  '--nav-hover': '#2A2624',
  '--nav-active': '#0A0908',
  '--border': '#33302C',
  '--border-strong': '#44403C',
  '--text': '#F5F3EE',
  '--text-muted': '#A8A29E',
  '--text-subtle': '#6B645B',
  '--hover': '#2D2926',
  '--selected': '#3A3531',
  '--divider': '#2A2724',
  '--ok': '#5CC98A',
  '--ok-bg': '#16261D',
  '--warn': '#E0A45C',
  '--warn-bg': '#2A2016',
  '--m-general': '#A29B91',
  '--m-note': '#4FB0CC',
  '--m-mail': '#6E97F0',
  '--m-asr': '#A382E8',
  '--m-analysis': '#C182DE',
};

export const MODULE_TOKENS = ['--m-general', '--m-note', '--m-mail', '--m-asr', '--m-analysis'] as const;
const SOFT_ALPHA = { light: 0.12, dark: 0.14 } as const;

/** Fixed colours used beside the tokens. */
export const DANGER = '#EF4444';
export const DANGER_STRONG = '#DC2626';
export const SUCCESS = '#16A34A';
export const FOCUS_RING = '0 0 0 3px rgba(10, 110, 138, 0.12)';

/** "#RRGGBB" at the given opacity (the engine has no color-mix()). */
export function hexToRgba(hex: string, alpha: number): string {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
  if (!m) throw new Error(`not a #RRGGBB colour: ${hex}`);
  const [r, g, b] = [m[1], m[2], m[3]].map((h) => parseInt(h as string, 16));
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

/** A theme column with the "-soft" companions of the module tokens. */
export function withSoftTokens(table: TokenTable, alpha: number): Record<string, string> {
  const out: Record<string, string> = { ...table };
  for (const name of MODULE_TOKENS) {
    const colour = table[name];
    if (colour) out[`${name}-soft`] = hexToRgba(colour, alpha);
  }
  return out;
}

function block(selector: string, table: Record<string, string>): string {
  const lines = Object.entries(table).map(([k, v]) => `  ${k}: ${v};`);
  return `${selector} {\n${lines.join('\n')}\n}`;
}

/**
 * Link colours (beside the tokens): a shade darker than the accent on the light surfaces, and a light
 * teal on the dark ones, where the accent and the engine's own link blue are too dim for text. Both
 * are at least 4.5:1 on every surface of their theme.
 */
export const LINK_COLOURS = { light: '#08647D', dark: '#4FB0CC' } as const;

/** The global style sheet: tokens for both themes, keyframes and the animation classes. */
export function globalStyleSheet(): string {
  return [
    block(':root', { ...withSoftTokens(LIGHT_TOKENS, SOFT_ALPHA.light), '--link': LINK_COLOURS.light, 'color-scheme': 'light' }),
    block(':root.dark, body.dark', { ...withSoftTokens(DARK_TOKENS, SOFT_ALPHA.dark), '--link': LINK_COLOURS.dark, 'color-scheme': 'dark' }),
    // Scroll bars, form controls and links follow the theme instead of the engine's light defaults.
    'a, a:visited { color: var(--link); }',
    '@keyframes spin { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }',
    '@keyframes fade-in { from { opacity: 0; } to { opacity: 1; } }',
    '@keyframes scale-in { from { opacity: 0; transform: scale(0.96); } to { opacity: 1; transform: scale(1); } }',
    '@keyframes slideUpIn { from { opacity: 0; transform: translateY(16px); } to { opacity: 1; transform: translateY(0); } }',
    '@keyframes slideDownOut { from { opacity: 1; transform: translateY(0); } to { opacity: 0; transform: translateY(16px); } }',
    '.animate-fade-in { animation: fade-in 0.15s ease-out; }',
    '.animate-scale-in { animation: scale-in 0.12s ease-out; }',
    '@media (prefers-reduced-motion: reduce) { .animate-fade-in, .animate-scale-in { animation: none; } }',
  ].join('\n');
}

const STYLE_ID = 'tavrin-ui-tokens';

/** Adds the global style sheet to the document once. */
export function installGlobalStyles(doc: Document = document): void {
  if (doc.getElementById(STYLE_ID)) return;
  const style = doc.createElement('style');
  style.id = STYLE_ID;
  style.textContent = globalStyleSheet();
  doc.head.append(style);
}
