// Agreement and help links of the product site, and the plain-HTTP warning.

/** Languages the product site is written in. */
export const SITE_LANGUAGES = [
  'zh-CN', 'zh-TW', 'en-US', 'ja-JP', 'ko-KR', 'fr-FR', 'de-DE', 'it-IT',
  'es-ES', 'ru-RU', 'nl-NL', 'sv-SE', 'da-DK', 'cs-CZ', 'ar-SA',
] as const;

const DEFAULT_SITE_CN = 'https://tavrin.cn';
const DEFAULT_SITE = 'https://tavrin.app';

function setting(value: string | undefined, fallback: string): string {
  const trimmed = value?.trim();
  return trimmed ? trimmed.replace(/\/+$/, '') : fallback;
}

/** The site's page language for an interface language. */
export function legalLinkLanguage(language: string): string {
  if ((SITE_LANGUAGES as readonly string[]).includes(language)) return language;
  return language.endsWith('-CN') ? 'zh-CN' : 'en-US';
}

export function productSiteBase(language: string): string {
  const env = import.meta.env ?? {};
  return legalLinkLanguage(language) === 'zh-CN'
    ? setting(env.VITE_TAVRIN_SITE_ORIGIN_CN, DEFAULT_SITE_CN)
    : setting(env.VITE_TAVRIN_SITE_ORIGIN, DEFAULT_SITE);
}

export function agreementLinks(language: string): { terms: string; privacy: string } {
  const base = `${productSiteBase(language)}/${legalLinkLanguage(language)}`;
  return { terms: `${base}/terms`, privacy: `${base}/privacy` };
}

export function helpLink(language: string): string {
  return `${productSiteBase(language)}/${legalLinkLanguage(language)}/help`;
}

function isLoopbackHost(hostname: string): boolean {
  return hostname === 'localhost' || hostname === '::1' || hostname === '[::1]' || hostname === '0.0.0.0' || hostname.startsWith('127.');
}

/** Plain HTTP (or WS) to anything but this machine: a typed password crosses the network readable. */
export function isInsecureOrigin(location: Pick<Location, 'protocol' | 'hostname'>): boolean {
  if (location.protocol !== 'http:' && location.protocol !== 'ws:') return false;
  return !isLoopbackHost(location.hostname);
}
