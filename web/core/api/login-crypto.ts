// Password encryption for sign-in: X25519 with the server's one-time challenge key,
// HKDF-SHA256 to an AES-256-GCM key, so the password never travels in the clear.
import { gcm } from '@noble/ciphers/aes.js';
import { x25519 } from '@noble/curves/ed25519.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';

export const LOGIN_KDF_INFO = 'tavrin-login-v1';
const KEY_BYTES = 32;
const IV_BYTES = 12;

export class LoginCryptoError extends Error {
  override readonly name = 'LoginCryptoError';
}

/** The encrypted password as the sign-in body's `enc` carries it (standard Base64 each). */
export interface EncryptedPassword {
  client_public_key: string;
  iv: string;
  ciphertext: string;
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

/** Strict standard Base64 (padding required); null when the text is not Base64. */
export function base64ToBytes(text: string): Uint8Array | null {
  if (!BASE64.test(text)) return null;
  try {
    return Uint8Array.from(atob(text), (ch) => ch.charCodeAt(0));
  } catch {
    return null;
  }
}

/** Decodes the challenge's public key, failing with the texts the sign-in page may show. */
export function decodeServerPublicKey(publicKey: unknown): Uint8Array {
  const bytes = typeof publicKey === 'string' ? base64ToBytes(publicKey) : null;
  if (bytes === null) throw new LoginCryptoError('login-crypto: 服务端公钥不是合法 base64');
  if (bytes.length !== KEY_BYTES) {
    throw new LoginCryptoError(`login-crypto: 服务端公钥长度应为 32,实际 ${bytes.length}`);
  }
  return bytes;
}

export function deriveLoginKey(sharedSecret: Uint8Array): Uint8Array {
  return hkdf(sha256, sharedSecret, undefined, new TextEncoder().encode(LOGIN_KDF_INFO), KEY_BYTES);
}

/** Encrypts the password for the server key of one challenge, with a fresh key pair and IV. */
export function encryptPassword(serverPublicKey: unknown, password: string): EncryptedPassword {
  const serverKey = decodeServerPublicKey(serverPublicKey);
  const { secretKey, publicKey } = x25519.keygen();
  let shared: Uint8Array;
  try {
    shared = x25519.getSharedSecret(secretKey, serverKey);
  } catch (error) {
    // A low-order point: the key would be predictable, so refuse it.
    throw new LoginCryptoError(`login-crypto: ${(error as Error).message}`);
  }
  const key = deriveLoginKey(shared);
  const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES));
  const ciphertext = gcm(key, iv).encrypt(new TextEncoder().encode(password));
  return {
    client_public_key: bytesToBase64(publicKey),
    iv: bytesToBase64(iv),
    ciphertext: bytesToBase64(ciphertext),
  };
}
