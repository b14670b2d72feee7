// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { authApi, systemApi } from '../../core/api';
import { i18n } from '../../core/i18n';
import { useAuthStore } from '../../core/stores';
import { ForgotPasswordPage } from './ForgotPasswordPage';
import { httpFailure } from './forms.test';
import { LoginPage } from './LoginPage';
import { RegisterPage } from './RegisterPage';
import { ResetPasswordPage } from './ResetPasswordPage';
import { en, renderAt } from './test-support';
import { VerifyEmailPage } from './VerifyEmailPage';

const MARKUP = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=1</script>';

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(systemApi, 'info').mockResolvedValue({ version: '9.8.7', icp: 'ICP-1', enable_registration: true });
  useAuthStore.setState({ user: null, loading: false });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  delete (window as { __pwned?: unknown }).__pwned;
});

const input = (id: string) => screen.getByTestId(id) as HTMLInputElement;
const type = (id: string, value: string) => fireEvent.change(input(id), { target: { value } });
const click = (id: string) => fireEvent.click(screen.getByTestId(id));

describe('sign-in page', () => {
  it('needs the agreement, signs in, and returns to the guard\'s next route', async () => {
    const login = vi.fn(async () => {
      useAuthStore.setState({ user: { id: 1, username: 'amy' } });
      return { id: 1, username: 'amy' };
    });
    useAuthStore.setState({ login });
    await renderAt('/login', <LoginPage />, { next: '/notes/7' });
    expect(await screen.findByTestId('login-version')).toHaveProperty('textContent', 'Tavrin v9.8.7 · ICP-1');
    expect(screen.getByTestId('login-register-link')).toBeTruthy();
    type('login-username', 'amy');
    type('login-password', 'pw');
    expect((screen.getByTestId('login-submit') as HTMLButtonElement).disabled).toBe(true);
    click('auth-agree');
    click('login-submit');
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe('/notes/7'));
    expect(login).toHaveBeenCalledWith('amy', 'pw', null);
  });

  it('after CAPTCHA_REQUIRED shows a captcha and sends its id with the answer as a number', async () => {
    vi.spyOn(authApi, 'getCaptcha').mockResolvedValueOnce({ id: 'c1', question: '3 + 4 = ?' }).mockResolvedValueOnce({ id: 'c2', question: '2 × 5 = ?' });
    const login = vi.fn().mockRejectedValueOnce(httpFailure(400, { error: 'CAPTCHA_REQUIRED', message: 'x' })).mockRejectedValueOnce(httpFailure(401, { error: 'INVALID_CREDENTIALS', message: 'x' }));
    useAuthStore.setState({ login });
    await renderAt('/login', <LoginPage />);
    type('login-username', 'amy');
    type('login-password', 'pw');
    click('auth-agree');
    click('login-submit');
    expect((await screen.findByTestId('captcha-question')).textContent).toBe('3 + 4 = ?');
    expect(screen.getByTestId('login-error').textContent).toBe(en('auth.captchaRequired'));
    expect((screen.getByTestId('login-submit') as HTMLButtonElement).disabled).toBe(true);
    type('captcha-answer', ' 7 ');
    click('login-submit');
    await waitFor(() => expect(screen.getByTestId('login-error').textContent).toBe(en('auth.invalidCredentials')));
    expect(login).toHaveBeenLastCalledWith('amy', 'pw', { id: 'c1', answer: 7 });
    // A failure with a captcha pending loads a new one; the typed fields stay.
    expect((await screen.findByTestId('captcha-question')).textContent).toBe('2 × 5 = ?');
    expect([input('login-username').value, input('login-password').value]).toEqual(['amy', 'pw']);
  });

  it('a 5xx shows the server text as text, ends the busy state and keeps the fields', async () => {
    let fail!: (error: unknown) => void;
    const login = vi.fn(() => {
      useAuthStore.setState({ loading: true });
      return new Promise<never>((_resolve, reject) => {
        fail = (error) => {
          useAuthStore.setState({ loading: false });
          reject(error);
        };
      });
    });
    useAuthStore.setState({ login });
    await renderAt('/login', <LoginPage />);
    type('login-username', MARKUP);
    type('login-password', 'pw');
    click('auth-agree');
    click('login-submit');
    await waitFor(() => expect(screen.getByTestId('login-submit').getAttribute('aria-busy')).toBe('true'));
    await act(async () => fail(httpFailure(503, { error: 'UNAVAILABLE', message: MARKUP })));
    expect(screen.getByTestId('login-error').textContent).toBe(MARKUP);
    expect(screen.getByTestId('login-error').querySelector('img,script')).toBeNull();
    expect(screen.getByTestId('login-submit').getAttribute('aria-busy')).toBeNull();
    expect(input('login-username').value).toBe(MARKUP);
    expect((window as { __pwned?: unknown }).__pwned).toBeUndefined();
  });

  it.each([
    ['en-US', 'Too many failed sign-ins. Try again in 1 minute.'],
    ['ru-RU', 'Слишком много неудачных попыток входа. Повторите через 1 минуту.'],
  ])('a sign-in refused for too many failures shows the wait in %s, not the server\'s English text', async (language, text) => {
    const limit = httpFailure(429, { error: 'TOO_MANY_ATTEMPTS', message: 'Too many failed sign-ins: try again in 1 min', retry_after: 42 + 18 });
    const login = vi.fn().mockRejectedValue(limit);
    useAuthStore.setState({ login });
    await renderAt('/login', <LoginPage />);
    await act(async () => {
      await i18n.changeLanguage(language);
    });
    type('login-username', 'amy');
    type('login-password', 'pw');
    click('auth-agree');
    click('login-submit');
    await waitFor(() => expect(screen.getByTestId('login-error').textContent).toBe(text));
    // No captcha is asked for: the limit is not a captcha matter.
    expect(screen.queryByTestId('captcha-question')).toBeNull();
    expect(login).toHaveBeenCalledTimes(1);
    await act(async () => {
      await i18n.changeLanguage('en-US');
    });
  });

  it('hides the sign-up link when the server does not say registration is open', async () => {
    vi.mocked(systemApi.info).mockResolvedValue({ version: '1.0.0' });
    await renderAt('/login', <LoginPage />);
    await screen.findByText('Tavrin v1.0.0');
    expect(screen.queryByTestId('login-register-link')).toBeNull();
  });
});

describe('registration page', () => {
  it.each([
    ['12345', '', 'auth.passwordTooShort'],
    ['secret1', 'no-at-sign', 'auth.errInvalidEmail'],
  ])('password %j, email %j → %s, nothing sent', async (password, email, key) => {
    const register = vi.fn();
    useAuthStore.setState({ register });
    await renderAt('/register', <RegisterPage />);
    type('register-username', 'amy');
    type('register-email', email);
    type('register-password', password);
    click('auth-agree');
    click('register-submit');
    expect(screen.getByTestId('register-error').textContent).toBe(en(key));
    expect(register).not.toHaveBeenCalled();
  });

  it('sends the trimmed address and the interface language; maps a taken name', async () => {
    const register = vi.fn().mockRejectedValue(httpFailure(409, { error: 'USERNAME_TAKEN', message: 'taken' }));
    useAuthStore.setState({ register });
    await renderAt('/register', <RegisterPage />);
    type('register-username', 'amy');
    type('register-email', ' amy@example.com ');
    type('register-password', 'secret1');
    click('auth-agree');
    click('register-submit');
    await waitFor(() => expect(screen.getByTestId('register-error').textContent).toBe(en('auth.usernameTaken')));
    expect(register).toHaveBeenCalledWith({ username: 'amy', password: 'secret1', email: 'amy@example.com', language: 'en-US' });
    expect(input('register-password').value).toBe('secret1');
  });

  it.each([
    ['ORIGIN_NOT_ALLOWED', 'auth.originNotAllowed'],
    ['HOST_NOT_ALLOWED', 'auth.hostNotAllowed'],
  ])('a registration refused with %s shows its translated text', async (code, key) => {
    const register = vi.fn().mockRejectedValue(httpFailure(403, { error: code, message: 'English server text' }));
    useAuthStore.setState({ register });
    await renderAt('/register', <RegisterPage />);
    type('register-username', 'amy');
    type('register-password', 'secret1');
    click('auth-agree');
    click('register-submit');
    await waitFor(() => expect(screen.getByTestId('register-error').textContent).toBe(en(key)));
    expect(en(key)).not.toContain('English server text');
  });

  it('shows only the notice when registration is off', async () => {
    vi.mocked(systemApi.info).mockResolvedValue({ enable_registration: false });
    await renderAt('/register', <RegisterPage />);
    expect((await screen.findByTestId('register-disabled')).textContent).toBe(en('auth.registrationDisabled'));
    expect(screen.queryByTestId('register-username')).toBeNull();
  });
});

describe('mailed-link pages', () => {
  it('verifies once per token and explains a used link', async () => {
    const confirm = vi.fn().mockRejectedValue(httpFailure(410, { error: 'TOKEN_USED', message: 'used' }));
    await renderAt('/verify-email?token=abc', <VerifyEmailPage confirm={confirm} />);
    expect((await screen.findByTestId('verify-reason')).textContent).toBe(en('auth.linkAlreadyUsed'));
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(confirm).toHaveBeenCalledWith('abc');
  });

  it('without a token fails at once, without a call', async () => {
    const confirm = vi.fn();
    await renderAt('/verify-email', <VerifyEmailPage confirm={confirm} />);
    expect((await screen.findByTestId('verify-reason')).textContent).toBe(en('auth.missingTokenLinkCorrupt'));
    expect(confirm).not.toHaveBeenCalled();
  });

  it('forgot password: blank does nothing, a slow 5xx ends in its code with the address kept, success shows the same text', async () => {
    let answer!: { resolve: () => void; reject: (error: unknown) => void };
    const send = vi.fn(() => new Promise<void>((resolve, reject) => (answer = { resolve, reject })));
    await renderAt('/forgot-password', <ForgotPasswordPage send={send} />);
    type('forgot-email', '   ');
    click('forgot-submit');
    expect(send).not.toHaveBeenCalled();
    type('forgot-email', '  amy@example.com ');
    click('forgot-submit');
    expect(screen.getByTestId('forgot-submit').textContent).toBe(en('auth.sending'));
    await act(async () => answer.reject(httpFailure(502, { error: 'MAIL_DOWN', message: 'x' })));
    expect(screen.getByTestId('forgot-error').textContent).toBe('MAIL_DOWN');
    expect(screen.getByTestId('forgot-submit').getAttribute('aria-busy')).toBeNull();
    // An e-mail field's value is sanitised by the engine (blanks dropped); the address itself stays.
    expect(input('forgot-email').value.trim()).toBe('amy@example.com');
    click('forgot-submit');
    await act(async () => answer.resolve());
    expect(screen.getByTestId('forgot-sent').textContent).toContain(en('auth.forgotSentLine1'));
    expect(send).toHaveBeenLastCalledWith('amy@example.com');
  });

  it('reset password: checks the entries, reports an expired link, and goes to sign-in after success', async () => {
    const reset = vi.fn().mockRejectedValueOnce(httpFailure(410, { error: 'TOKEN_EXPIRED', message: 'x' })).mockResolvedValueOnce(undefined);
    await renderAt('/reset-password?token=t1', <ResetPasswordPage reset={reset} />);
    type('reset-password', 'secret1');
    type('reset-password-again', 'secret2');
    click('reset-submit');
    expect(screen.getByTestId('reset-error').textContent).toBe(en('auth.passwordMismatch'));
    type('reset-password-again', 'secret1');
    click('reset-submit');
    await waitFor(() => expect(screen.getByTestId('reset-error').textContent).toBe(en('auth.linkExpiredReapply')));
    vi.useFakeTimers();
    click('reset-submit');
    await act(async () => undefined);
    expect(screen.getByTestId('reset-done')).toBeTruthy();
    expect(reset).toHaveBeenLastCalledWith('t1', 'secret1');
    await act(async () => vi.advanceTimersByTime(2000));
    expect(screen.getByTestId('where').textContent).toBe('/login');
  });

  it('reset password without a token says so and cannot be sent', async () => {
    await renderAt('/reset-password', <ResetPasswordPage reset={vi.fn()} />);
    expect(screen.getByTestId('reset-error').textContent).toBe(en('auth.linkInvalidOrCorrupt'));
    expect((screen.getByTestId('reset-submit') as HTMLButtonElement).disabled).toBe(true);
  });
});
