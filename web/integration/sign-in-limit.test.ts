// The sign-in page against the real stand-in server over HTTP: after ten failed sign-ins of one
// account (captchas answered once the server asks for them), the next one is refused for a while,
// and the page shows that wait in the interface language rather than the server's English text.
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { createElement } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { authApi, getErrorCode, getErrorStatus } from '../core/api';
import { clearTokens } from '../core/api/tokens';
import { i18n } from '../core/i18n';
import { connectivity } from '../core/offline/page';
import { useAuthStore } from '../core/stores';
import { LoginPage } from '../features/auth/LoginPage';
import { renderAt } from '../features/auth/test-support';
import { recordRequests, uniqueName } from './session';
import { type StandInServer, startStandInServer } from './stand-in-server';

let server: StandInServer;

beforeAll(async () => {
  // Its own server: the limits count per client address too, and every test caller is 127.0.0.1.
  server = await startStandInServer({ TAVRIN_WEB_DIST: '' });
});
afterAll(() => server?.stop());
beforeEach(() => {
  localStorage.clear();
  clearTokens();
  window.__TAVRIN_API_BASE__ = server.origin;
});
afterEach(async () => {
  cleanup();
  await i18n.changeLanguage('en-US');
});

const solve = (question: string): string => {
  const [a, op, b] = question.split(/\s+/);
  const value = op === '+' ? Number(a) + Number(b) : op === '-' ? Number(a) - Number(b) : Number(a) * Number(b);
  if (!Number.isFinite(value)) throw new Error(`captcha question not understood: ${question}`);
  return String(value);
};

describe('sign-in limit on the sign-in page', () => {
  it('the sign-in after ten failures shows the translated wait, and the right password waits too', async () => {
    const username = uniqueName('limit');
    await authApi.register({ username, password: 'right-secret', language: 'de-DE' });

    // The real store's sign-in, counted so that each attempt is awaited before the next one.
    const realLogin = useAuthStore.getState().login;
    let settled = 0;
    useAuthStore.setState({
      login: (...args) =>
        realLogin(...args).finally(() => {
          settled += 1;
        }),
    });
    const recorder = recordRequests();
    try {
      await renderAt('/login', createElement(LoginPage));
      await act(async () => {
        await i18n.changeLanguage('de-DE');
      });
      const field = (id: string) => screen.getByTestId(id) as HTMLInputElement;
      fireEvent.change(field('login-username'), { target: { value: username } });
      fireEvent.change(field('login-password'), { target: { value: 'wrong-secret' } });
      fireEvent.click(screen.getByTestId('auth-agree'));

      // From the fourth attempt on, every failure leaves a (new) captcha on the page.
      let captchaShown = false;
      const attempt = async (): Promise<string> => {
        const before = settled;
        const question = screen.queryByTestId('captcha-question')?.textContent;
        if (question) fireEvent.change(field('captcha-answer'), { target: { value: solve(question) } });
        fireEvent.click(screen.getByTestId('login-submit'));
        await waitFor(() => expect(settled).toBe(before + 1), { timeout: 10_000 });
        await waitFor(() => {
          expect(screen.getByTestId('login-error')).toBeTruthy();
          if (!captchaShown) return;
          // A failure with a captcha loads the next one; wait for it to arrive.
          expect((screen.getByTestId('captcha-refresh') as HTMLButtonElement).disabled).toBe(false);
        });
        return screen.getByTestId('login-error').textContent ?? '';
      };

      const wrong = i18n.t('auth.invalidCredentials');
      const texts: string[] = [];
      // Three failures, then the captcha is demanded (that refusal does not count as a failure).
      for (let i = 0; i < 3; i += 1) texts.push(await attempt());
      captchaShown = true;
      expect(await attempt()).toBe(i18n.t('auth.captchaRequired'));
      // Seven more failures with the captcha answered: ten in all.
      for (let i = 0; i < 7; i += 1) texts.push(await attempt());
      expect(texts).toEqual(Array(10).fill(wrong));

      // The eleventh failed sign-in: refused before any check, its wait told in German minutes.
      const limited = await attempt();
      const minutes = /^Zu viele fehlgeschlagene Anmeldungen\. Versuche es in (\d+) Minuten erneut\.$/.exec(limited);
      expect(minutes, limited).not.toBeNull();
      expect(Number(minutes![1])).toBeGreaterThanOrEqual(14);
      expect(Number(minutes![1])).toBeLessThanOrEqual(15);
      expect(limited).toBe(i18n.t('auth.tooManyAttemptsMinutes', { count: Number(minutes![1]) }));

      // The right password waits as well, and sees the same text.
      fireEvent.change(field('login-password'), { target: { value: 'right-secret' } });
      expect(await attempt()).toBe(limited);
      expect(useAuthStore.getState().user).toBeNull();
    } finally {
      recorder.stop();
      useAuthStore.setState({ login: realLogin });
    }

    // Every sign-in went out once, encrypted: nothing was retried, least of all as a plain body.
    const logins = recorder.sent.filter((r) => r.url === '/auth/login');
    expect(logins).toHaveLength(13);
    expect(logins.filter((r) => JSON.stringify(r.body).includes('"password"'))).toEqual([]);
    expect(recorder.sent.filter((r) => r.url === '/auth/login-challenge')).toHaveLength(13);
    // A refusal is an answer: the server is not taken for offline.
    expect(connectivity.isServerUnreachable()).toBe(false);

    // The answer itself, as the page got it: code, wait in the body and in the header.
    const failure = await authApi.login(username, 'right-secret', null).catch((error: unknown) => error);
    expect(getErrorStatus(failure)).toBe(429);
    expect(getErrorCode(failure)).toBe('TOO_MANY_ATTEMPTS');
  }, 60_000);
});
