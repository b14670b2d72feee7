import { SIDEBAR_SKINS, type ThemeMode } from './ui-prefs';

// Theme, skin and skin motion as classes and attributes of the document.

function prefersDark(): boolean {
  try {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

/** Whether a mode shows dark: "system" follows the platform. */
export function isDarkMode(mode: ThemeMode | string): boolean {
  if (mode === 'dark') return true;
  if (mode === 'light') return false;
  return prefersDark();
}

export function applyThemeMode(mode: ThemeMode | string): void {
  const dark = isDarkMode(mode);
  document.documentElement.classList.toggle('dark', dark);
  document.body?.classList.toggle('dark', dark);
}

export function applySidebarSkin(skin: string): void {
  const root = document.documentElement;
  if (skin === 'default' || !(SIDEBAR_SKINS as readonly string[]).includes(skin)) root.removeAttribute('data-skin');
  else root.setAttribute('data-skin', skin);
}

export function applySkinMotion(on: boolean): void {
  const root = document.documentElement;
  if (on) root.removeAttribute('data-skin-motion');
  else root.setAttribute('data-skin-motion', 'off');
}
