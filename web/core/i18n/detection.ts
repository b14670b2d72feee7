import {
  DEFAULT_LANGUAGE,
  LANGUAGES,
  LIBRARY_LANGUAGE_ORDER,
  isSupportedLanguage,
  normaliseSupported,
  primarySubtag,
} from './languages';

/** Local storage key of the chosen language. */
export const LANGUAGE_STORAGE_KEY = 'tavrin_lang';

function queryValue(query: string, name: string): string | undefined {
  const value = new URLSearchParams(query).get(name);
  return value ? value : undefined;
}

/** The raw `lang` parameter of an address: the hash's query first, then the page's own query. */
export function rawAddressLanguage(href: string): string | undefined {
  const hashAt = href.indexOf('#');
  const beforeHash = hashAt < 0 ? href : href.slice(0, hashAt);
  const hash = hashAt < 0 ? '' : href.slice(hashAt + 1);
  const hashQueryAt = hash.indexOf('?');
  const fromHash = hashQueryAt < 0 ? undefined : queryValue(hash.slice(hashQueryAt + 1), 'lang');
  if (fromHash) return fromHash;
  const pageQueryAt = beforeHash.indexOf('?');
  return pageQueryAt < 0 ? undefined : queryValue(beforeHash.slice(pageQueryAt + 1), 'lang');
}

/** A `lang` parameter mapped to a supported code, or undefined when it names none. */
export function mapAddressLanguage(value: string): string | undefined {
  const lower = value.toLowerCase();
  const script = lower === 'zh-hans' ? 'zh-CN' : lower === 'zh-hant' ? 'zh-TW' : undefined;
  if (script) return isSupportedLanguage(script) ? script : undefined;
  if (isSupportedLanguage(value)) return value;
  const primary = primarySubtag(value);
  return LANGUAGES.find((l) => primarySubtag(l.code) === primary && isSupportedLanguage(l.code))?.code;
}

/** The supported language an address asks for, if any. */
export function languageFromUrl(href: string): string | undefined {
  const raw = rawAddressLanguage(href);
  return raw === undefined ? undefined : mapAddressLanguage(raw);
}

/**
 * The start language from detected candidates (stored choice first, then the browser's):
 * the first supported code; else, candidate by candidate, its primary subtag's first supported
 * language; else the default.
 */
export function pickLanguage(candidates: readonly string[]): string {
  for (const candidate of candidates) {
    const supported = normaliseSupported(candidate);
    if (supported) return supported;
  }
  for (const candidate of candidates) {
    const primary = primarySubtag(candidate);
    const supported = normaliseSupported(primary) ?? LIBRARY_LANGUAGE_ORDER.find((c) => primarySubtag(c) === primary);
    if (supported) return supported;
  }
  return DEFAULT_LANGUAGE;
}
