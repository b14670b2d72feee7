// @vitest-environment jsdom
// Counted texts take the plural form of the language (through the page's own translation
// instance and tables): "1 note", "8 Notizen", and languages without plurals keep one form.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { i18n, i18nReady } from '.';

beforeAll(async () => {
  await i18nReady;
});
afterAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

describe('plural forms', () => {
  it.each([
    ['en-US', 'noteList.noteCount', 0, '0 notes'],
    ['en-US', 'noteList.noteCount', 1, '1 note'],
    ['en-US', 'noteList.noteCount', 8, '8 notes'],
    ['en-US', 'noteList.notebookCount', 1, '1 notebook'],
    ['en-US', 'noteList.notebookCount', 2, '2 notebooks'],
    ['en-US', 'editor.wordCount', 1, '1 word'],
    ['en-US', 'sidebar.moreTags', 1, '1 more tag…'],
    ['de-DE', 'noteList.noteCount', 1, '1 Notiz'],
    ['de-DE', 'noteList.noteCount', 8, '8 Notizen'],
    ['de-DE', 'noteList.notebookCount', 1, '1 Notizbuch'],
    // French counts 0 as singular.
    ['fr-FR', 'noteList.noteCount', 0, '0 note'],
    ['fr-FR', 'noteList.selectedCount', 2, '2 sélectionnées'],
    ['es-ES', 'settings.importSuccess', 1, '1 nota importada'],
    ['ru-RU', 'noteList.noteCount', 3, 'Заметок: 3'],
    ['ar-SA', 'noteList.notebookCount', 11, 'الدفاتر: 11'],
    ['ja-JP', 'noteList.noteCount', 1, '1 件のノート'],
    ['zh-CN', 'noteList.noteCount', 1, '1 笔记'],
    ['zh-CN', 'noteList.notebookCount', 1, '1 个笔记本'],
  ])('%s %s with %i: %j', async (language, key, count, text) => {
    await i18n.changeLanguage(language);
    expect(i18n.t(key, { count })).toBe(text);
  });
});
