import { describe, expect, it } from 'vitest';
import { languageFromUrl, mapAddressLanguage, pickLanguage, rawAddressLanguage } from './detection';

describe('language from the address', () => {
  it.each([
    ['hash query zh-Hant', 'tavrin://localhost/index.html#/login?lang=zh-Hant', 'zh-TW'],
    ['hash query zh-hans', 'http://h/#/login?lang=zh-hans', 'zh-CN'],
    ['page query ko', 'http://h/?lang=ko#/login', 'ko-KR'],
    ['page query without hash', 'http://h/index.html?lang=ja-JP', 'ja-JP'],
    ['hash wins over page', 'http://h/?lang=fr#/start?lang=de', 'de-DE'],
    ['empty hash value falls to page', 'http://h/?lang=es#/start?lang=', 'es-ES'],
    ['supported code unchanged', 'http://h/#/?lang=fil-PH', 'fil-PH'],
    ['primary subtag in menu order', 'http://h/#/?lang=zh-SG', 'zh-CN'],
    ['regional variant', 'http://h/#/?lang=pt-BR', undefined],
    ['kk has no table', 'http://h/#/?lang=kk', undefined],
    ['kk-CN has no table', 'http://h/#/?lang=kk-CN', undefined],
    ['nothing', 'http://h/#/login', undefined],
    ['other parameter', 'http://h/#/login?next=%2F', undefined],
  ])('%s', (_name, href, expected) => {
    expect(languageFromUrl(href)).toBe(expected);
  });

  it('reads the hash query before the page query', () => {
    expect(rawAddressLanguage('http://h/?lang=a#/x?lang=b')).toBe('b');
    expect(rawAddressLanguage('http://h/?lang=a#/x')).toBe('a');
  });

  it.each([
    ['ZH-HANT', 'zh-TW'],
    ['EN', 'en-US'],
    ['ko-KR', 'ko-KR'],
    ['fi', undefined],
    ['x', undefined],
  ])('maps %j to %s', (value, expected) => {
    expect(mapAddressLanguage(value)).toBe(expected);
  });
});

describe('language at start from stored and browser candidates', () => {
  it.each([
    ['stored supported code wins', ['ja-JP', 'en-US'], 'ja-JP'],
    ['case-normalised', ['zh-tw'], 'zh-TW'],
    ['unsupported stored kk-CN passed over for fr-CA', ['kk-CN', 'fr-CA'], 'fr-FR'],
    ['an exact later candidate beats an earlier subtag match', ['en-GB', 'de-DE'], 'de-DE'],
    ['ko gives ko-KR', ['ko'], 'ko-KR'],
    ['zh-HK gives zh-CN', ['zh-HK'], 'zh-CN'],
    ['en-GB gives en-US', ['en-GB'], 'en-US'],
    ['Finnish is not Filipino', ['fi-FI', 'fi'], 'en-US'],
    ['fil gives fil-PH', ['fil'], 'fil-PH'],
    ['nothing usable gives en-US', ['xx', 'pt-BR'], 'en-US'],
    ['no candidates give en-US', [], 'en-US'],
  ])('%s', (_name, candidates, expected) => {
    expect(pickLanguage(candidates)).toBe(expected);
  });
});
