// Server calls of the mailed-link pages.
import { isAxiosError } from 'axios';
import { api } from '../../core/api';

/** These pages wait at most this long: a hanging server must not keep a spinner forever. */
export const ACCOUNT_CALL_TIMEOUT_MS = 20_000;

const options = { timeout: ACCOUNT_CALL_TIMEOUT_MS };

export const accountApi = {
  async confirmEmail(token: string): Promise<void> {
    await api.post('/auth/verify-email/confirm', { token }, options);
  },
  async forgotPassword(email: string): Promise<void> {
    await api.post('/auth/forgot-password', { email }, options);
  },
  async resetPassword(token: string, newPassword: string): Promise<void> {
    await api.post('/auth/reset-password', { token, new_password: newPassword }, options);
  },
};

/** The call ran out of time or never reached the server. */
export function isNoAnswer(error: unknown): boolean {
  return isAxiosError(error) && error.response === undefined;
}
