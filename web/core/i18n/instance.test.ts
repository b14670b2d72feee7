// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LANGUAGE_STORAGE_KEY } from './detection';
import { addressLanguageAtStart, createI18n } from './instance';
import type { TextTree } from './tables';

// Small tables that show the fallback chain: `conflict` exists only in zh-CN, `mail.archive`
// is missing from en-US but present in ja-JP.
const FIXTURE: Record<string, TextTree> = {
  'zh-CN': {
    conflict: { title: '合并冲突' },
    mail: { inbox: '收件箱', archive: '归档' },
    app: { hello: '你好，{{name}}' },
    panels: { search: '搜索' },
    cap: { scan: '扫描' },
  },
  'en-US': {
    mail: { inbox: 'Inbox' },
    app: { hello: 'Hello, {{name}}' },
    panels: { search: 'Search' },
    cap: { scan: 'Scan' },
  },
  'ja-JP': { mail: { archive: 'アーカイブ' }, panels: { search: '検索' } },
  'ar-SA': { mail: { inbox: 'الوارد' } },
};

function setup(lng?: string) {
  const load = vi.fn(async (code: string) => {
    const table = FIXTURE[code];
    if (!table) throw new Error(`no table ${code}`);
    return table;
  });
  const bundled = { 'zh-CN': FIXTURE['zh-CN'] as TextTree, 'en-US': FIXTURE['en-US'] as TextTree };
  return { ...createI18n({ bundled, load, lng, followDocument: true }), load };
}

function browserLanguages(languages: string[]) {
  Object.defineProperty(window.navigator, 'languages', { configurable: true, get: () => languages });
  Object.defineProperty(window.navigator, 'language', { configurable: true, get: () => languages[0] });
}

beforeEach(() => {
  localStorage.clear();
  browserLanguages(['en-US']);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('start language', () => {
  it.each([
    ['stored choice', 'ja-JP', ['fr-FR'], 'ja-JP'],
    ['unsupported stored kk-CN, browser fr-CA', 'kk-CN', ['fr-CA'], 'fr-FR'],
    ['nothing stored, browser ko', null, ['ko'], 'ko-KR'],
    ['nothing stored, browser zh-HK', null, ['zh-HK', 'en'], 'zh-CN'],
    ['nothing stored, browser fi', null, ['fi'], 'en-US'],
  ])('%s', async (_name, stored, browser, expected) => {
    if (stored) localStorage.setItem(LANGUAGE_STORAGE_KEY, stored);
    browserLanguages(browser);
    const { i18n, ready } = setup();
    await ready;
    expect(i18n.language).toBe(expected);
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe(expected);
  });

  it('takes the address language over the stored one and stores it', async () => {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, 'ja-JP');
    const lng = addressLanguageAtStart('tavrin://localhost/index.html#/login?lang=zh-Hant');
    expect(lng).toBe('zh-TW');
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('zh-TW');
    const { i18n, ready } = setup(lng);
    await ready;
    expect(i18n.language).toBe('zh-TW');
  });

  it('ignores an address language that maps to nothing and stores nothing', () => {
    expect(addressLanguageAtStart('http://h/#/login?lang=kk')).toBeUndefined();
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBeNull();
  });

  it('ignores storage failures while storing the address language', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(addressLanguageAtStart('http://h/?lang=ko')).toBe('ko-KR');
  });
});

describe('lookups', () => {
  it('falls back to en-US, then zh-CN, then the key itself', async () => {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, 'ja-JP');
    const { i18n, ready } = setup();
    await ready;
    expect(i18n.language).toBe('ja-JP');
    expect(i18n.t('conflict.title')).toBe('合并冲突');
    expect(i18n.t('mail.archive')).toBe('アーカイブ');
    expect(i18n.t('mail.inbox')).toBe('Inbox');
    expect(i18n.t('mail.nowhere')).toBe('mail.nowhere');
  });

  it('inserts values without HTML escaping', async () => {
    const { i18n, ready } = setup('en-US');
    await ready;
    expect(i18n.t('app.hello', { name: '<b>&' })).toBe('Hello, <b>&');
  });

  it('offers the panels and cap subtrees as namespaces with short keys', async () => {
    const { i18n, ready } = setup('ja-JP');
    await ready;
    expect(i18n.t('search', { ns: 'panels' })).toBe('検索');
    expect(i18n.getFixedT(null, 'cap')('scan')).toBe('Scan');
    expect(i18n.t('panels.search')).toBe('検索');
  });

  it('loads only the tables it needs, once', async () => {
    const { i18n, ready, load } = setup('en-US');
    await ready;
    expect(load).not.toHaveBeenCalled();
    await i18n.changeLanguage('ja-JP');
    await i18n.changeLanguage('en-US');
    await i18n.changeLanguage('ja-JP');
    expect(new Set(load.mock.calls.map((c) => c[0]))).toEqual(new Set(['ja-JP']));
    expect(i18n.t('mail.archive')).toBe('アーカイブ');
  });
});

describe('document language', () => {
  it('follows language changes with lang and dir', async () => {
    const { i18n, ready } = setup('en-US');
    await ready;
    const root = document.documentElement;
    expect([root.lang, root.dir]).toEqual(['en-US', 'ltr']);
    await i18n.changeLanguage('ar-SA');
    expect([root.lang, root.dir]).toEqual(['ar-SA', 'rtl']);
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('ar-SA');
    await i18n.changeLanguage('en-US');
    expect([root.lang, root.dir]).toEqual(['en-US', 'ltr']);
  });
});
