import { x25519 } from '@noble/curves/ed25519.js';
import { gcm } from '@noble/ciphers/aes.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { randomBytes } from 'node:crypto';

export interface Answer {
  status: number;
  body: any;
  headers: Headers;
}

/** One JSON request; body objects are sent as JSON, strings as they are. */
export async function call(
  base: string,
  method: string,
  path: string,
  options: { body?: unknown; token?: string; headers?: Record<string, string> } = {},
): Promise<Answer> {
  const headers: Record<string, string> = { ...options.headers };
  if (options.token !== undefined) headers.Authorization = `Bearer ${options.token}`;
  let body: string | undefined;
  if (options.body !== undefined) {
    headers['Content-Type'] ??= 'application/json';
    body = typeof options.body === 'string' ? options.body : JSON.stringify(options.body);
  }
  const res = await fetch(`${base}${path}`, { method, headers, body });
  const text = await res.text();
  let parsed: unknown = text;
  try {
    parsed = text === '' ? null : JSON.parse(text);
  } catch {
    // not JSON: keep the text
  }
  return { status: res.status, body: parsed, headers: res.headers };
}

export interface Account {
  username: string;
  password: string;
  access_token: string;
  refresh_token: string;
  user: { id: number; username: string; role: string };
}

export async function register(base: string, username: string, password = 'secret-pass', extra: Record<string, unknown> = {}): Promise<Account> {
  const answer = await call(base, 'POST', '/api/auth/register', { body: { username, password, language: 'en-US', ...extra } });
  if (answer.status !== 201) throw new Error(`register ${username}: ${answer.status} ${JSON.stringify(answer.body)}`);
  return { username, password, ...answer.body };
}

const b64 = (bytes: Uint8Array): string => Buffer.from(bytes).toString('base64');

/** The web client's half of the encrypted sign-in, written with the same libraries it uses. */
export function encryptPassword(serverPublicKeyB64: string, password: string): { client_public_key: string; iv: string; ciphertext: string } {
  const serverKey = new Uint8Array(Buffer.from(serverPublicKeyB64, 'base64'));
  const secretKey = x25519.utils.randomSecretKey();
  const shared = x25519.getSharedSecret(secretKey, serverKey);
  const key = hkdf(sha256, shared, new Uint8Array(0), new TextEncoder().encode('tavrin-login-v1'), 32);
  const iv = new Uint8Array(randomBytes(12));
  const ciphertext = gcm(key, iv).encrypt(new TextEncoder().encode(password));
  return { client_public_key: b64(x25519.getPublicKey(secretKey)), iv: b64(iv), ciphertext: b64(ciphertext) };
}

export async function challenge(base: string): Promise<{ challenge_id: string; public_key: string }> {
  const answer = await call(base, 'POST', '/api/auth/login-challenge', { body: {} });
  if (answer.status !== 200) throw new Error(`login-challenge: ${answer.status}`);
  return answer.body;
}

/** Answers a captcha question such as "7 + 3 = ?", "12 - 5 = ?" or "4 × 6 = ?". */
export function solveCaptcha(question: string): number {
  const match = /^(\d+) ([+\-×]) (\d+) = \?$/.exec(question);
  if (!match) throw new Error(`unexpected captcha question ${question}`);
  const [a, b] = [Number(match[1]), Number(match[3])];
  return match[2] === '+' ? a + b : match[2] === '-' ? a - b : a * b;
}
