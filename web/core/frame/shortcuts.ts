// Keyboard shortcuts of the frame, as pure decisions on a key event. The hooks that listen to
// the window live beside the shells.
import { MODULES, type ModuleId, stepModule } from './modules';

/** The fields of a keyboard event the decisions read. */
export interface KeyInput {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey?: boolean;
  target: EventTarget | null;
}

export type ShellShortcut = 'openSearch' | 'toggleFocus' | 'exitFocus';

export type DesktopShortcut = { kind: 'settings' } | { kind: 'module'; module: ModuleId };

const mod = (e: KeyInput): boolean => e.ctrlKey || e.metaKey;

/** INPUT, TEXTAREA and editable elements keep their keys to themselves. */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (target === null || typeof target !== 'object') return false;
  const el = target as { tagName?: unknown; isContentEditable?: unknown };
  if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') return true;
  return el.isContentEditable === true;
}

/** Shortcuts that work everywhere in the frame (desktop and mobile). */
export function shellShortcut(e: KeyInput, focusMode: boolean): ShellShortcut | null {
  if (mod(e) && e.key.toLowerCase() === 'k') return 'openSearch';
  if (mod(e) && e.key === '.') return 'toggleFocus';
  if (e.key === 'Escape' && focusMode) return 'exitFocus';
  return null;
}

/** The physical digit of a "Digit1".."Digit9" code (layouts put other glyphs on shifted digits). */
function digitOf(code: string): number | null {
  const m = /^Digit([0-9])$/.exec(code);
  return m ? Number(m[1]) : null;
}

/** Shortcuts of the desktop frame: settings, module by number, previous/next module. */
export function desktopShortcut(e: KeyInput, current: unknown): DesktopShortcut | null {
  if (!mod(e) || isEditableTarget(e.target)) return null;
  if (e.shiftKey) {
    const digit = digitOf(e.code);
    // Mod+Shift+5 belongs to the native menu (calendar); only the four modules are ours.
    if (digit !== null && digit >= 1 && digit <= MODULES.length) return { kind: 'module', module: MODULES[digit - 1] as ModuleId };
    return null;
  }
  if (e.key === ',') return { kind: 'settings' };
  if (e.key === '[') return { kind: 'module', module: stepModule(current, -1) };
  if (e.key === ']') return { kind: 'module', module: stepModule(current, 1) };
  return null;
}
