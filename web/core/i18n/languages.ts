/** One entry of the language catalogue. */
export interface Language {
  /** BCP 47 tag. */
  readonly code: string;
  /** The language's own name. */
  readonly name: string;
  /** A short label for compact buttons. */
  readonly short: string;
  /** Key of the flag image (see flags.ts). */
  readonly flagCode: string;
  readonly rtl?: true;
  readonly group?: 'cn-minority';
}

/** Every language offered, in menu order. */
export const LANGUAGES: readonly Language[] = [
  { code: 'zh-CN', name: '简体中文', short: '中文', flagCode: 'cn' },
  { code: 'zh-TW', name: '繁體中文', short: '繁體', flagCode: 'cn' },
  { code: 'en-US', name: 'English', short: 'EN', flagCode: 'us' },
  { code: 'ja-JP', name: '日本語', short: 'JA', flagCode: 'jp' },
  { code: 'ko-KR', name: '한국어', short: 'KO', flagCode: 'kr' },
  { code: 'fr-FR', name: 'Français', short: 'FR', flagCode: 'fr' },
  { code: 'de-DE', name: 'Deutsch', short: 'DE', flagCode: 'de' },
  { code: 'it-IT', name: 'Italiano', short: 'IT', flagCode: 'it' },
  { code: 'es-ES', name: 'Español', short: 'ES', flagCode: 'es' },
  { code: 'ru-RU', name: 'Русский', short: 'RU', flagCode: 'ru' },
  { code: 'nl-NL', name: 'Nederlands', short: 'NL', flagCode: 'nl' },
  { code: 'sv-SE', name: 'Svenska', short: 'SV', flagCode: 'se' },
  { code: 'da-DK', name: 'Dansk', short: 'DA', flagCode: 'dk' },
  { code: 'cs-CZ', name: 'Čeština', short: 'CS', flagCode: 'cz' },
  { code: 'ar-SA', name: 'العربية', short: 'AR', flagCode: 'sa', rtl: true },
  { code: 'ms-MY', name: 'Bahasa Melayu', short: 'MS', flagCode: 'my' },
  { code: 'fil-PH', name: 'Filipino', short: 'FIL', flagCode: 'ph' },
  { code: 'bo-CN', name: 'བོད་སྐད།', short: '藏文', flagCode: 'cn', group: 'cn-minority' },
  { code: 'ug-CN', name: 'ئۇيغۇرچە', short: '维文', flagCode: 'cn', group: 'cn-minority', rtl: true },
  { code: 'ko-CN', name: '조선말', short: '朝文', flagCode: 'cn', group: 'cn-minority' },
  { code: 'kk-CN', name: 'قازاقشا', short: '哈文', flagCode: 'cn', group: 'cn-minority', rtl: true },
  { code: 'ky-CN', name: 'قىرغىزچە', short: '柯文', flagCode: 'cn', group: 'cn-minority', rtl: true },
];

/** Languages with a translation table, in menu order: the catalogue without kk-CN. */
export const SUPPORTED_LANGUAGES: readonly string[] = LANGUAGES.map((l) => l.code).filter((c) => c !== 'kk-CN');

/**
 * The supported languages in the order the translation library is given them; when only a
 * primary subtag matches, the first one here wins (so "zh-HK" gives zh-CN and "ko" gives ko-KR).
 */
export const LIBRARY_LANGUAGE_ORDER: readonly string[] = [
  'zh-CN', 'en-US', 'it-IT', 'ja-JP', 'ko-KR', 'fr-FR', 'de-DE', 'es-ES', 'ru-RU', 'nl-NL', 'sv-SE',
  'da-DK', 'cs-CZ', 'ar-SA', 'bo-CN', 'ug-CN', 'ko-CN', 'ky-CN', 'zh-TW', 'ms-MY', 'fil-PH',
];

/** Languages a missing text is looked up in, in order. */
export const FALLBACK_LANGUAGES: readonly string[] = ['en-US', 'zh-CN'];

/** The language used when nothing detected is supported. */
export const DEFAULT_LANGUAGE = 'en-US';

export function isSupportedLanguage(code: string): boolean {
  return SUPPORTED_LANGUAGES.includes(code);
}

/** The supported code equal to `code` ignoring case, else undefined. */
export function normaliseSupported(code: string): string | undefined {
  const lower = code.toLowerCase();
  return LIBRARY_LANGUAGE_ORDER.find((c) => c.toLowerCase() === lower);
}

/** The part of a tag before the first "-", lower-cased. */
export function primarySubtag(code: string): string {
  const dash = code.indexOf('-');
  return (dash < 0 ? code : code.slice(0, dash)).toLowerCase();
}

/** The catalogue entry for `code`: exact, else by primary subtag, else the first entry. */
export function findLanguage(code: string | undefined | null): Language {
  const first = LANGUAGES[0] as Language;
  if (!code) return first;
  const exact = LANGUAGES.find((l) => l.code === code);
  if (exact) return exact;
  const primary = primarySubtag(code);
  return LANGUAGES.find((l) => primarySubtag(l.code) === primary) ?? first;
}

/** Writing direction of a language. */
export function directionOf(code: string | undefined | null): 'rtl' | 'ltr' {
  return findLanguage(code).rtl ? 'rtl' : 'ltr';
}
