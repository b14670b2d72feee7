import { createDecipheriv, createPublicKey, diffieHellman, generateKeyPairSync, hkdfSync, randomBytes, type KeyObject } from 'node:crypto';
import { ExpiringStore } from '../expiring-store';

/** HKDF info string the client uses. */
export const LOGIN_KDF_INFO = 'tavrin-login-v1';
const CHALLENGE_TTL_MS = 5 * 60 * 1000;
const MAX_OPEN_CHALLENGES = 10_000;
const IV_BYTES = 12;
const TAG_BYTES = 16;

export interface EncryptedPassword {
  client_public_key: string;
  iv: string;
  ciphertext: string;
}

/** Strict standard Base64 (with padding), or null. */
export function decodeBase64(text: string): Buffer | null {
  if (text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) return null;
  return Buffer.from(text, 'base64');
}

export type DecryptResult =
  | { ok: true; password: string }
  | { ok: false; reason: 'challenge' | 'malformed' | 'decrypt' };

/** Server half of the encrypted sign-in: X25519, HKDF-SHA256 (empty salt), AES-256-GCM with the tag appended. */
export class LoginChallenges {
  private readonly open: ExpiringStore<KeyObject>;

  constructor(now: () => number) {
    this.open = new ExpiringStore(CHALLENGE_TTL_MS, MAX_OPEN_CHALLENGES, now);
  }

  /** A new challenge: its id and the raw 32-byte X25519 public key in standard Base64. */
  create(): { challenge_id: string; public_key: string } {
    const { publicKey, privateKey } = generateKeyPairSync('x25519');
    const id = randomBytes(16).toString('hex');
    this.open.put(id, privateKey);
    const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x!, 'base64url');
    return { challenge_id: id, public_key: raw.toString('base64') };
  }

  /** Uses the challenge up (whatever the outcome) and decrypts the password. */
  decrypt(challengeId: string, enc: EncryptedPassword): DecryptResult {
    const privateKey = this.open.take(challengeId);
    if (privateKey === null) return { ok: false, reason: 'challenge' };
    const clientKey = decodeBase64(enc.client_public_key);
    const iv = decodeBase64(enc.iv);
    const sealed = decodeBase64(enc.ciphertext);
    if (clientKey === null || clientKey.length !== 32 || iv === null || iv.length !== IV_BYTES || sealed === null || sealed.length < TAG_BYTES) {
      return { ok: false, reason: 'malformed' };
    }
    try {
      const publicKey = createPublicKey({ key: { kty: 'OKP', crv: 'X25519', x: clientKey.toString('base64url') }, format: 'jwk' });
      const shared = diffieHellman({ privateKey, publicKey });
      // A low-order client key gives an all-zero secret: refuse it.
      if (shared.every((byte) => byte === 0)) return { ok: false, reason: 'decrypt' };
      const key = Buffer.from(hkdfSync('sha256', shared, Buffer.alloc(0), LOGIN_KDF_INFO, 32));
      const decipher = createDecipheriv('aes-256-gcm', key, iv);
      decipher.setAuthTag(sealed.subarray(sealed.length - TAG_BYTES));
      const plain = Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - TAG_BYTES)), decipher.final()]);
      return { ok: true, password: new TextDecoder('utf-8', { fatal: true }).decode(plain) };
    } catch {
      return { ok: false, reason: 'decrypt' };
    }
  }
}
