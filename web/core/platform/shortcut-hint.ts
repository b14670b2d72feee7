// How a keyboard shortcut is written for the user: with the Command and Shift symbols on macOS,
// as "Ctrl+Shift+…" everywhere else (where there is no Command key).

export interface ShortcutKeys {
  /** The key after the modifiers, as printed ("1", ",", "K"). */
  key: string;
  shift?: boolean;
}

/** Whether the page runs on macOS (or an Apple mobile system, where the hints read the same). */
export function isApplePlatform(nav: Pick<Navigator, 'platform' | 'userAgent'> | undefined = typeof navigator === 'undefined' ? undefined : navigator): boolean {
  if (!nav) return false;
  return /Mac|iPhone|iPad|iPod/i.test(nav.platform || '') || /Mac OS X|iPhone|iPad/i.test(nav.userAgent || '');
}

/** The hint text of Mod(+Shift)+key on this platform. */
export function shortcutHint(keys: ShortcutKeys, apple: boolean = isApplePlatform()): string {
  if (apple) return `⌘${keys.shift ? '⇧' : ''}${keys.key}`;
  return `Ctrl+${keys.shift ? 'Shift+' : ''}${keys.key}`;
}
