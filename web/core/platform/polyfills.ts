// Library calls that the desktop engine (Chromium 102) lacks. Imported first by the entry,
// before any library module runs.

/** `URL.canParse` (Chrome 120+); the diagram renderer's link sanitiser calls it. */
export function canParseUrl(url: string | URL, base?: string | URL): boolean {
  try {
    new URL(url, base);
    return true;
  } catch {
    return false;
  }
}

export function installPolyfills(): void {
  if (typeof URL.canParse !== 'function') {
    URL.canParse = canParseUrl;
  }
}

installPolyfills();
