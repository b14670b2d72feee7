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
    // The sign-in limit's wait.
    ['en-US', 'auth.tooManyAttemptsMinutes', 1, 'Too many failed sign-ins. Try again in 1 minute.'],
    ['en-US', 'auth.tooManyAttemptsMinutes', 14, 'Too many failed sign-ins. Try again in 14 minutes.'],
    ['en-US', 'auth.tooManyAttemptsSeconds', 1, 'Too many failed sign-ins. Try again in 1 second.'],
    ['de-DE', 'auth.tooManyAttemptsSeconds', 45, 'Zu viele fehlgeschlagene Anmeldungen. Versuche es in 45 Sekunden erneut.'],
    ['ru-RU', 'auth.tooManyAttemptsMinutes', 1, 'Слишком много неудачных попыток входа. Повторите через 1 минуту.'],
    ['ru-RU', 'auth.tooManyAttemptsMinutes', 3, 'Слишком много неудачных попыток входа. Повторите через 3 минуты.'],
    ['ru-RU', 'auth.tooManyAttemptsMinutes', 14, 'Слишком много неудачных попыток входа. Повторите через 14 минут.'],
    ['ru-RU', 'auth.tooManyAttemptsMinutes', 21, 'Слишком много неудачных попыток входа. Повторите через 21 минуту.'],
    ['cs-CZ', 'auth.tooManyAttemptsSeconds', 2, 'Příliš mnoho neúspěšných přihlášení. Zkuste to znovu za 2 sekundy.'],
    ['cs-CZ', 'auth.tooManyAttemptsSeconds', 5, 'Příliš mnoho neúspěšných přihlášení. Zkuste to znovu za 5 sekund.'],
    ['ar-SA', 'auth.tooManyAttemptsMinutes', 2, 'محاولات تسجيل دخول فاشلة كثيرة. أعد المحاولة بعد 2 دقيقتين.'],
    ['ar-SA', 'auth.tooManyAttemptsMinutes', 5, 'محاولات تسجيل دخول فاشلة كثيرة. أعد المحاولة بعد 5 دقائق.'],
    ['fr-FR', 'auth.tooManyAttemptsMinutes', 1, 'Trop de connexions échouées. Réessayez dans 1 minute.'],
    ['ja-JP', 'auth.tooManyAttemptsMinutes', 14, 'ログインの失敗が多すぎます。14 分後にもう一度お試しください'],
    ['zh-CN', 'auth.tooManyAttemptsMinutes', 1, '登录失败次数过多，请 1 分钟后再试'],
    ['zh-TW', 'auth.tooManyAttemptsSeconds', 30, '登入失敗次數過多，請 30 秒後再試'],
  ])('%s %s with %i: %j', async (language, key, count, text) => {
    await i18n.changeLanguage(language);
    expect(i18n.t(key, { count })).toBe(text);
  });
});
