import { gcm } from '@noble/ciphers/aes.js';
import { x25519 } from '@noble/curves/ed25519.js';
import { describe, expect, it } from 'vitest';
import { base64ToBytes, bytesToBase64, deriveLoginKey, encryptPassword } from './login-crypto';

/** What the server does with a sign-in body's `enc`. */
function serverDecrypt(serverSecret: Uint8Array, enc: { client_public_key: string; iv: string; ciphertext: string }): string {
  const shared = x25519.getSharedSecret(serverSecret, base64ToBytes(enc.client_public_key)!);
  const plain = gcm(deriveLoginKey(shared), base64ToBytes(enc.iv)!).decrypt(base64ToBytes(enc.ciphertext)!);
  return new TextDecoder().decode(plain);
}

describe('encryptPassword', () => {
  it.each(['secret-pass', '密码 with ünïcode ✓', ''])('round-trips %j through the server key', (password) => {
    const server = x25519.keygen();
    const enc = encryptPassword(bytesToBase64(server.publicKey), password);
    expect(base64ToBytes(enc.iv)).toHaveLength(12);
    expect(base64ToBytes(enc.client_public_key)).toHaveLength(32);
    // AES-GCM: ciphertext as long as the UTF-8 text, then the 16-byte tag.
    expect(base64ToBytes(enc.ciphertext)).toHaveLength(new TextEncoder().encode(password).length + 16);
    expect(serverDecrypt(server.secretKey, enc)).toBe(password);
  });

  it('uses a fresh key pair and IV each time', () => {
    const server = bytesToBase64(x25519.keygen().publicKey);
    const a = encryptPassword(server, 'p');
    const b = encryptPassword(server, 'p');
    expect(a.client_public_key).not.toBe(b.client_public_key);
    expect(a.iv).not.toBe(b.iv);
  });

  it('cannot be opened with another server key', () => {
    const enc = encryptPassword(bytesToBase64(x25519.keygen().publicKey), 'p');
    expect(() => serverDecrypt(x25519.keygen().secretKey, enc)).toThrow();
  });

  it('derives the key as the platform HKDF-SHA256 does (empty salt, info "tavrin-login-v1")', async () => {
    const shared = new Uint8Array(32).map((_, i) => i * 7);
    const ikm = await crypto.subtle.importKey('raw', shared, 'HKDF', false, ['deriveBits']);
    const bits = await crypto.subtle.deriveBits(
      { name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(0), info: new TextEncoder().encode('tavrin-login-v1') },
      ikm,
      256,
    );
    expect(deriveLoginKey(shared)).toEqual(new Uint8Array(bits));
  });

  it.each<[string, unknown, string]>([
    ['not base64', 'not base64!', 'login-crypto: 服务端公钥不是合法 base64'],
    ['missing', undefined, 'login-crypto: 服务端公钥不是合法 base64'],
    ['an HTML page', '<html></html>', 'login-crypto: 服务端公钥不是合法 base64'],
    ['16 bytes', bytesToBase64(new Uint8Array(16).fill(7)), 'login-crypto: 服务端公钥长度应为 32,实际 16'],
    ['33 bytes', bytesToBase64(new Uint8Array(33).fill(7)), 'login-crypto: 服务端公钥长度应为 32,实际 33'],
  ])('refuses a server key that is %s', (_name, key, message) => {
    expect(() => encryptPassword(key, 'p')).toThrow(message);
  });

  it('refuses a low-order server key (all zero)', () => {
    expect(() => encryptPassword(bytesToBase64(new Uint8Array(32)), 'p')).toThrow(/^login-crypto: /);
  });
});
