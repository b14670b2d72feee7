import { describe, expect, it } from 'vitest';
import { LANGUAGES, LIBRARY_LANGUAGE_ORDER, SUPPORTED_LANGUAGES, directionOf, findLanguage } from './languages';

describe('language catalogue', () => {
  it('lists the 22 languages in menu order with their labels and flags', () => {
    expect(LANGUAGES.map((l) => [l.code, l.short, l.flagCode])).toEqual([
      ['zh-CN', '中文', 'cn'], ['zh-TW', '繁體', 'cn'], ['en-US', 'EN', 'us'], ['ja-JP', 'JA', 'jp'],
      ['ko-KR', 'KO', 'kr'], ['fr-FR', 'FR', 'fr'], ['de-DE', 'DE', 'de'], ['it-IT', 'IT', 'it'],
      ['es-ES', 'ES', 'es'], ['ru-RU', 'RU', 'ru'], ['nl-NL', 'NL', 'nl'], ['sv-SE', 'SV', 'se'],
      ['da-DK', 'DA', 'dk'], ['cs-CZ', 'CS', 'cz'], ['ar-SA', 'AR', 'sa'], ['ms-MY', 'MS', 'my'],
      ['fil-PH', 'FIL', 'ph'], ['bo-CN', '藏文', 'cn'], ['ug-CN', '维文', 'cn'], ['ko-CN', '朝文', 'cn'],
      ['kk-CN', '哈文', 'cn'], ['ky-CN', '柯文', 'cn'],
    ]);
    expect(findLanguage('ug-CN').name).toBe('ئۇيغۇرچە');
    expect(findLanguage('cs-CZ').name).toBe('Čeština');
  });

  it('marks exactly ar-SA, ug-CN, kk-CN and ky-CN right to left', () => {
    expect(LANGUAGES.filter((l) => l.rtl).map((l) => l.code)).toEqual(['ar-SA', 'ug-CN', 'kk-CN', 'ky-CN']);
  });

  it('groups the languages of China’s minorities', () => {
    expect(LANGUAGES.filter((l) => l.group === 'cn-minority').map((l) => l.code)).toEqual([
      'bo-CN', 'ug-CN', 'ko-CN', 'kk-CN', 'ky-CN',
    ]);
  });

  it('supports every catalogue language but kk-CN', () => {
    expect(SUPPORTED_LANGUAGES).toEqual(LANGUAGES.map((l) => l.code).filter((c) => c !== 'kk-CN'));
    expect(SUPPORTED_LANGUAGES).toHaveLength(21);
    expect([...LIBRARY_LANGUAGE_ORDER].sort()).toEqual([...SUPPORTED_LANGUAGES].sort());
    expect(LIBRARY_LANGUAGE_ORDER.slice(0, 3)).toEqual(['zh-CN', 'en-US', 'it-IT']);
  });

  it.each([
    ['en-US', 'en-US'],
    ['en', 'en-US'],
    ['en-GB', 'en-US'],
    ['ko', 'ko-KR'],
    ['kk-CN', 'kk-CN'],
    ['zh-HK', 'zh-CN'],
    ['xx', 'zh-CN'],
    ['', 'zh-CN'],
    [undefined, 'zh-CN'],
  ])('findLanguage(%j) is %s', (code, expected) => {
    expect(findLanguage(code).code).toBe(expected);
  });

  it.each([
    ['ar-SA', 'rtl'], ['ug-CN', 'rtl'], ['kk-CN', 'rtl'], ['ky-CN', 'rtl'], ['ar', 'rtl'],
    ['en-US', 'ltr'], ['zh-CN', 'ltr'], ['bo-CN', 'ltr'], ['xx', 'ltr'],
  ] as const)('%s is written %s', (code, dir) => {
    expect(directionOf(code)).toBe(dir);
  });
});
