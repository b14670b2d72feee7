export { FALLBACK_LANGUAGES, LANGUAGES, SUPPORTED_LANGUAGES, directionOf, findLanguage, isSupportedLanguage } from './languages';
export type { Language } from './languages';
export { LANGUAGE_STORAGE_KEY, languageFromUrl } from './detection';
export { applyDocumentLanguage } from './document-language';
export { changeLanguage, i18n, i18nReady } from './instance';
export { Flag } from './Flag';
export { LanguageMenu } from './LanguageMenu';
