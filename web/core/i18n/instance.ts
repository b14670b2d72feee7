import i18next, { type BackendModule, type i18n as I18n } from 'i18next';
import LanguageDetector from 'i18next-browser-languagedetector';
import { initReactI18next } from 'react-i18next';
import { writeStorage } from '../platform/storage';
import { LANGUAGE_STORAGE_KEY, languageFromUrl, pickLanguage } from './detection';
import { applyDocumentLanguage } from './document-language';
import { FALLBACK_LANGUAGES, LIBRARY_LANGUAGE_ORDER, isSupportedLanguage } from './languages';
import { type TextTree, SUBTREE_NAMESPACES, bundledTables, loadTable, resourcesOf } from './tables';

/**
 * The library's browser detector, with the candidates (stored choice, then the browser's
 * languages) matched to a supported language by our own rule: the library's loose prefix match
 * would turn Finnish ("fi") into Filipino ("fil-PH").
 */
class SupportedLanguageDetector extends LanguageDetector {
  override detect(order?: Parameters<LanguageDetector['detect']>[0]): string {
    const found = super.detect(order);
    const candidates = (Array.isArray(found) ? found : found ? [found] : []).filter((c) => c !== '');
    return pickLanguage(candidates);
  }
}

export interface I18nSetup {
  /** Tables available at once (at least the fallback languages). */
  bundled: Record<string, TextTree>;
  /** Loads the table of a language that is not bundled. */
  load: (code: string) => Promise<TextTree>;
  /** A language the address asked for; it wins over detection. */
  lng?: string;
  /** Keeps the document's `lang` and `dir` in step with the language. */
  followDocument?: boolean;
}

function tableBackend(load: I18nSetup['load']): BackendModule {
  return {
    type: 'backend',
    init() {},
    read(language, namespace, callback) {
      load(language).then(
        (table) => callback(null, resourcesOf(table)[namespace] ?? {}),
        (error: unknown) => callback(error instanceof Error ? error : new Error(String(error)), false),
      );
    },
  };
}

/** A configured translation instance; resolves once the start language's table is in. */
export function createI18n(setup: I18nSetup): { i18n: I18n; ready: Promise<unknown> } {
  const instance = i18next.createInstance();
  const resources: Record<string, Record<string, TextTree>> = {};
  for (const [code, table] of Object.entries(setup.bundled)) resources[code] = resourcesOf(table);
  if (setup.followDocument) instance.on('languageChanged', (code: string) => applyDocumentLanguage(code));
  const ready = instance
    .use(SupportedLanguageDetector)
    .use(tableBackend(setup.load))
    .use(initReactI18next)
    .init({
      resources,
      partialBundledLanguages: true,
      lng: setup.lng,
      fallbackLng: [...FALLBACK_LANGUAGES],
      supportedLngs: [...LIBRARY_LANGUAGE_ORDER],
      load: 'currentOnly',
      ns: ['translation', ...SUBTREE_NAMESPACES],
      defaultNS: 'translation',
      interpolation: { escapeValue: false },
      detection: {
        order: ['localStorage', 'navigator'],
        lookupLocalStorage: LANGUAGE_STORAGE_KEY,
        caches: ['localStorage'],
      },
      react: { useSuspense: false },
    });
  return { i18n: instance, ready };
}

/** The address language at start, stored as the chosen one (storage failures ignored). */
export function addressLanguageAtStart(href: string): string | undefined {
  const code = languageFromUrl(href);
  if (code) writeStorage(LANGUAGE_STORAGE_KEY, code);
  return code;
}

const start = createI18n({
  bundled: bundledTables(),
  load: loadTable,
  lng: typeof window === 'undefined' ? undefined : addressLanguageAtStart(window.location.href),
  followDocument: true,
});

/** The page's translation instance, configured at module load. */
export const i18n: I18n = start.i18n;

/** Settles when the start language's table is loaded (render after it to avoid a flash). */
export const i18nReady: Promise<unknown> = start.ready.catch((error: unknown) => {
  console.warn('[i18n] start language failed to load', error);
});

/** Changes the interface language; unsupported codes are refused. */
export function changeLanguage(code: string): Promise<unknown> {
  if (!isSupportedLanguage(code)) return Promise.reject(new Error(`unsupported language: ${code}`));
  return i18n.changeLanguage(code);
}
