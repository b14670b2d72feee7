import { isAxiosError } from 'axios';
import { api } from '../http';
import { encryptPassword, type EncryptedPassword } from '../login-crypto';
import { objectOf } from './answers';

export interface UserProfile {
  id: number | string;
  username: string;
  email?: string | null;
  role?: string;
  notebook_max_depth?: number;
  language?: string;
  [field: string]: unknown;
}

export interface AuthAnswer {
  access_token: string;
  refresh_token: string;
  user: UserProfile;
}

export interface Captcha {
  id: string;
  question: string;
}

/** A captcha as typed on the sign-in page: its id and the answer. */
export interface CaptchaInput {
  id: string;
  answer: number | string;
}

export interface LoginChallenge {
  challenge_id: string;
  public_key: string;
}

type CaptchaFields = { captchaId?: string; captchaAnswer?: number | null };

export type LoginBody =
  | ({ username: string; challenge_id: string; enc: EncryptedPassword } & CaptchaFields)
  | ({ username: string; password: string } & CaptchaFields);

function captchaFields(captcha?: CaptchaInput | null): CaptchaFields {
  if (!captcha) return {};
  const answer = typeof captcha.answer === 'number' ? captcha.answer : Number(String(captcha.answer).trim());
  return { captchaId: captcha.id, captchaAnswer: Number.isFinite(answer) ? answer : null };
}

/** A server without the challenge endpoint: the only case where the plain body is sent. */
function lacksChallengeEndpoint(error: unknown): boolean {
  const status = isAxiosError(error) ? error.response?.status : undefined;
  return status === 404 || status === 405;
}

/**
 * The sign-in body: the password encrypted for a fresh server challenge. Falls back to the plain
 * password only when the server has no challenge endpoint; any other failure is raised, so a
 * transient error never sends the password in the clear.
 */
export async function buildLoginBody(username: string, password: string, captcha?: CaptchaInput | null): Promise<LoginBody> {
  let challenge: LoginChallenge;
  try {
    challenge = objectOf<LoginChallenge>(await api.post('/auth/login-challenge', {}));
  } catch (error) {
    if (lacksChallengeEndpoint(error)) return { username, password, ...captchaFields(captcha) };
    throw error;
  }
  const enc = encryptPassword(challenge.public_key, password);
  return { username, challenge_id: challenge.challenge_id, enc, ...captchaFields(captcha) };
}

export const authApi = {
  async login(username: string, password: string, captcha?: CaptchaInput | null): Promise<AuthAnswer> {
    const body = await buildLoginBody(username, password, captcha);
    return objectOf<AuthAnswer>(await api.post('/auth/login', body));
  },
  async getCaptcha(): Promise<Captcha> {
    return objectOf<Captcha>(await api.get('/auth/captcha'));
  },
  async register(body: { username: string; password: string; email?: string; language?: string }): Promise<AuthAnswer> {
    return objectOf<AuthAnswer>(await api.post('/auth/register', body));
  },
  async logout(refreshToken: string): Promise<void> {
    await api.post('/auth/logout', { refresh_token: refreshToken });
  },
  async changePassword(oldPassword: string, newPassword: string): Promise<void> {
    await api.post('/auth/password', { old_password: oldPassword, new_password: newPassword });
  },
};
